// Request targets: taking one apart into a decoded path and a raw query, and
// writing a decoded path back out in escaped form for a Location header, one
// way for every redirect the server sends (the router's and the file
// responder's).
#pragma once

#include <string>
#include <string_view>

#include "platform/http/request.h"

namespace platform::http {

enum class TargetForm {
  Origin,     // "/path?query"
  Absolute,   // "http://host/path?query"
  Asterisk,   // "*"
  Authority,  // "host:port", CONNECT only
};

// The views point into the target that was parsed and live as long as it does.
struct ParsedTarget {
  bool ok = false;
  std::string_view error;      // why the target was refused; empty when ok
  TargetForm form = TargetForm::Origin;
  std::string_view authority;  // absolute and authority forms
  std::string_view rawPath;    // the path as sent, escapes unresolved
  std::string path;            // the path with percent-escapes resolved ("%2F" gives "/")
  std::string_view rawQuery;   // after the first "?", without it
  bool hasQuery = false;       // a "?" was present, even with nothing after it
};

// Parses the target of a request line. A failure (empty target, control byte
// or blank, "%" without two hex digits, an unusable absolute form) asks for a
// 400 answer. The method matters only for CONNECT, whose target may be a bare
// "host:port".
ParsedTarget ParseTarget(std::string_view method, std::string_view target);

// Fills `request.path`, `rawQuery` and `hasQuery` from its target; false when
// the target is malformed (the request is then answered 400).
bool DecodeTarget(Request& request);

// Escapes a decoded path for use in a URL: every byte that is not allowed in a
// path (RFC 3986 pchar or "/") becomes %XX, so that "?", "#", "%" and "\" in a
// file name keep their meaning and bytes above 127 are sent as escapes.
std::string EscapePath(std::string_view path);

// Like EscapePath for one path element: "/" is escaped as well, and so are "&",
// "'", "(", ")", "!" and "*", so that the result can stand in an HTML attribute
// without further escaping and still point at the same name.
std::string EscapePathSegment(std::string_view segment);

// Escapes only the bytes above 127, leaving a raw query as it was otherwise.
std::string EscapeNonAscii(std::string_view text);

// A Location header's value for a decoded path, absolute or relative to the
// request's own: the path escaped as a URL path, so that every byte of it
// means itself ("?", "#", "%", "\", a blank, bytes above 127), then "?" and
// the raw query when `hasQuery`, its bytes above 127 escaped. The result is a
// path whatever the names: a relative one whose first element holds a ":"
// gets "./" in front (else it would read as a scheme), an absolute one that
// begins with "//" gets "/." (else it would read as another host).
std::string RedirectLocation(std::string_view path, bool hasQuery, std::string_view rawQuery);

}  // namespace platform::http
