// The one place where the library's start-up work runs. The program's main
// calls StartLibrary before anything else of its own.
#pragma once

namespace tarn {

// The tools start-up, then the settings start-up, on the calling thread. Runs
// once per process; later calls return at once and change nothing.
void StartLibrary();

}  // namespace tarn
