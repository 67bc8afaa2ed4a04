/*
 * Checks that a Reply calls its callback exactly once, whether it is answered, dropped,
 * overwritten or moved. Each test lets the callback record into a Seen, then checks the count and
 * the answer.
 */
#include "quillet/framework/command.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

using quillet::framework::Answer;
using quillet::framework::Reply;

// Threads may race to answer, so calls is atomic; ok and answer are written only by the call that
// finds it at 0.
struct Seen {
  std::atomic<int> calls{0};
  bool ok = false;
  Answer answer;
};

// The callback holds a reference to seen, so seen must outlive the Reply, whose destruction may
// still call it.
Reply make(Seen& seen) {
  return Reply([&seen](bool ok, Answer answer) {
    if (seen.calls++ == 0) {
      seen.ok = ok;
      seen.answer = std::move(answer);
    }
  });
}

TEST(Reply, FirstAnswerWinsAcrossThreads) {
  Seen seen;
  {
    Reply reply = make(seen);
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
      threads.emplace_back([&reply, i] {
        if (i % 2) reply.resolve(quillet::framework::Json(i));
        else reply.reject("no");
      });
    for (auto& t : threads) t.join();
    EXPECT_TRUE(reply.answered());
  }
  // The inner scope has destroyed the reply by now, so an extra call from its destructor would be
  // counted.
  EXPECT_EQ(seen.calls, 1);
}

TEST(Reply, DroppedOrReplacedReplyRejects) {
  Seen dropped;
  { Reply reply = make(dropped); }
  EXPECT_EQ(dropped.calls, 1);
  EXPECT_FALSE(dropped.ok);
  EXPECT_EQ(std::get<quillet::framework::Json>(dropped.answer), "command reply dropped");

  Seen replaced, kept;
  Reply a = make(replaced);
  // The old, unanswered reply must reject when overwritten; from here on a answers for kept.
  a = make(kept);
  EXPECT_EQ(replaced.calls, 1);
  EXPECT_FALSE(replaced.ok);
  a.resolve(quillet::framework::Bytes{1, 2});
  EXPECT_TRUE(kept.ok);
  EXPECT_EQ(std::get<quillet::framework::Bytes>(kept.answer), (quillet::framework::Bytes{1, 2}));
}

TEST(Reply, MovedReplyAnswersOnceFromItsNewOwner) {
  Seen seen;
  Reply a = make(seen);
  Reply b(std::move(a));
  // The moved-from reply is used on purpose: it must have nothing left to answer.
  a.reject("ignored");  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(seen.calls, 0);
  b.reject("refused");
  EXPECT_EQ(seen.calls, 1);
  EXPECT_EQ(std::get<quillet::framework::Json>(seen.answer), "refused");
}

}  // namespace
