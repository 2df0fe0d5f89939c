// Work an event-loop thread wants done a while from now, asked for by code
// that knows nothing of the loop (the server installs a runner on each of its
// loop threads, as it does for batched log lines).
#pragma once

#include <chrono>

namespace platform {

using LaterRunner = void (*)(void* context, std::chrono::milliseconds delay, void (*work)());

// Installs `runner` for the calling thread; RemoveLater takes it away again.
void InstallLater(LaterRunner runner, void* context);
void RemoveLater();

// Has `work` run on this thread's loop after `delay`; false when the thread
// has no runner (it is no loop's), and `work` is then not run at all.
bool RunLater(std::chrono::milliseconds delay, void (*work)());

}  // namespace platform
