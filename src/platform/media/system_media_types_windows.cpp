/*
 * Builds the host's media-type table from the Windows registry. On its first call SystemMediaTypes
 * collects the extension keys, filters out unwanted plain-text entries and lays the rest over the
 * built-in table; later calls return the same object.
 */
#include <windows.h>

#include <algorithm>
#include <string>

#include "platform/media/registry_media_types_windows.h"
#include "platform/media/system_media_types.h"
#include "platform/os/wide_text_windows.h"

namespace platform::media {

namespace {

// Registry key names are at most 255 characters.
constexpr DWORD kMaxKeyName = 256;
// A media type longer than this is no media type.
constexpr DWORD kMaxTypeBytes = 1024;

bool IsPlainText(std::string_view type) {
  // Parameters, outer blanks and case are ignored, so " Text/Plain ; charset=x" counts as plain
  // text.
  std::string_view essence = type.substr(0, type.find(';'));
  while (!essence.empty() && (essence.back() == ' ' || essence.back() == '\t')) essence.remove_suffix(1);
  while (!essence.empty() && (essence.front() == ' ' || essence.front() == '\t')) essence.remove_prefix(1);
  std::string lower(essence);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; });
  return lower == "text/plain";
}

}  // namespace

std::vector<TypeEntry> ReadRegistryTypes(HKEY classes) {
  std::vector<TypeEntry> entries;
  wchar_t name[kMaxKeyName];
  for (DWORD i = 0;; ++i) {
    // The call overwrites this with the name's length, so the capacity must be set again on each
    // turn.
    DWORD nameLen = kMaxKeyName;
    LSTATUS rc = ::RegEnumKeyExW(classes, i, name, &nameLen, nullptr, nullptr, nullptr, nullptr);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    if (rc != ERROR_SUCCESS) continue;  // a key that vanished or grew meanwhile
    if (nameLen < 2 || name[0] != L'.') continue;

    wchar_t value[kMaxTypeBytes / sizeof(wchar_t)];
    DWORD valueBytes = sizeof value;
    rc = ::RegGetValueW(classes, name, L"Content Type", RRF_RT_REG_SZ, nullptr, value, &valueBytes);
    // A value too big for the buffer fails the call and is skipped. The size test keeps the
    // subtraction below from wrapping.
    if (rc != ERROR_SUCCESS || valueBytes < sizeof(wchar_t)) continue;
    // "text/css" arrives as 18 bytes: 18 / 2 - 1 = 8 characters.
    std::wstring_view type(value, valueBytes / sizeof(wchar_t) - 1);  // less its terminating NUL
    if (type.empty()) continue;
    entries.emplace_back(windows::WideToUtf8(std::wstring_view(name, nameLen)), windows::WideToUtf8(type));
  }
  return entries;
}

std::vector<TypeEntry> WithoutPlainTextOverBuiltIn(std::vector<TypeEntry> entries) {
  // Holds no system entries, so a hit in it means the extension is built in.
  static const MediaTypes builtIn;
  std::erase_if(entries, [](const TypeEntry& e) {
    return IsPlainText(e.second) && !builtIn.ForExtension(e.first).empty();
  });
  return entries;
}

const MediaTypes& SystemMediaTypes() {
  static const MediaTypes table(WithoutPlainTextOverBuiltIn(ReadRegistryTypes(HKEY_CLASSES_ROOT)));
  return table;
}

}  // namespace platform::media
