#pragma once

#include <string_view>

namespace platform::http {
// The reason phrase of a status code ("OK", "Not Found"), empty when unknown.
std::string_view StatusText(int status);
// 1xx, 204 and 304 answers never carry a body.
bool StatusAllowsBody(int status);
}  // namespace platform::http
