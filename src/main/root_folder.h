// Resolving the root folder the server maps requests onto.
#pragma once

#include <string>
#include <string_view>

#include "tools/file/path_helpers.h"

namespace quillet {

// ".." is the parent of the current folder (an error there leaves the empty
// text); an absolute root stands as given, not cleaned; anything else is joined
// to the current folder. The folder is not checked for existence.
std::string ResolveRoot(std::string_view rootValue, const std::string& currentFolder,
                        const tarn::file::PathHelpers& helpers);

}  // namespace quillet
