// The HTML body listing a folder's entries.
#pragma once

#include <string>
#include <vector>

#include "platform/os/open_file.h"

namespace platform::responder {

// "<pre>\n", one "<a href=\"LINK\">NAME</a>\n" per entry in byte order of the
// names, then "</pre>\n". LINK is the name escaped as a path segment ("/"
// appended for folders, "./" put in front when a ":" would make it read as a
// scheme); NAME is the name escaped for HTML, with "/" after folders as well.
std::string ListingBody(std::vector<DirEntry> entries);

}  // namespace platform::responder
