// The server program: options, help and version, the root folder, listening.
#pragma once

namespace quillet {

// The program's entry point, run after the library start-up. Returns the exit
// status, which is 0 in every case.
int Main();

}  // namespace quillet
