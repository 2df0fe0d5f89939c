// The host's media-type table: the system registry laid over the built-in
// table, read once on first use (the program asks for it before listening).
#pragma once

#include "platform/media/media_types.h"

namespace platform::media {

const MediaTypes& SystemMediaTypes();

}  // namespace platform::media
