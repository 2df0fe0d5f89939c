#include "errors/error.h"

#include <gtest/gtest.h>

namespace tarn::errors {
namespace {

TEST(Errors, ErrorCastCarriesCodeEightAndItsMessage) {
  ErrorCast e = NewErrorCast("unsupported type map");
  EXPECT_EQ(e.Code, 8);
  EXPECT_EQ(e.GetCode(), 8);
  EXPECT_EQ(e.Message, "unsupported type map");
  EXPECT_EQ(e.Error(), "unsupported type map");

  const ErrorBase& base = e;
  EXPECT_EQ(base.Error(), "unsupported type map");
  EXPECT_EQ(base.GetCode(), 8);
}

TEST(Errors, ErrorBaseAnswersItsOwnFields) {
  ErrorBase e{-3, "boom"};
  EXPECT_EQ(e.Error(), "boom");
  EXPECT_EQ(e.GetCode(), -3);
  EXPECT_EQ(ErrorBase{}.GetCode(), 0);
}

}  // namespace
}  // namespace tarn::errors
