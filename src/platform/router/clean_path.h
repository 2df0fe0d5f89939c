// The router's canonical form of a URL path.
#pragma once

#include <string>
#include <string_view>

namespace platform::http {

// An empty path becomes "/", a missing leading "/" is added, "." and ".."
// elements and repeated "/" are resolved (".." stops at the root), and a
// trailing "/" is kept. Only "/" separates elements here.
std::string CleanPath(std::string_view path);

}  // namespace platform::http
