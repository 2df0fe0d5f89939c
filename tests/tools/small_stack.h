// Running a piece of work on a thread with a small stack, so that a test shows
// the work fits in one whatever the stack of the thread that runs the tests.
// A walk that nests a call for each level of its input overflows such a stack
// and ends the test program, which fails the test as surely as an assertion.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <exception>
#include <stdexcept>
#include <string>

namespace tarn::stacks {

// A sixteenth of the 1 MiB that the sanitizer stages allow a thread, and
// above what the library's walks need under the sanitizers (some tens of KiB),
// so a walk has to be flat, not merely shallow, to pass: 512 levels of nested
// calls take more even in an optimised build.
inline constexpr std::size_t smallStack = 64 * 1024;

// Runs `work` to its end on a thread whose stack is `bytes` large, and throws
// what it threw. Results are best handed out through what `work` captures
// and checked on the test's own thread.
template <typename Work>
void onSmallStack(Work&& work, std::size_t bytes = smallStack) {
  struct job {
    Work* work;
    std::exception_ptr error;
  };
  job j{&work, nullptr};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  const int sized = pthread_attr_setstacksize(&attr, bytes);
  pthread_t thread;
  const int started = sized != 0 ? sized : pthread_create(&thread, &attr, [](void* p) -> void* {
    auto* running = static_cast<job*>(p);
    try {
      (*running->work)();
    } catch (...) {
      running->error = std::current_exception();
    }
    return nullptr;
  }, &j);
  pthread_attr_destroy(&attr);
  if (started != 0) throw std::runtime_error("no thread with a stack of " + std::to_string(bytes) + " bytes");
  pthread_join(thread, nullptr);
  if (j.error) std::rethrow_exception(j.error);
}

}  // namespace tarn::stacks
