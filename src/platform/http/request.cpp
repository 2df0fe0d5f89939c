/*
 * Scans the headers in order and stops at the first match; the view returned lasts only as long as
 * the header text it points at.
 */
#include "platform/http/request.h"

#include <boost/beast/core/string.hpp>

namespace platform::http {

std::string_view Request::Header(std::string_view name, bool* found) const {
  for (const auto& [n, v] : headers) {
    if (boost::beast::iequals(n, name)) {
      if (found) *found = true;
      return v;
    }
  }
  if (found) *found = false;
  return {};
}

}  // namespace platform::http
