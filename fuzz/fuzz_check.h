// A property check for fuzz targets: a broken property aborts with the reason,
// so the fuzzer keeps the input as a crash like any other fault.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string_view>

// The sanitizers' report channel stays open when the fuzzer discards the
// target's own standard error (-close_fd_mask=2), so the reason goes there.
extern "C" void __sanitizer_report_error_summary(const char* summary);

#define FUZZ_CHECK(cond, what)                                                 \
  do {                                                                         \
    if (!(cond)) {                                                             \
      char reason[512];                                                        \
      std::snprintf(reason, sizeof reason, "property broken at %s:%d: %s",     \
                    __FILE__, __LINE__, what);                                 \
      __sanitizer_report_error_summary(reason);                                \
      std::abort();                                                            \
    }                                                                          \
  } while (0)

namespace fuzzing {

inline std::string_view AsText(const unsigned char* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

}  // namespace fuzzing
