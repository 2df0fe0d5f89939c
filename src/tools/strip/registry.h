// The escaper registry: the markup module's published vocabulary. A
// text-template engine finds the escapers here by name, learns which of them
// stand for a function of its own, and which change nothing after another.
// All three tables are built by the tools start-up and read-only afterwards.
#pragma once

#include <string_view>
#include <unordered_map>

#include "tools/strip/stringify.h"
#include "tools/strip/text.h"

namespace tarn::strip {

using escaperFunc = Text (*)(Args args);

// Registered name to escaper: fourteen entries.
using funcMapTable = std::unordered_map<std::string_view, escaperFunc>;
extern const funcMapTable* funcMap;  // BuildFuncMap

// Registered name to the name of an equivalent function outside the registry.
using equivEscapersTable = std::unordered_map<std::string_view, std::string_view>;
extern const equivEscapersTable* equivEscapers;  // BuildEscaperEquivalences

// Registered name to the set of registered names whose escapers leave its
// output unchanged (each mapped to true).
using redundantFuncsTable = std::unordered_map<std::string_view, std::unordered_map<std::string_view, bool>>;
extern const redundantFuncsTable* redundantFuncs;  // BuildEscaperEquivalences

}  // namespace tarn::strip
