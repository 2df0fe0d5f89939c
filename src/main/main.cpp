/*
 * Stores the arguments before anything else, because Main reads them back from the platform layer.
 */
#include "main/program.h"
#include "platform/os/process.h"
#include "startup/library_startup.h"

int main(int argc, char** argv) {
  platform::SetProcessArguments(argc, argv);
  tarn::StartLibrary();
  return quillet::Main();
}
