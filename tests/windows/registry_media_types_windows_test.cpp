// Media types from the registry, with the guard against polluted entries.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "platform/media/registry_media_types_windows.h"

namespace platform::media {
namespace {

using ::testing::UnorderedElementsAre;
using Entries = std::vector<TypeEntry>;

// A throw-away classes key under the user's hive, so the test never touches
// the machine's real file types.
class RegistryKey {
 public:
  // Needs HKCU write access. The process id in the path keeps test runs going on at the same time
  // from sharing a key, and the handle stays open for the object's whole life.
  RegistryKey() {
    path_ = L"Software\\QuilletTest\\" + std::to_wstring(::GetCurrentProcessId());
    ::RegCreateKeyExW(HKEY_CURRENT_USER, path_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key_, nullptr);
  }
  // The tree is deleted by path, so the subkeys the tests made go with it, as does the per-process
  // key itself.
  ~RegistryKey() {
    ::RegCloseKey(key_);
    ::RegDeleteTreeW(HKEY_CURRENT_USER, path_.c_str());
  }
  HKEY get() const { return key_; }

  // REG_SZ data is sized in bytes with its terminator: the 21 characters of
  // "application/x-quillet" are stored as (21 + 1) * 2 = 44 bytes.
  void Set(const std::wstring& sub, const std::wstring& type) const {
    HKEY k;
    ::RegCreateKeyExW(key_, sub.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr);
    ::RegSetValueExW(k, L"Content Type", 0, REG_SZ, reinterpret_cast<const BYTE*>(type.c_str()),
                     static_cast<DWORD>((type.size() + 1) * sizeof(wchar_t)));
    ::RegCloseKey(k);
  }
  // Stores the same value name as a REG_DWORD, so a reader that took its bytes for text without
  // checking the value's type would be caught.
  void SetNumber(const std::wstring& sub) const {
    HKEY k;
    ::RegCreateKeyExW(key_, sub.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr);
    DWORD v = 7;
    ::RegSetValueExW(k, L"Content Type", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v);
    ::RegCloseKey(k);
  }
  // Leaves the subkey without a "Content Type" value, the case where the key opens but the query
  // finds nothing.
  void MakeEmpty(const std::wstring& sub) const {
    HKEY k;
    ::RegCreateKeyExW(key_, sub.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr);
    ::RegCloseKey(k);
  }

 private:
  std::wstring path_;
  HKEY key_ = nullptr;
};

TEST(RegistryMediaTypes, ReadsTheContentTypeOfExtensionKeysOnly) {
  RegistryKey classes;
  classes.Set(L".qlt", L"application/x-quillet");
  classes.Set(L".Caf\u00e9", L"text/x-caf\u00e9");
  classes.Set(L"qltfile", L"application/not-an-extension");  // a program's key, not an extension's
  classes.Set(L".", L"application/no-extension");
  classes.SetNumber(L".num");
  classes.MakeEmpty(L".none");
  classes.Set(L".blank", L"");

  // The match ignores order but allows no extra entries, so the program key, the bare dot, the
  // number and the key without a value must all be skipped. Names keep their case here, and U+00E9
  // comes back as the UTF-8 bytes C3 A9 in both name and type.
  EXPECT_THAT(ReadRegistryTypes(classes.get()),
              UnorderedElementsAre(TypeEntry{".qlt", "application/x-quillet"},
                                   TypeEntry{".Caf\xc3\xa9", "text/x-caf\xc3\xa9"}));
}

TEST(RegistryMediaTypes, PlainTextNeverReplacesABuiltInType) {
  const Entries polluted = {
      {".js", "text/plain"},
      {".MJS", "text/plain"},
      {".css", "Text/Plain; charset=windows-1252"},
      {".txt", "text/plain"},               // unknown to the built-in table: kept
      {".json", "application/x-other"},     // not plain text: the registry still wins
      {".png", "text/plainish"},
  };
  // The filter runs before the table is built, so a dropped entry leaves the built-in type in
  // place. It must match extensions and types without regard to case and ignore parameters: ".MJS"
  // and "Text/Plain; charset=windows-1252" are both dropped.
  MediaTypes table(WithoutPlainTextOverBuiltIn(polluted));
  EXPECT_EQ(table.ForExtension(".js"), "text/javascript; charset=utf-8");
  EXPECT_EQ(table.ForExtension(".mjs"), "text/javascript; charset=utf-8");
  EXPECT_EQ(table.ForExtension(".MJS"), "text/javascript; charset=utf-8");
  EXPECT_EQ(table.ForExtension(".css"), "text/css; charset=utf-8");
  // The entry held no charset; the table adds utf-8 to text types when answering, while the
  // application type below stays bare.
  EXPECT_EQ(table.ForExtension(".txt"), "text/plain; charset=utf-8");
  EXPECT_EQ(table.ForExtension(".json"), "application/x-other");
  // The filter compares the whole type, not a prefix: "text/plainish" merely begins like plain
  // text, so it replaces the built-in type.
  EXPECT_EQ(table.ForExtension(".png"), "text/plainish; charset=utf-8");
}

}  // namespace
}  // namespace platform::media
