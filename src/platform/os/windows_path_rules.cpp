// Windows paths, handled lexically so that they can be worked on (and tested)
// on any host. Both "\" and "/" separate; "\" is what the rules write. A path
// may begin with a volume name: a drive ("C:") or a network share
// ("\\server\share").
#include <array>
#include <cctype>
#include <initializer_list>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "platform/os/path_rules.h"
#include "platform/os/path_rules_common.h"

namespace platform {

namespace {

constexpr char kSep = '\\';

struct IsSep {
  bool operator()(char c) const { return c == '\\' || c == '/'; }
};

bool isSep(char c) { return IsSep{}(c); }

bool isLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool isDrive(std::string_view p) { return p.size() >= 2 && p[1] == ':' && isLetter(p[0]); }

// Length of "\\server\share" at the start of `p`, or 0. Both names must be
// there: "\\server" alone names no share and is no volume.
std::size_t uncLength(std::string_view p) {
  if (p.size() < 5 || !isSep(p[0]) || !isSep(p[1]) || isSep(p[2])) return 0;
  std::size_t i = 2;
  while (i < p.size() && !isSep(p[i])) ++i;
  if (i >= p.size()) return 0;
  std::size_t shareStart = ++i;
  while (i < p.size() && !isSep(p[i])) ++i;
  return i > shareStart ? i : 0;
}

std::size_t volumeLength(std::string_view p) {
  if (isDrive(p)) return 2;
  return uncLength(p);
}

void appendWithBackslashes(std::string& out, std::string_view s) {
  for (char c : s) out += c == '/' ? kSep : c;
}

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

// Names the system keeps for devices; they stand for the device wherever they
// appear, so they count as absolute.
bool isReservedName(std::string_view p) {
  static constexpr std::array<std::string_view, 6> plain = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  for (auto name : plain) {
    if (equalsIgnoreCase(p, name)) return true;
  }
  if (p.size() == 4 && (equalsIgnoreCase(p.substr(0, 3), "COM") || equalsIgnoreCase(p.substr(0, 3), "LPT")))
    return p[3] >= '1' && p[3] <= '9';
  return false;
}

// Completes a clean path once `out` holds the volume name, `vol` bytes long,
// and the cleaned rest after it.
void finishClean(std::string& out, std::size_t vol) {
  if (out.size() == vol) {
    // A share with nothing after it stays bare: "\\server\share." would name another share.
    if (vol <= 2) out += '.';
    return;
  }
  // A "." guarding a colon stays: dropped, ".\c:" would become the drive "c:", which cleans to "c:.".
  if (vol == 0 && isDrive(out)) out.insert(0, ".\\");
}

// Writes the clean form of `path` into the empty `out`.
void cleanInto(std::string& out, std::string_view path) {
  std::size_t vol = volumeLength(path);
  appendWithBackslashes(out, path.substr(0, vol));
  pathrules::RestCleaner cleaner(out, kSep, IsSep{});
  cleaner.Add(path.substr(vol));
  cleaner.Finish();
  finishClean(out, vol);
}

std::string clean(std::string_view path) {
  std::string out;
  out.reserve(path.size() + 2);
  cleanInto(out, path);
  return out;
}

bool isClean(std::string_view path) { return pathrules::CleansToItself(cleanInto, path); }

// The non-empty elements joined with separators and cleaned, read straight
// from the elements. The volume name can only come from the first of them.
template <class Elements>
std::string joinElements(const Elements& elems) {
  auto it = std::begin(elems);
  const auto end = std::end(elems);
  while (it != end && std::string_view(*it).empty()) ++it;
  if (it == end) return {};
  const std::string_view head = *it;

  // Elements that are no network path do not join into one: "\" and
  // "server" give "\server", not "\\server"; so only the head's own volume
  // name counts.
  const std::size_t vol = volumeLength(head);
  // A bare drive stays relative to that drive's current folder: "C:" and
  // "work" give "C:work", not "C:\work".
  const bool bareDrive = head.size() == 2 && head[1] == ':';

  std::size_t size = 2;
  for (auto e = it; e != end; ++e) size += std::string_view(*e).size() + 1;
  std::string out;
  out.reserve(size);
  appendWithBackslashes(out, head.substr(0, vol));
  pathrules::RestCleaner cleaner(out, kSep, IsSep{});
  cleaner.Add(head.substr(vol));
  bool glue = bareDrive;  // the element after a bare drive follows it directly
  for (++it; it != end; ++it) {
    const std::string_view e = *it;
    if (e.empty()) continue;
    if (!glue) cleaner.Add(std::string_view(&kSep, 1));
    glue = false;
    cleaner.Add(e);
  }
  cleaner.Finish();
  finishClean(out, vol);
  return out;
}

std::string join(const std::vector<std::string>& elems) { return joinElements(elems); }

std::string joinViews(std::initializer_list<std::string_view> elems) { return joinElements(elems); }

SplitResult split(std::string_view path) {
  std::size_t vol = volumeLength(path);
  std::size_t i = path.size();
  while (i > vol && !isSep(path[i - 1])) --i;
  return SplitResult{std::string(path.substr(0, i)), std::string(path.substr(i))};
}

bool isAbs(std::string_view path) {
  if (isReservedName(path)) return true;
  std::size_t vol = volumeLength(path);
  if (vol == 0) return false;
  if (vol > 2) return true;  // a share is always rooted
  return path.size() > 2 && isSep(path[2]);
}

}  // namespace

const PathRules& WindowsPathRules() {
  static const PathRules rules{kSep, true, join, joinViews, clean, isClean, split, isAbs, isSep};
  return rules;
}

}  // namespace platform
