// The path rules clean in place, straight from the elements of a join. Here
// they are held against the plain way of doing it (gather the kept elements in
// a list, glue the join together first, then clean), kept below as a
// reference, over many generated paths of both flavours.
#include "platform/os/path_rules_common.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "platform/os/path_rules.h"

namespace platform {
namespace {

namespace reference {

// Walks the text with `kept` as a stack: a name is pushed and a ".." pops the name before it. With
// nothing to pop, ".." is dropped under a root and kept otherwise, so "a/../../b" pushes a, pops
// it, pushes ".." and then b, giving "../b". Text that cancels out without a root comes back
// empty, and the callers choose what stands for it.
std::string cleanRest(std::string_view rest, char sep, bool (*isSep)(char)) {
  const bool rooted = !rest.empty() && isSep(rest.front());
  std::vector<std::string_view> kept;
  std::size_t i = 0;
  while (i < rest.size()) {
    while (i < rest.size() && isSep(rest[i])) ++i;
    std::size_t start = i;
    while (i < rest.size() && !isSep(rest[i])) ++i;
    std::string_view elem = rest.substr(start, i - start);
    if (elem.empty() || elem == ".") continue;
    if (elem == "..") {
      // A ".." already kept climbs above the start and is no name to cancel, so "../.." keeps
      // both.
      if (!kept.empty() && kept.back() != "..") {
        kept.pop_back();
      } else if (!rooted) {
        kept.push_back(elem);
      }
      continue;
    }
    kept.push_back(elem);
  }
  std::string out;
  if (rooted) out += sep;
  for (std::size_t k = 0; k < kept.size(); ++k) {
    if (k > 0) out += sep;
    out += kept[k];
  }
  return out;
}

bool posixSep(char c) { return c == '/'; }

std::string posixClean(std::string_view path) {
  std::string out = cleanRest(path, '/', posixSep);
  return out.empty() ? std::string(".") : out;
}

std::string posixJoin(const std::vector<std::string>& elems) {
  std::string s;
  bool any = false;
  for (const auto& e : elems) {
    if (e.empty()) continue;
    if (any) s += '/';
    s += e;
    any = true;
  }
  return any ? posixClean(s) : std::string();
}

bool winSep(char c) { return c == '\\' || c == '/'; }

bool isDrive(std::string_view p) {
  return p.size() >= 2 && p[1] == ':' && ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z'));
}

// Length of a leading share name, or 0 if there is none: two separators, a server, one separator
// and a share. The shortest takes five characters, so "//s/t" and "//s/t/x" both give 5, while
// "//s//t" has an empty share and gives 0.
std::size_t uncLength(std::string_view p) {
  if (p.size() < 5 || !winSep(p[0]) || !winSep(p[1]) || winSep(p[2])) return 0;
  std::size_t i = 2;
  while (i < p.size() && !winSep(p[i])) ++i;
  if (i >= p.size()) return 0;
  std::size_t shareStart = ++i;
  while (i < p.size() && !winSep(p[i])) ++i;
  return i > shareStart ? i : 0;
}

std::size_t volumeLength(std::string_view p) { return isDrive(p) ? 2 : uncLength(p); }

std::string winClean(std::string_view path) {
  std::size_t vol = volumeLength(path);
  std::string out(path.substr(0, vol));
  for (char& c : out) {
    if (c == '/') c = '\\';
  }
  std::string rest = cleanRest(path.substr(vol), '\\', winSep);
  // Only a share is longer than 2, and it stands alone without a dot; a bare "C:" becomes "C:."
  // and the empty path ".".
  if (rest.empty()) return vol > 2 ? out : out + ".";
  // Cleaning can bring a drive to the front: "a/../C:x" has no volume but leaves "C:x". The added
  // dot element keeps that from being read as a path on drive C.
  if (vol == 0 && isDrive(rest)) return ".\\" + rest;
  return out + rest;
}

std::string winJoin(const std::vector<std::string>& elems) {
  std::size_t first = 0;
  while (first < elems.size() && elems[first].empty()) ++first;
  if (first == elems.size()) return {};
  const std::string& head = elems[first];
  std::string s;
  // No separator goes after a bare drive: {"C:", "a"} must stay relative to that drive as "C:a".
  // `any` tracks the later elements because `s` already holds the drive.
  if (head.size() == 2 && head[1] == ':') {
    s = head;
    bool any = false;
    for (std::size_t i = first + 1; i < elems.size(); ++i) {
      if (elems[i].empty()) continue;
      if (any) s += '\\';
      s += elems[i];
      any = true;
    }
    return winClean(s);
  }
  for (std::size_t i = first; i < elems.size(); ++i) {
    if (elems[i].empty()) continue;
    if (!s.empty()) s += '\\';
    s += elems[i];
  }
  // Gluing can make a share that no element named: {"/", "s", "t"} becomes "/\s\t", which would
  // read as server s with share t. Unless the head itself begins with a share, leading separators
  // are cut to one, giving "\s\t".
  if (uncLength(head) == 0) {
    std::size_t lead = 0;
    while (lead < s.size() && winSep(s[lead])) ++lead;
    if (lead > 1) s.erase(0, lead - 1);
  }
  return winClean(s);
}

}  // namespace reference

// The pieces paths are made of: both separators, dot elements, names, drives
// (and a colon that makes none), and a whole share.
const std::array<std::string_view, 11> kPieces = {"/", "\\", ".", "..", "a", "bc", "C:", "z:", "1:", ":", "\\\\s\\t"};

// Every path of up to `maxPieces` pieces, then `randomCount` longer ones.
std::vector<std::string> GeneratedPaths(std::size_t maxPieces, int randomCount) {
  std::vector<std::string> paths{""};
  std::size_t levelStart = 0;
  for (std::size_t n = 1; n <= maxPieces; ++n) {
    // The end is fixed before the loop because `paths` grows inside it; a round extends just the
    // paths of the round before. Five rounds give 1 + 11 + 121 + 1331 + 14641 + 161051 = 177156
    // paths, some of them equal, as "." twice is also "..".
    const std::size_t levelEnd = paths.size();
    for (std::size_t i = levelStart; i < levelEnd; ++i) {
      for (std::string_view piece : kPieces) paths.push_back(paths[i] + std::string(piece));
    }
    levelStart = levelEnd;
  }
  std::mt19937 rng(7);
  // `maxPieces` must stay at 13 or below, or the range of lengths is empty.
  std::uniform_int_distribution<std::size_t> length(maxPieces + 1, 14);
  std::uniform_int_distribution<std::size_t> pick(0, kPieces.size() - 1);
  for (int i = 0; i < randomCount; ++i) {
    std::string p;
    for (std::size_t n = length(rng); n > 0; --n) p += kPieces[pick(rng)];
    paths.push_back(p);
  }
  return paths;
}

// Every list of up to two elements from `pool`, then `randomCount` lists of
// up to five.
std::vector<std::vector<std::string>> GeneratedElementLists(const std::vector<std::string>& pool, int randomCount) {
  std::vector<std::vector<std::string>> lists{{}};
  for (const auto& a : pool) {
    lists.push_back({a});
    for (const auto& b : pool) lists.push_back({a, b});
  }
  std::mt19937 rng(11);
  std::uniform_int_distribution<std::size_t> count(3, 5);
  std::uniform_int_distribution<std::size_t> pick(0, pool.size() - 1);
  for (int i = 0; i < randomCount; ++i) {
    std::vector<std::string> elems;
    for (std::size_t n = count(rng); n > 0; --n) elems.push_back(pool[pick(rng)]);
    lists.push_back(elems);
  }
  return lists;
}

std::string Shown(const std::vector<std::string>& elems) {
  std::string s = "{";
  for (const auto& e : elems) s += "\"" + e + "\" ";
  return s + "}";
}

struct Flavour {
  const char* name;
  const PathRules& rules;
  std::string (*clean)(std::string_view);
  std::string (*join)(const std::vector<std::string>&);
};

const Flavour kFlavours[] = {
    {"posix", PosixPathRules(), reference::posixClean, reference::posixJoin},
    {"windows", WindowsPathRules(), reference::winClean, reference::winJoin},
};

// The rest is cleaned behind whatever `out` already holds (a volume name,
// separators and all), and may come in pieces cut anywhere.
std::string CleanedInPieces(std::string_view prefix, std::string_view rest, std::size_t cut, char sep,
                            bool (*isSep)(char)) {
  std::string out(prefix);
  pathrules::RestCleaner cleaner(out, sep, isSep);
  // A cut past the end would make the second substr throw.
  cut = std::min(cut, rest.size());
  cleaner.Add(rest.substr(0, cut));
  // An empty piece in the middle must change nothing. The cut may also fall inside an element:
  // ".." cut at 1 arrives as "." and "." and must still count as one "..".
  cleaner.Add("");
  cleaner.Add(rest.substr(cut));
  cleaner.Finish();
  return out;
}

TEST(PathRulesCleaning, RestCleanerGivesWhatTheElementListGave) {
  std::mt19937 rng(3);
  std::uniform_int_distribution<std::size_t> cut(0, 20);
  for (const std::string& p : GeneratedPaths(5, 20000)) {
    const std::size_t at = cut(rng);
    ASSERT_EQ(CleanedInPieces("", p, at, '/', reference::posixSep), reference::cleanRest(p, '/', reference::posixSep))
        << p << " cut at " << at;
    // What is already in front is not cleaned: ".." behind "/x/" must give "/x/.." and leave the x
    // alone.
    ASSERT_EQ(CleanedInPieces("/x/", p, at, '/', reference::posixSep),
              "/x/" + reference::cleanRest(p, '/', reference::posixSep))
        << p << " cut at " << at;
    ASSERT_EQ(CleanedInPieces("", p, at, '\\', reference::winSep), reference::cleanRest(p, '\\', reference::winSep))
        << p << " cut at " << at;
    ASSERT_EQ(CleanedInPieces("\\\\s\\t", p, at, '\\', reference::winSep),
              "\\\\s\\t" + reference::cleanRest(p, '\\', reference::winSep))
        << p << " cut at " << at;
  }
}

TEST(PathRulesCleaning, CleanGivesWhatItGaveBefore) {
  const std::vector<std::string> paths = GeneratedPaths(5, 20000);
  for (const Flavour& f : kFlavours) {
    for (const std::string& p : paths) {
      const std::string want = f.clean(p);
      ASSERT_EQ(f.rules.clean(p), want) << f.name << ": " << p;
      // A path counts as clean exactly if cleaning leaves it as it is, so the empty path does not:
      // it cleans to ".".
      ASSERT_EQ(f.rules.isClean(p), want == p) << f.name << ": " << p;
    }
  }
}

TEST(PathRulesCleaning, JoinsGiveWhatGluingTheElementsAndCleaningGave) {
  // The pool is kept to 133 paths since pairs grow with its square: 1 + 133 + 17689 = 17823 short
  // lists before the random ones.
  const auto lists = GeneratedElementLists(GeneratedPaths(2, 0), 20000);
  for (const Flavour& f : kFlavours) {
    for (const auto& elems : lists) {
      const std::string want = f.join(elems);
      ASSERT_EQ(f.rules.join(elems), want) << f.name << ": " << Shown(elems);
      if (elems.size() == 2) {
        ASSERT_EQ(f.rules.joinViews({elems[0], elems[1]}), want) << f.name << ": " << Shown(elems);
      }
    }
  }
}

// The file responder names a file by its clean path, where it used to split
// the path and join folder and file again: the two must always agree.
TEST(PathRulesCleaning, ASplitPathJoinedAgainIsTheCleanPath) {
  for (const Flavour& f : kFlavours) {
    for (const std::string& p : GeneratedPaths(5, 20000)) {
      SplitResult parts = f.rules.split(p);
      // An empty folder is passed as "." because joining skips empty elements: the empty path
      // would otherwise join to "" while its clean form is ".".
      ASSERT_EQ(f.rules.join({parts.dir.empty() ? std::string(".") : parts.dir, parts.file}), f.rules.clean(p))
          << f.name << ": " << p;
    }
  }
}

}  // namespace
}  // namespace platform
