/*
 * Keeps the writable registry private; fileLockMap refers to it and shows what CreateFileLockMap
 * assigns.
 */
#include "tools/filelock/filelock.h"

namespace tarn::filelock {

namespace {
collections::TarnMap registry;
}  // namespace

const collections::TarnMap& fileLockMap = registry;

void CreateFileLockMap() { registry = collections::NewMap(); }

}  // namespace tarn::filelock
