// The Windows registry as a source of media types: the "Content Type" value of
// each extension's key.
#pragma once

#include <windows.h>

#include <vector>

#include "platform/media/media_types.h"

namespace platform::media {

// The entries of the extension keys (".html" and the like) directly below
// `classes`, which is HKEY_CLASSES_ROOT for the system's own table. Keys
// without a text "Content Type" value are passed over.
std::vector<TypeEntry> ReadRegistryTypes(HKEY classes);

// Other software often registers "text/plain" for ".js" or ".css"; laid over
// the built-in table that would make browsers refuse scripts and styles. So
// "text/plain" for an extension the built-in table knows is dropped; every
// other entry is kept.
std::vector<TypeEntry> WithoutPlainTextOverBuiltIn(std::vector<TypeEntry> entries);

}  // namespace platform::media
