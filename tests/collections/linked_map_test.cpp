/*
 * Tests a map that keeps its keys in order of first addition. The entries sit behind the TarnMap
 * pointer while linkedKeys holds the order, so the tests check that adding, removing and clearing
 * change both together, and what happens when the pointer is shared or null.
 */
#include "collections/linked_map.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tarn::collections {
namespace {

using ::testing::ElementsAre;

TEST(TarnLinkedMap, FirstValueStaysAndOrderIsFirstAddition) {
  TarnLinkedMap m = NewLinkedMap();
  EXPECT_TRUE(m.IsEmpty());
  EXPECT_TRUE(m.linkedKeys.empty());

  m.SetValue("b", Value("1"));
  m.SetValue("a", Value("2"));
  // Setting "b" again neither replaces its value nor moves its key.
  m.SetValue("b", Value("3"));
  m.SetValue("c", Value(4));

  EXPECT_THAT(m.linkedKeys, ElementsAre("b", "a", "c"));
  EXPECT_EQ(m.StringValueOrDefault("b", ""), "1");
  EXPECT_EQ(m.StringValueOrDefault("c", ""), "4");
  EXPECT_EQ(m.StringValueOrDefault("z", "dflt"), "dflt");
  EXPECT_TRUE(m.HasKey("a"));
  EXPECT_EQ(m.Length(), 3u);
  EXPECT_EQ(m.ToString(), "{b: 1, a: 2, c: 4}");
}

TEST(TarnLinkedMap, CopiesShareTheEntries) {
  TarnLinkedMap m = NewLinkedMap();
  m.SetValue("k", Value("v"));
  TarnLinkedMap copy = m;
  // The copy holds the same entry map, so a write through it shows in the original.
  copy.TarnMap->Map.insert_or_assign("k", Value("changed"));
  EXPECT_EQ(m.StringValueOrDefault("k", ""), "changed");
}

TEST(TarnLinkedMap, RemoveAndClearKeepTheKeyListInStep) {
  TarnLinkedMap m = NewLinkedMap();
  m.SetValue("a", Value(1));
  m.SetValue("b", Value(2));
  EXPECT_TRUE(m.Remove("a"));
  EXPECT_FALSE(m.Remove("a"));
  EXPECT_THAT(m.linkedKeys, ElementsAre("b"));

  // Once removed, "a" counts as new and goes to the end of the order.
  m.SetValue("a", Value(3));
  EXPECT_THAT(m.linkedKeys, ElementsAre("b", "a"));

  m.Clear();
  EXPECT_TRUE(m.IsEmpty());
  EXPECT_TRUE(m.linkedKeys.empty());
}

TEST(TarnLinkedMap, ANullEntryMapReadsAsEmpty) {
  TarnLinkedMap m = NewLinkedMap();
  m.TarnMap = nullptr;
  EXPECT_FALSE(m.HasKey("a"));
  EXPECT_EQ(m.StringValueOrDefault("a", "dflt"), "dflt");
  EXPECT_EQ(m.Length(), 0u);
  EXPECT_EQ(m.ToString(), "{}");
  // Setting a value must work from a null entry map too, not only reading.
  m.SetValue("a", Value("x"));
  EXPECT_EQ(m.StringValueOrDefault("a", ""), "x");
}

}  // namespace
}  // namespace tarn::collections
