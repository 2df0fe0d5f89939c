// An internal fault: a caller broke an operation's contract, which no input of
// the system can bring about. It stops the operation with a message instead of
// letting it go on with nonsense.
#pragma once

#include <stdexcept>
#include <string>

namespace tarn::strip {

struct internalFault : std::logic_error {
  using std::logic_error::logic_error;
};

[[noreturn]] inline void fault(const std::string& message) { throw internalFault(message); }

}  // namespace tarn::strip
