// The program's entry point calls StartLibrary before anything else; from then
// on every table of the tools start-up must be there and filled, since the
// code that reads them never builds them itself.
#include <gtest/gtest.h>

#include <vector>

#include "startup/library_startup.h"
#include "tools/filelock/filelock.h"
#include "tools/random/password.h"
#include "tools/strip/capability.h"
#include "tools/strip/html_names.h"
#include "tools/strip/js_context.h"
#include "tools/strip/registry.h"

namespace tarn {
namespace {

TEST(StartLibrary, EveryToolsTableIsReady) {
  StartLibrary();

  EXPECT_TRUE(filelock::fileLockMap.IsEmpty());
  EXPECT_EQ(random::allCharSet().size(), 64u);

  using namespace strip;
  ASSERT_NE(equivEscapers, nullptr);
  EXPECT_EQ(equivEscapers->size(), 6u);
  ASSERT_NE(redundantFuncs, nullptr);
  EXPECT_EQ(redundantFuncs->size(), 5u);
  ASSERT_NE(elementNameMap, nullptr);
  EXPECT_EQ(elementNameMap->size(), 4u);
  ASSERT_NE(attrTypeMap, nullptr);
  EXPECT_EQ(attrTypeMap->size(), 112u);
  ASSERT_NE(errorType, nullptr);
  ASSERT_NE(fmtStringerType, nullptr);
  ASSERT_NE(regexpPrecederKeywords, nullptr);
  EXPECT_EQ(regexpPrecederKeywords->size(), 14u);
  ASSERT_NE(jsonMarshalType, nullptr);
  ASSERT_NE(funcMap, nullptr);
  EXPECT_EQ(funcMap->size(), 14u);

  // The tables work together: a registered escaper that reads them runs.
  const std::vector<Value> markup{Value("<title>x</title>")};
  EXPECT_EQ(funcMap->at("html_template_htmlescaper")(markup), "&lt;title&gt;x&lt;/title&gt;");
  const std::vector<Value> typed{strip::HTML("<b>x</b> y")};
  EXPECT_EQ(funcMap->at("html_template_nospaceescaper")(typed), "x&#32;y");
}

}  // namespace
}  // namespace tarn
