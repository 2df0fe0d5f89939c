// A request's log line is written before its answer leaves, so someone who
// reads the log beside what their client did sees the same order. New
// connections spread over the event loops, each with its own batch of lines:
// only a line written late could come out after the next request's.
#include <gtest/gtest.h>

#include <string>

#include "integration/quillet_process.h"

namespace quillet::testing {
namespace {

class LogOrder : public ServerSuite<LogOrder> {};

TEST_F(LogOrder, SequentialRequestsOnNewConnectionsAreLoggedInTheirOrder) {
  constexpr int kRequests = 2000;
  for (int i = 0; i < kRequests; ++i) {
    // Each is sent once the answer before it has arrived.
    Response r = Fetch(Port(), "GET", "/n" + std::to_string(i));
    ASSERT_TRUE(r.ok) << i;
  }
  const std::vector<std::string> lines = TheServer().AwaitLogLines(kRequests);
  ASSERT_EQ(lines.size(), std::size_t{kRequests});
  int outOfOrder = 0;
  for (int i = 0; i < kRequests; ++i) {
    const std::string want = "Tarn file " + Site().path() + "/n" + std::to_string(i) + " does not exist";
    if (lines[i] != want && ++outOfOrder <= 3) ADD_FAILURE() << "line " << i << ": " << lines[i];
  }
  EXPECT_EQ(outOfOrder, 0);
}

}  // namespace
}  // namespace quillet::testing
