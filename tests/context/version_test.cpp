/*
 * Tests that the version text is the given version followed by ", build " and a description of the
 * compiler.
 */
#include "context/context.h"

#include <gtest/gtest.h>

#include <string>

namespace tarn::context {
namespace {

TEST(Version, NamesTheVersionAndTheToolchain) {
  std::string v = Version("1.0.1");
  const std::string prefix = "1.0.1, build ";
  // Searching backwards from position 0 can match only at the start. It must hold before the
  // prefix is cut off below.
  ASSERT_EQ(v.rfind(prefix, 0), 0u) << v;
  std::string toolchain = v.substr(prefix.size());
  EXPECT_FALSE(toolchain.empty());
  EXPECT_EQ(toolchain.find('%'), std::string::npos) << "the pattern was filled";
#if defined(__GNUC__) && !defined(__clang__)
  EXPECT_EQ(toolchain, "GNU " + std::to_string(__GNUC__) + "." + std::to_string(__GNUC_MINOR__) + "." +
                           std::to_string(__GNUC_PATCHLEVEL__));
#endif
}

TEST(Version, TakesTheArgumentVerbatim) {
  // A "%s" in the version must come through as plain text and not act as a format pattern.
  EXPECT_EQ(Version("%s").rfind("%s, build ", 0), 0u);
  EXPECT_EQ(Version("").rfind(", build ", 0), 0u);
}

}  // namespace
}  // namespace tarn::context
