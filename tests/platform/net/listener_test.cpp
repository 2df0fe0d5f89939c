// Where the listener hands new connections: one loop is filled before the
// next is woken, and once every loop has its fill, the least busy takes the
// next.
#include "platform/net/listener.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace platform::net {
namespace {

constexpr std::uint64_t F = kLoopFill;

TEST(LoopToFill, FillsTheFirstLoopWithRoomThenTheLeastBusy) {
  struct Case {
    std::string what;
    std::vector<std::uint64_t> serving;
    std::size_t expected;
  };
  const std::vector<Case> cases = {
      {"one loop takes everything", {0}, 0},
      {"one loop past its fill still takes it", {F + 5}, 0},
      {"an empty server starts on the first loop", {0, 0, 0}, 0},
      {"the first loop below its fill", {F - 1, 0, 0}, 0},
      {"a full first loop wakes the second", {F, 0, 0}, 1},
      {"a loop that let go of connections takes again before later ones", {F, F - 1, 3}, 1},
      {"the first with room, not the emptiest", {F, 5, 0}, 1},
      {"every loop full: the least busy", {F + 4, F + 1, F + 9}, 1},
      {"every loop full, a tie: the first of them", {F + 2, F + 2, F + 2}, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LoopToFill(c.serving), c.expected) << c.what;
  }
}

// Handing out one connection after another, counting what each loop
// serves: the loops fill in order, then share evenly.
TEST(LoopToFill, ABurstFillsLoopsInOrderThenSharesEvenly) {
  std::vector<std::uint64_t> serving(4, 0);
  for (std::uint64_t n = 0; n < 2 * F; ++n) ++serving[LoopToFill(serving)];
  EXPECT_EQ(serving, (std::vector<std::uint64_t>{F, F, 0, 0}));
  for (std::uint64_t n = 0; n < 2 * F + 8; ++n) ++serving[LoopToFill(serving)];
  EXPECT_EQ(serving, (std::vector<std::uint64_t>{F + 2, F + 2, F + 2, F + 2}));
}

}  // namespace
}  // namespace platform::net
