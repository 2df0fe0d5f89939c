// The model of the process's command line that the program queries for its
// options.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "collections/linked_map.h"
#include "collections/map.h"

namespace tarn::context {

// Both the key under which the first bare word is kept and the value of an
// option directly followed by another option.
inline constexpr std::string_view NoKeyArg = "NO_KEY_ARG";

struct CmdArgs {
  std::string ProgramPath;
  std::vector<std::string> ArgsList;         // every argument after the program path
  collections::TarnLinkedMap ArgsMap;        // option -> its first value; NO_KEY_ARG -> first bare word
  collections::TarnMap NoKeyArgsMap;         // each non-empty argument -> itself

  bool HasArg(std::string_view key) const;
  // The option's value, or the empty text when the key is in neither map.
  std::string GetArg(std::string_view key) const;
  // True when nothing followed the program path.
  bool IsEmpty() const;
};

// From the process's own argument list (see platform::SetProcessArguments).
CmdArgs NewCmdArgs();

// From a given list, program path first; an empty list gives an empty model.
//
// An argument starting with "-" is an option named by the whole argument (no
// splitting at "=", "--x" keeps both dashes). An option followed by:
//   - an empty argument takes it as its value, and that argument is consumed;
//   - another option gets the value NO_KEY_ARG;
//   - anything else takes it as its value, and it is then read as a bare word
//     as well.
// An option that stands last counts as a bare word.
CmdArgs NewCmdArgsFrom(const std::vector<std::string>& args);

}  // namespace tarn::context
