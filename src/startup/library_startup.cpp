#include "startup/library_startup.h"

#include <mutex>

#include "constants/settings.h"
#include "startup/tools_startup.h"

namespace tarn {

void StartLibrary() {
  static std::once_flag once;
  std::call_once(once, [] {
    // The settings draw their keys from the password alphabet that the tools
    // start-up builds, so this order is fixed.
    tools::Startup();
    constants::Startup();
  });
}

}  // namespace tarn
