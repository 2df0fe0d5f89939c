// The tools start-up: every table of the tools modules, built once before
// anything reads them.
#pragma once

namespace tarn::tools {

// fileLockMap, allCharSet, then the markup module's tables and its escaper
// registry. Runs once, from tarn::StartLibrary.
void Startup();

}  // namespace tarn::tools
