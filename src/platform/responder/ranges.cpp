/*
 * Turns a Range header into start and length pairs clipped to the file's size, and formats the
 * matching Content-Range texts. ParseRange splits the list at commas and hands each element to
 * ParseOne, which reads positions through Number; one bad element rejects the whole header, while
 * one that selects no byte is just left out. Overlapping ranges are kept as asked, so the caller
 * checks their sum separately with RangesExceedSize.
 */
#include "platform/responder/ranges.h"

#include <limits>
#include <optional>

#include "platform/text/trim.h"

namespace platform::responder {

namespace {

constexpr std::uint64_t kHuge = std::numeric_limits<std::uint64_t>::max();

bool StartsWithBytesUnit(std::string_view s) {
  constexpr std::string_view kUnit = "bytes=";
  if (s.size() < kUnit.size()) return false;
  for (std::size_t i = 0; i < kUnit.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kUnit[i]) return false;
  }
  return true;
}

// One or more decimal digits; a value past 64 bits saturates, since any such
// position lies beyond every file.
std::optional<std::uint64_t> Number(std::string_view s) {
  s = text::TrimBlanks(s);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    auto d = static_cast<std::uint64_t>(c - '0');
    // The test comes before the multiplication, so v * 10 + d cannot wrap. Once v is kHuge it
    // stays there, while later characters are still checked to be digits.
    v = (v > (kHuge - d) / 10) ? kHuge : v * 10 + d;
  }
  return v;
}

enum class Element { Bad, Dropped, Kept };

// One element of the list: "first-last", "first-" or "-suffix".
Element ParseOne(std::string_view elem, std::uint64_t size, ByteRange& out) {
  std::size_t dash = elem.find('-');
  if (dash == std::string_view::npos) return Element::Bad;
  std::string_view first = text::TrimBlanks(elem.substr(0, dash));
  std::string_view last = text::TrimBlanks(elem.substr(dash + 1));

  if (first.empty()) {
    auto suffix = Number(last);
    if (!suffix) return Element::Bad;
    // A suffix of nothing, or of an empty file, selects no byte.
    if (*suffix == 0 || size == 0) return Element::Dropped;
    // With 1000 bytes, "-200" gives start 800 and length 200; "-5000" gives the whole file.
    std::uint64_t n = *suffix < size ? *suffix : size;
    out = {size - n, n};
    return Element::Kept;
  }

  auto start = Number(first);
  if (!start) return Element::Bad;
  // An open end starts as the largest position, so the clipping below turns it into the last byte.
  std::uint64_t end = kHuge;
  if (!last.empty()) {
    auto e = Number(last);
    if (!e || *e < *start) return Element::Bad;
    end = *e;
  }
  // Must come before size - 1 is computed: it also drops every start for an empty file, where that
  // subtraction would wrap.
  if (*start >= size) return Element::Dropped;
  if (end > size - 1) end = size - 1;
  // Both positions are inclusive, hence the + 1: "0-99" has length 100.
  out = {*start, end - *start + 1};
  return Element::Kept;
}

}  // namespace

RangeRequest ParseRange(std::string_view header, std::uint64_t size) {
  RangeRequest result;
  header = text::TrimBlanks(header);
  if (header.empty()) return result;
  result.outcome = RangeOutcome::Malformed;
  if (!StartsWithBytesUnit(header)) return result;

  std::string_view set = header.substr(6);
  bool anySpec = false;
  std::vector<ByteRange> kept;
  std::size_t pos = 0;
  while (pos <= set.size()) {
    std::size_t comma = set.find(',', pos);
    if (comma == std::string_view::npos) comma = set.size();
    std::string_view elem = text::TrimBlanks(set.substr(pos, comma - pos));
    pos = comma + 1;
    if (elem.empty()) continue;
    anySpec = true;
    ByteRange r;
    switch (ParseOne(elem, size, r)) {
      // The outcome is still Malformed here, and the ranges gathered so far are discarded.
      case Element::Bad: return result;
      case Element::Dropped: break;
      case Element::Kept: kept.push_back(r); break;
    }
  }
  if (!anySpec) return result;  // "bytes=" names no range at all
  if (kept.empty()) {
    result.outcome = RangeOutcome::NoOverlap;
    return result;
  }
  result.outcome = RangeOutcome::Ranges;
  result.ranges = std::move(kept);
  return result;
}

std::string_view RangeErrorText(RangeOutcome outcome) {
  switch (outcome) {
    case RangeOutcome::Malformed: return "invalid range";
    case RangeOutcome::NoOverlap: return "invalid range: failed to overlap";
    default: return {};
  }
}

bool RangesExceedSize(std::span<const ByteRange> ranges, std::uint64_t size) {
  std::uint64_t total = 0;
  for (const ByteRange& r : ranges) {
    // With size 100 and two ranges of 60, the second is compared with the remaining 40 and the
    // answer is true.
    if (r.length > size - total) return true;  // total <= size holds here, so no wrap
    total += r.length;
  }
  return false;
}

// Needs a length of at least 1, since the last position is start + length - 1.
std::string ContentRange(const ByteRange& range, std::uint64_t size) {
  return "bytes " + std::to_string(range.start) + "-" + std::to_string(range.start + range.length - 1) +
         "/" + std::to_string(size);
}

std::string UnsatisfiedContentRange(std::uint64_t size) { return "bytes */" + std::to_string(size); }

}  // namespace platform::responder
