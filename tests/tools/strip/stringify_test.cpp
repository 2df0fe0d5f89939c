/*
 * Checks how argument lists become one string with a content type, how chains of references are
 * followed, and how capabilities and error records behave. stringify shares the walk the Indirect
 * tests check on their own: a sole argument is followed through its references first, and its type
 * then decides whether a content kind survives. The walk halts early at a value offering the
 * wanted capability, which implements tests against shared type descriptors. Borrowed results and
 * returned references point into the caller's values, so those values must outlive them.
 */
#include "tools/strip/stringify.h"

#include <gtest/gtest.h>

#include "tools/strip/args.h"
#include "tools/strip/capability.h"
#include "tools/strip/indirect.h"

namespace tarn::strip {
namespace {

using testing::args;

struct stringifyCase {
  const char* name;
  std::vector<Value> in;
  std::string want;
  contentType type;
};

TEST(Stringify, KindSurvivesOnlyForASoleTypedString) {
  // A content kind survives only when the list holds exactly one value of the package's own typed
  // string. Two HTML values give plain text, and so does a foreign type that is merely named
  // "HTML". When several values are joined, a space goes between two neighbours only if neither is
  // text: "a", 1, 2, "b" becomes "a1 2b", with the single space between 1 and 2.
  const stringifyCase cases[] = {
      {"no arguments", {}, "", contentTypePlain},
      {"absent", {Value()}, "<nil>", contentTypePlain},
      {"plain text", args("a<b"), "a<b", contentTypePlain},
      {"HTML", {HTML("<b>x</b>")}, "<b>x</b>", contentTypeHTML},
      {"HTML behind a reference", {Value::Ref(HTML("<i>"))}, "<i>", contentTypeHTML},
      {"HTML behind two references", {Value::Ref(Value::Ref(HTML("<i>")))}, "<i>", contentTypeHTML},
      {"CSS", {CSS("a:b")}, "a:b", contentTypeCSS},
      {"HTMLAttr", {HTMLAttr("x=y")}, "x=y", contentTypeHTMLAttr},
      {"JS", {JS("f()")}, "f()", contentTypeJS},
      {"JSStr", {JSStr("a\\\"")}, "a\\\"", contentTypeJSStr},
      {"URL", {URL("/a?b")}, "/a?b", contentTypeURL},
      {"empty reference to HTML", {Value::EmptyRef(HTMLType())}, "<nil>", contentTypePlain},
      {"two HTML values", {HTML("<b>"), HTML("<i>")}, "<b><i>", contentTypePlain},
      {"another named text type", {Value::OfText(types::Named("HTML", Kind::String), "<b>")}, "<b>",
       contentTypePlain},
      {"integers", args(1, 2), "1 2", contentTypePlain},
      {"texts and integers", args("a", 1, 2, "b"), "a1 2b", contentTypePlain},
      {"integer and absent", {Value(1), Value()}, "1 <nil>", contentTypePlain},
      {"reference to an integer", {Value::Ref(Value(7))}, "7", contentTypePlain},
      {"error", {Value::OfError("it broke")}, "it broke", contentTypePlain},
      {"own text form behind a reference", {Value::Ref(testing::stringer("mine"))}, "mine", contentTypePlain},
      {"many arguments", args(1, 2, 3, 4, 5, 6, 7, 8, 9, 10), "1 2 3 4 5 6 7 8 9 10", contentTypePlain},
  };
  for (const auto& c : cases) {
    stringified got = stringify(c.in);
    EXPECT_EQ(got.text, c.want) << c.name;
    EXPECT_EQ(got.type, c.type) << c.name;
  }
}

TEST(Stringify, ASoleTextIsBorrowedNotCopied) {
  // The vector is named so that it outlives the result, whose view points at the bytes of in[0].
  const std::vector<Value> in{Value(std::string(100, 'x'))};
  stringified got = stringify(in);
  EXPECT_FALSE(got.text.owns());
  EXPECT_EQ(got.text.view().data(), in[0].Text().data());
}

TEST(Indirect, FollowsToTheEndOrTheFirstCapability) {
  const Value seven(7);
  const Value ref = Value::Ref(Value::Ref(seven));
  EXPECT_EQ(indirect(ref).Int(), 7);
  // Comparing addresses shows that a value that is no reference comes back as the very same
  // object, not as an equal copy.
  EXPECT_EQ(&indirect(seven), &seven);
  EXPECT_TRUE(indirect(Value()).IsAbsent());

  // The outer reference is followed, but the inner one has no target, so the walk returns that
  // empty reference itself instead of an absent value.
  const Value empty = Value::Ref(Value::EmptyRef(types::Int()));
  EXPECT_TRUE(indirect(empty).IsEmptyReference());

  // A reference type that itself offers a text form is not followed past.
  static const Type textRef{"test.TextRef", Kind::Reference, types::Int(),
                            [](const Value&) { return std::string("own"); }, {}, {}};
  // The same value gives two answers: the walk looking for a text form stops at the reference,
  // while plain indirect goes on to the integer 1 behind it.
  const Value stringerRef = Value::OfReference(&textRef, std::make_shared<Value>(1));
  EXPECT_EQ(&indirectToStringerOrError(stringerRef), &stringerRef);
  EXPECT_TRUE(indirect(stringerRef).IsSignedInt());

  const Value toError = Value::Ref(Value::OfError("e"));
  EXPECT_EQ(indirectToStringerOrError(toError).ErrorText(), "e");

  const Value toJSON = Value::Ref(Value::Ref(testing::ownJSON("{}")));
  EXPECT_EQ(indirectToJSONMarshaler(toJSON).OwnJSON().text, "{}");
  // With no JSON form anywhere on the way, the walk ends at the last value, here 3.
  EXPECT_EQ(indirectToJSONMarshaler(Value::Ref(Value(3))).Int(), 3);
}

TEST(Indirect, ALoopOfReferencesEndsTheWalk) {
  // Each walk must notice that it has come back to a reference already met. It then returns some
  // reference from the loop, and the tests do not fix which one.
  testing::selfReference loop;
  EXPECT_TRUE(indirect(loop.ref).IsReference());
  EXPECT_TRUE(indirectToStringerOrError(loop.ref).IsReference());
  EXPECT_TRUE(indirectToJSONMarshaler(loop.ref).IsReference());
  EXPECT_EQ(stringify(std::vector<Value>{loop.ref}).type, contentTypePlain);

  // A longer loop: a -> b -> c -> a.
  auto a = std::make_shared<Value>();
  // The three values own one another through shared pointers, so their counts cannot reach zero by
  // themselves. Clearing a at the end of the test breaks the ring and lets all of them be freed.
  auto b = std::make_shared<Value>(Value::Ref(types::Int(), a));
  auto c = std::make_shared<Value>(Value::Ref(types::Int(), b));
  *a = Value::Ref(types::Int(), c);
  EXPECT_TRUE(indirect(*a).IsReference());
  *a = Value();
}

TEST(CapabilityDescriptors, SetByTheStartUp) {
  // These are fatal checks because the implements calls below depend on the descriptors having
  // been set before the test runs.
  ASSERT_NE(errorType, nullptr);
  ASSERT_NE(fmtStringerType, nullptr);
  ASSERT_NE(jsonMarshalType, nullptr);
  const Value err = Value::OfError("e");
  const Value own = testing::stringer("s");
  const Value json = testing::ownJSON("1");
  EXPECT_TRUE(implements(err, errorType));
  EXPECT_FALSE(implements(err, fmtStringerType));
  EXPECT_TRUE(implements(own, fmtStringerType));
  EXPECT_FALSE(implements(own, errorType));
  EXPECT_TRUE(implements(json, jsonMarshalType));
  EXPECT_FALSE(implements(own, jsonMarshalType));
  EXPECT_FALSE(implements(Value(), errorType));
}

TEST(Errorf, MakesARecordWithAFormattedDescription) {
  const std::string forty(40, 'x');
  // The precision in %.32q cuts the text before it is quoted: of 40 letters 32 remain, and the two
  // quote marks come on top of that.
  auto err = errorf(ErrSlashAmbig, 0, "'/' could start a division or regexp: %.32q", forty);
  EXPECT_EQ(err->ErrorCode, ErrSlashAmbig);
  EXPECT_EQ(err->Name, "");
  EXPECT_EQ(err->Line, 0);
  EXPECT_EQ(err->Description, "'/' could start a division or regexp: \"" + std::string(32, 'x') + "\"");
  EXPECT_EQ(err->ErrorText(), err->Description);

  auto bad = errorf(ErrBadHTML, 0, "%q in attribute name: %.32q", "<", "a<b");
  EXPECT_EQ(bad->Description, R"("<" in attribute name: "a<b")");

  const Error named{ErrBadHTML, "page", 3, "oops"};
  EXPECT_EQ(named.ErrorText(), "page:3: oops");
}

}  // namespace
}  // namespace tarn::strip
