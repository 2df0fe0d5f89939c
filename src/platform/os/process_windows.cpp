#include <windows.h>
#include <shellapi.h>

#include <string>
#include <vector>

#include "platform/os/process.h"
#include "platform/os/process_host.h"
#include "platform/os/wide_text_windows.h"

namespace platform {

CurrentFolder GetCurrentFolder() {
  // The folder may change between the two calls; try again until it fits.
  for (int attempt = 0; attempt < 4; ++attempt) {
    DWORD need = ::GetCurrentDirectoryW(0, nullptr);
    if (need == 0) return CurrentFolder{};
    std::wstring buf(need, L'\0');
    DWORD got = ::GetCurrentDirectoryW(need, buf.data());
    if (got == 0) return CurrentFolder{};
    if (got < need) {
      buf.resize(got);
      return CurrentFolder{windows::WideToUtf8(buf), true};
    }
  }
  return CurrentFolder{};
}

// The narrow argv of a Windows program is in the ANSI code page, which loses
// every character outside it; the wide command line has them all. So argv is
// passed over and the wide line split the way the C runtime splits it.
std::vector<std::string> HostArguments(int, char**) {
  std::vector<std::string> args;
  int argc = 0;
  LPWSTR* argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
  if (argv == nullptr) return args;
  for (int i = 0; i < argc; ++i) args.push_back(windows::WideToUtf8(argv[i]));
  ::LocalFree(argv);
  return args;
}

}  // namespace platform
