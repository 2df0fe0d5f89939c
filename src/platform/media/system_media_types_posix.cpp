/*
 * Builds the table once, on first call, even with concurrent callers.
 */
#include "platform/media/system_media_types.h"

namespace platform::media {

const MediaTypes& SystemMediaTypes() {
  static const MediaTypes table(ReadMimeTypesFile(std::string(kSystemMimeTypesPath)));
  return table;
}

}  // namespace platform::media
