#include "platform/responder/listing.h"

#include <algorithm>

#include "platform/http/url.h"
#include "platform/text/html_escape.h"

namespace platform::responder {

std::string ListingBody(std::vector<DirEntry> entries) {
  // std::string compares as unsigned bytes, which is the order wanted.
  std::sort(entries.begin(), entries.end(),
            [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  std::string out = "<pre>\n";
  for (const DirEntry& e : entries) {
    std::string link = http::EscapePathSegment(e.name);
    if (e.isDir) link.push_back('/');
    // "a:b" alone would be taken as a link with the scheme "a".
    std::size_t colon = link.find(':');
    if (colon != std::string::npos && colon < link.find('/')) link.insert(0, "./");
    out += "<a href=\"";
    out += link;
    out += "\">";
    // Folders show their trailing "/" in the text too, so they stand out.
    out += text::HtmlEscape(e.name);
    if (e.isDir) out.push_back('/');
    out += "</a>\n";
  }
  out += "</pre>\n";
  return out;
}

}  // namespace platform::responder
