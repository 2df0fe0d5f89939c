// Conditional requests against a file that has a modification time and no
// entity tag.
#pragma once

#include <cstdint>

#include "platform/http/request.h"

namespace platform::responder {

enum class Precondition {
  Proceed,      // answer as usual
  NotModified,  // 304
  Failed,       // 412
};

// A time of exactly zero (the Unix epoch) means the time is unknown: no
// "Last-Modified" is sent, and no date condition can hold against it.
inline bool HasLastModified(std::int64_t modifiedNs) { return modifiedNs != 0; }

// The time in whole seconds as "Last-Modified" shows it (cut towards the past).
std::int64_t WholeSeconds(std::int64_t modifiedNs);

// Evaluates If-Match, If-Unmodified-Since, If-None-Match and If-Modified-Since
// in the order HTTP/1.1 prescribes. An empty header counts as absent, and so
// does a date that does not parse.
Precondition EvaluatePreconditions(const http::Request& request, std::int64_t modifiedNs);

// If-Modified-Since alone (GET and HEAD only): true when the answer is 304.
// Folder listings honour only this one.
bool NotModifiedSince(const http::Request& request, std::int64_t modifiedNs);

// Whether a Range header may be honoured: true without If-Range, for methods
// other than GET and HEAD, or when If-Range holds a date equal to the file's
// time in whole seconds. An entity tag never matches.
bool IfRangeAllowsRanges(const http::Request& request, std::int64_t modifiedNs);

}  // namespace platform::responder
