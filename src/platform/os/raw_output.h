// Unbuffered writes to the process's standard output and error.
#pragma once

#include <string_view>

namespace platform {

enum class OutputStream { Out, Error };

// Writes all of `bytes` with as few system calls as the system allows (one,
// unless it is interrupted or the stream is a full pipe). Failures are dropped:
// there is nowhere left to report them.
void WriteAll(OutputStream stream, std::string_view bytes);

}  // namespace platform
