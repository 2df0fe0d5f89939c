// Windows paths, handled lexically so that they can be worked on (and tested)
// on any host. Both "\" and "/" separate; "\" is what the rules write. A path
// may begin with a volume name: a drive ("C:") or a network share
// ("\\server\share").
#include <array>
#include <cctype>
#include <string>
#include <string_view>
#include <vector>

#include "platform/os/path_rules.h"
#include "platform/os/path_rules_common.h"

namespace platform {

namespace {

constexpr char kSep = '\\';

bool isSep(char c) { return c == '\\' || c == '/'; }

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

std::string withBackslashes(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c == '/') c = kSep;
  }
  return out;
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

std::string clean(std::string_view path) {
  std::size_t vol = volumeLength(path);
  std::string out = withBackslashes(path.substr(0, vol));
  std::string rest = pathrules::cleanRest(path.substr(vol), kSep, isSep);
  if (rest.empty()) {
    // A share stands for its own top folder; a trailing "." would rename it.
    if (vol > 2) return out;
    return out + ".";
  }
  // Cleaning must not turn relative elements into a drive: "a\..\c:x" would
  // otherwise become the drive path "c:x".
  if (vol == 0 && isDrive(rest)) return std::string(".\\") + rest;
  return out + rest;
}

std::string join(const std::vector<std::string>& elems) {
  std::size_t first = 0;
  while (first < elems.size() && elems[first].empty()) ++first;
  if (first == elems.size()) return {};

  const std::string& head = elems[first];
  if (head.size() == 2 && head[1] == ':') {
    // A bare drive stays relative to that drive's current folder: "C:" and
    // "work" give "C:work", not "C:\work".
    std::string s = head;
    bool any = false;
    for (std::size_t i = first + 1; i < elems.size(); ++i) {
      if (elems[i].empty()) continue;
      if (any) s += kSep;
      s += elems[i];
      any = true;
    }
    return clean(s);
  }

  std::string s;
  for (std::size_t i = first; i < elems.size(); ++i) {
    if (elems[i].empty()) continue;
    if (!s.empty()) s += kSep;
    s += elems[i];
  }
  // Elements that are no network path must not join into one: "\" and
  // "server" would otherwise read as "\\server".
  if (uncLength(head) == 0) {
    std::size_t lead = 0;
    while (lead < s.size() && isSep(s[lead])) ++lead;
    if (lead > 1) s.erase(0, lead - 1);
  }
  return clean(s);
}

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
  static const PathRules rules{kSep, true, join, clean, split, isAbs, isSep};
  return rules;
}

}  // namespace platform
