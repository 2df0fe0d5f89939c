/*
 * Picks the root folder by testing for "..", then for an absolute path, and otherwise joining to
 * the current folder.
 */
#include "main/root_folder.h"

namespace quillet {

std::string ResolveRoot(std::string_view rootValue, const std::string& currentFolder,
                        const tarn::file::PathHelpers& helpers) {
  // Matches the whole text only; "../www" goes on to the tests below.
  if (rootValue == "..") {
    auto parent = helpers.ParentPath(currentFolder);
    return parent.ok() ? parent.value : std::string();
  }
  if (helpers.rules.isAbs(rootValue)) return std::string(rootValue);
  return helpers.rules.join({currentFolder, std::string(rootValue)});
}

}  // namespace quillet
