// The router's canonical form of a URL path.
#pragma once

#include <string>
#include <string_view>

namespace platform::router {

// An empty path becomes "/", a missing leading "/" is added, "." and ".."
// elements and repeated "/" are resolved (".." stops at the root), and a
// trailing "/" is kept. Only "/" separates elements here.
std::string CleanPath(std::string_view path);

// Whether CleanPath would give `path` back unchanged: the common case, told
// without building anything.
bool IsCleanPath(std::string_view path);

}  // namespace platform::router
