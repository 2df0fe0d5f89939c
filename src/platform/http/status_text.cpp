/*
 * Maps status codes to reason phrases and tells which codes rule out a body. The phrases are
 * string literals, so the returned views never dangle.
 */
#include "platform/http/status_text.h"

namespace platform::http {

std::string_view StatusText(int status) {
  switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 412: return "Precondition Failed";
    case 413: return "Request Entity Too Large";
    case 414: return "Request URI Too Long";
    case 416: return "Requested Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 505: return "HTTP Version Not Supported";
    // A code outside the table, such as 418, gives an empty phrase rather than a failure, so a
    // caller must cope with empty text.
    default: return "";
  }
}

bool StatusAllowsBody(int status) {
  // The range covers 100 to 199, including codes StatusText has no phrase for.
  return !((status >= 100 && status < 200) || status == 204 || status == 304);
}

}  // namespace platform::http
