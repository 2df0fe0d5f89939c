/*
 * Sorts an argument list in one pass into two maps, one from options to values and one of single
 * arguments, which HasArg and GetArg then query in that order.
 */
#include "context/cmdargs.h"

#include "platform/os/process.h"

namespace tarn::context {

namespace {

bool isOption(const std::string& arg) { return !arg.empty() && arg.front() == '-'; }

void keepBareWord(CmdArgs& model, const std::string& arg) {
  model.NoKeyArgsMap.Map.insert_or_assign(arg, Value(arg));
}

}  // namespace

bool CmdArgs::HasArg(std::string_view key) const {
  return ArgsMap.HasKey(key) || NoKeyArgsMap.HasKey(key);
}

std::string CmdArgs::GetArg(std::string_view key) const {
  // The order matters: after "-port 80" the key "-port" is in both maps, with "80" here but only
  // its own text in the other.
  if (ArgsMap.HasKey(key)) return ArgsMap.StringValueOrDefault(key, "");
  return NoKeyArgsMap.StringValueOrDefault(key, "");
}

bool CmdArgs::IsEmpty() const { return ArgsList.empty(); }

CmdArgs NewCmdArgsFrom(const std::vector<std::string>& args) {
  CmdArgs model{"", {}, collections::NewLinkedMap(), collections::NewMap()};
  if (args.empty()) return model;
  model.ProgramPath = args.front();

  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    model.ArgsList.push_back(arg);
    const bool last = i + 1 == args.size();

    if (isOption(arg) && !last) {
      const std::string& next = args[i + 1];
      if (next.empty()) {
        model.ArgsMap.SetValue(arg, Value(next));
        // The skip below keeps the loop from seeing this argument, so it is listed here.
        model.ArgsList.push_back(next);
        ++i;
      } else if (isOption(next)) {
        model.ArgsMap.SetValue(arg, Value(NoKeyArg));
        keepBareWord(model, arg);
      } else {
        // No skip here: for "-port 80" the next turn reads "80" again as a bare word.
        model.ArgsMap.SetValue(arg, Value(next));
        keepBareWord(model, arg);
      }
    } else if (!arg.empty()) {
      // A closing "-h" lands here, so HasArg finds it through NoKeyArgsMap.
      model.ArgsMap.SetValue(NoKeyArg, Value(arg));
      keepBareWord(model, arg);
    }
  }
  return model;
}

CmdArgs NewCmdArgs() { return NewCmdArgsFrom(platform::ProcessArguments()); }

}  // namespace tarn::context
