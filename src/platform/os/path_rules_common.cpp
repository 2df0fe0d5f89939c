/*
 * Decides by cleaning and comparing; without the clear, the previous call's text would remain.
 */
#include "platform/os/path_rules_common.h"

namespace platform::pathrules {

bool CleansToItself(void (*cleanInto)(std::string&, std::string_view), std::string_view path) {
  thread_local std::string cleaned;
  cleaned.clear();
  cleanInto(cleaned, path);
  return cleaned == path;
}

}  // namespace platform::pathrules
