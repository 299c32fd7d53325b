// Large answers waiting for the page's fetch: each is handed over once, to its key only.
#include <gtest/gtest.h>

#include "shell/common/held_replies.h"

namespace {

using tw::HeldReplies;

TEST(HeldReplies, EachAnswerIsHandedOverOnceToItsOwnKeyAndDroppedWhenNobodyComes) {
  HeldReplies held;
  const auto t0 = HeldReplies::Clock::now();
  std::vector<std::uint8_t> first{1, 2, 3}, second{4, 5};
  const std::string a = held.hold(std::move(first), t0);
  const std::string b = held.hold(std::move(second), t0);
  ASSERT_EQ(a.size(), 32u);
  EXPECT_NE(a, b);

  for (const std::string& unknown : {std::string(), std::string("0"), a.substr(0, 31), a + "0", std::string(32, 'g')})
    EXPECT_FALSE(held.take(unknown, t0)) << unknown;
  EXPECT_EQ(held.take(a, t0), tw::HeldReply(std::vector<std::uint8_t>{1, 2, 3}));
  EXPECT_FALSE(held.take(a, t0)) << "taken once";

  // An answer nobody fetched goes after a while, so a page that went away leaks nothing.
  EXPECT_FALSE(held.take(b, t0 + HeldReplies::kKeep));
  EXPECT_EQ(held.size(), 0u);
}

TEST(HeldReplies, AReplacedPageLeavesNothingHeldAndItsStreamsAreCancelled) {
  HeldReplies held;
  auto stream = std::make_shared<tw::ByteStream>();
  const std::string s = held.hold(stream);
  const std::string b = held.hold(std::vector<std::uint8_t>{7});
  ASSERT_FALSE(s.empty());
  held.drop_all();
  EXPECT_EQ(held.size(), 0u);
  EXPECT_TRUE(stream->cancelled()) << "its producer stops";
  EXPECT_FALSE(held.take(s));
  EXPECT_FALSE(held.take(b));
}

}  // namespace
