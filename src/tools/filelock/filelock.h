// The file-lock registry: made empty by the tools start-up and kept for the
// life of the process. Read-only from outside, so it can be read from any
// thread without locking.
#pragma once

#include "collections/map.h"

namespace tarn::filelock {

extern const collections::TarnMap& fileLockMap;

// Part of the tools start-up.
void CreateFileLockMap();

}  // namespace tarn::filelock
