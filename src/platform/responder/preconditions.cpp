#include "platform/responder/preconditions.h"

#include <optional>
#include <string_view>

#include "platform/http/http_date.h"
#include "platform/text/trim.h"

namespace platform::responder {

namespace {

constexpr std::int64_t kNanosPerSecond = 1'000'000'000;

// The header's value, or nothing when it is absent or empty.
std::optional<std::string_view> Present(const http::Request& request, std::string_view name) {
  std::string_view v = text::TrimBlanks(request.Header(name));
  if (v.empty()) return std::nullopt;
  return v;
}

// The header's date, or nothing when there is no usable date in it or the file
// has no time to compare it with.
std::optional<std::int64_t> DateHeader(const http::Request& request, std::string_view name,
                                       std::int64_t modifiedNs) {
  if (!HasLastModified(modifiedNs)) return std::nullopt;
  auto value = Present(request, name);
  if (!value) return std::nullopt;
  return http::ParseHttpDate(*value);
}

}  // namespace

std::int64_t WholeSeconds(std::int64_t modifiedNs) {
  std::int64_t q = modifiedNs / kNanosPerSecond;
  return (modifiedNs % kNanosPerSecond < 0) ? q - 1 : q;
}

bool NotModifiedSince(const http::Request& request, std::int64_t modifiedNs) {
  if (!request.IsGetOrHead()) return false;
  auto since = DateHeader(request, "If-Modified-Since", modifiedNs);
  return since && WholeSeconds(modifiedNs) <= *since;
}

Precondition EvaluatePreconditions(const http::Request& request, std::int64_t modifiedNs) {
  // No entity tag is ever sent, so only "*" (the file exists) can match.
  if (auto ifMatch = Present(request, "If-Match")) {
    if (*ifMatch != "*") return Precondition::Failed;
  } else if (auto until = DateHeader(request, "If-Unmodified-Since", modifiedNs)) {
    if (WholeSeconds(modifiedNs) > *until) return Precondition::Failed;
  }

  if (auto ifNoneMatch = Present(request, "If-None-Match")) {
    if (*ifNoneMatch == "*") {
      return request.IsGetOrHead() ? Precondition::NotModified : Precondition::Failed;
    }
    // Entity tags that cannot match: the condition holds, and it overrides
    // If-Modified-Since.
    return Precondition::Proceed;
  }

  return NotModifiedSince(request, modifiedNs) ? Precondition::NotModified : Precondition::Proceed;
}

bool IfRangeAllowsRanges(const http::Request& request, std::int64_t modifiedNs) {
  if (!request.IsGetOrHead()) return true;
  auto ifRange = Present(request, "If-Range");
  if (!ifRange) return true;
  // Without "Last-Modified" the client cannot hold a date of ours to send back.
  if (!HasLastModified(modifiedNs)) return false;
  auto date = http::ParseHttpDate(*ifRange);
  return date && *date == WholeSeconds(modifiedNs);
}

}  // namespace platform::responder
