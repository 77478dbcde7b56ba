/* Request records on their own: the argument layout over one buffer, the growth rule (doubling,
 * then fixed steps), number and key formatting, shrinking on return, and every failure leaving a
 * usable record. No worker runs here, so growth is served in place; the round trip through the
 * worker is exercised by the execution tests. */
#include "request.h"

#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <string>
#include <vector>

#include "command_table.h"
#include "shared_heap_env.h"
#include "vesk_shared.h"

namespace {

class Request : public SharedHeapTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(nullptr, veskSharedData) << "these tests resize in place, without a worker";
    baseline = veskSharedLiveBlocks();
    ASSERT_EQ(0, veskKeyRequestAlloc(&r, 4, 256, veskReallocExec));
  }
  void TearDown() override {
    veskKeyRequestFree(&r);
    EXPECT_EQ(baseline, veskSharedLiveBlocks()) << "a block leaked";
    SharedHeapTest::TearDown();
  }

  std::vector<std::string> args() const {
    std::vector<std::string> out;
    for (uint32_t i = 0; i < r.argc; i++) out.emplace_back(r.argv[i], r.argvlen[i]);
    return out;
  }
  /* Every argument back to back, each followed by its NUL, exactly `used` bytes in all. */
  void expectLayout() const {
    ASSERT_LE(r.argc, r.argcap);
    ASSERT_LE(r.used, r.cap);
    size_t total = 0;
    for (uint32_t i = 0; i < r.argc; i++) {
      ASSERT_EQ(r.buf + total, r.argv[i]) << "argument " << i;
      ASSERT_EQ('\0', r.argv[i][r.argvlen[i]]) << "argument " << i;
      total += r.argvlen[i] + 1;
    }
    EXPECT_EQ(r.used, total);
  }

  veskKeyRequest r;
  int64_t baseline = 0;
};

TEST_F(Request, StartAndAppendLayOutArgumentsBackToBack) {
  ASSERT_EQ(0, veskKeyRequestInit(&r, 7, VESK_CMD_SET, veskRedisCb, nullptr));
  EXPECT_EQ(VESK_CMD_SET, r.cmd);
  EXPECT_EQ(7u, r.link);
  EXPECT_EQ(veskRedisCb, r.replyCb);
  const char binary[] = {'a', '\0', 'b'};
  ASSERT_EQ(0, veskKeyRequestAppendKey(&r, "app:", 4, "k", 1));
  ASSERT_EQ(0, veskKeyRequestAppend(&r, binary, sizeof binary));
  ASSERT_EQ(0, veskKeyRequestAppendKey(&r, "", 0, "", 0)); /* empty key, empty prefix: one NUL */
  ASSERT_EQ(0, veskKeyRequestAppendKey(&r, nullptr, 99, "plain", 5));
  ASSERT_EQ(0, veskKeyRequestAppend(&r, nullptr, 0));
  expectLayout();
  EXPECT_EQ((std::vector<std::string>{"SET", "app:k", std::string(binary, 3), "", "plain", ""}), args());
  EXPECT_EQ(4u + 6 + 4 + 1 + 6 + 1, r.used);

  /* A new start forgets the previous command but keeps the grown blocks. */
  uint32_t argcap = r.argcap;
  ASSERT_EQ(0, veskKeyRequestInitStr(&r, 3, "cLiEnT\x01", 7, veskRedisCb, nullptr));
  EXPECT_EQ(-1, r.cmd);
  EXPECT_EQ((std::vector<std::string>{"cLiEnT\x01"}), args());
  EXPECT_EQ(argcap, r.argcap);
  expectLayout();
}

TEST_F(Request, NumbersAreFormattedAsTheServerExpects) {
  struct Case {
    double d;
    const char *text;
  };
  /* Finite values follow "%.16g"; non-finite ones take the engine's spelling. */
  const Case doubles[] = {{0.1, "0.1"},          {1e300, "1e+300"},         {-0.0, "-0"},
                          {0.0, "0"},            {1.0 / 3, "0.3333333333333333"}, {1e-5, "1e-05"},
                          {-2.5, "-2.5"},        {1e16, "1e+16"},           {1e15, "1000000000000000"},
                          {INFINITY, "INF"},     {-INFINITY, "-INF"},       {NAN, "NAN"},
                          {5e-324, "4.940656458412465e-324"}};
  ASSERT_EQ(0, veskKeyRequestInit(&r, 0, VESK_CMD_ZADD, veskRedisCb, nullptr));
  for (const Case &c : doubles) ASSERT_EQ(0, veskKeyRequestAppendDouble(&r, c.d)) << c.text;
  const int64_t longs[] = {0, -1, 42, INT64_MAX, INT64_MIN};
  for (int64_t n : longs) ASSERT_EQ(0, veskKeyRequestAppendZendLong(&r, n));
  expectLayout();
  std::vector<std::string> got = args();
  size_t i = 1;
  for (const Case &c : doubles) EXPECT_EQ(c.text, got[i++]);
  for (const char *text : {"0", "-1", "42", "9223372036854775807", "-9223372036854775808"}) EXPECT_EQ(text, got[i++]);
  EXPECT_EQ(20u, got.back().size());
}

TEST_F(Request, GrowthDoublesThenStepsAndKeepsArgumentsIntact) {
  /* A name longer than the buffer: twice the name and its NUL. */
  std::string name(300, 'N');
  ASSERT_EQ(0, veskKeyRequestInitStr(&r, 0, name.data(), name.size(), veskRedisCb, nullptr));
  EXPECT_EQ(602u, r.cap);
  EXPECT_EQ(4u, r.argcap);

  /* A full argument array doubles before the next append, even an empty one; slots past the
   * arguments are marked. */
  for (int i = 0; i < 3; i++) ASSERT_EQ(0, veskKeyRequestAppend(&r, "x", 1));
  ASSERT_EQ(4u, r.argc);
  ASSERT_EQ(0, veskKeyRequestAppend(&r, "", 0));
  EXPECT_EQ(8u, r.argcap);
  const unsigned char *slot = (const unsigned char *)&r.argv[5];
  for (size_t b = 0; b < sizeof(char *); b++) EXPECT_EQ(0xFA, slot[b]);

  /* Below the step threshold the buffer doubles used + need; above it, it grows by the step. */
  std::string mid(400000, 'm');
  size_t used = r.used;
  ASSERT_EQ(0, veskKeyRequestAppend(&r, mid.data(), mid.size()));
  EXPECT_EQ(2 * (used + mid.size() + 1), r.cap);
  std::string big(2000000, 'b');
  used = r.used;
  ASSERT_EQ(0, veskKeyRequestAppend(&r, big.data(), big.size()));
  EXPECT_EQ(used + big.size() + 1 + VESK_REQUEST_GROWTH_STEP, r.cap);
  expectLayout();
  std::vector<std::string> got = args();
  EXPECT_EQ(name, got[0]);
  EXPECT_EQ(mid, got[5]);
  EXPECT_EQ(big, got[6]);
}

TEST_F(Request, ResetShrinksToTheGivenCapacitiesAndWipes) {
  ASSERT_EQ(0, veskKeyRequestInit(&r, 0, VESK_CMD_MSET, veskRedisCb, nullptr));
  std::string v(5000, 'v');
  for (int i = 0; i < 20; i++) ASSERT_EQ(0, veskKeyRequestAppend(&r, v.data(), v.size()));
  char *oldArgv0 = r.argv[0];
  EXPECT_EQ(0, veskKeyRequestReset(&r, 4, 256));
  EXPECT_EQ(4u, r.argcap);
  EXPECT_EQ(256u, r.cap);
  EXPECT_EQ(0u, r.argc);
  EXPECT_EQ(0u, r.used);
  for (size_t i = 0; i < 256; i++) ASSERT_EQ((char)0xFF, r.buf[i]);
  EXPECT_NE(oldArgv0, r.argv[0]) << "the kept slots are wiped too";

  /* Within the capacities: nothing happens, not even the wipe. */
  ASSERT_EQ(0, veskKeyRequestInit(&r, 0, VESK_CMD_GET, veskRedisCb, nullptr));
  EXPECT_EQ(0, veskKeyRequestReset(&r, 4, 256));
  EXPECT_EQ((std::vector<std::string>{"GET"}), args());
  /* The record is usable again at once. */
  ASSERT_EQ(0, veskKeyRequestAppend(&r, "k", 1));
  expectLayout();
}

TEST_F(Request, AFailedGrowthAppendsNothing) {
  ASSERT_EQ(0, veskKeyRequestInit(&r, 0, VESK_CMD_SET, veskRedisCb, nullptr));
  ASSERT_EQ(0, veskKeyRequestAppend(&r, "key", 3));
  veskKeyRequest before = r;
  std::string big(1000, 'b');
  veskSharedFailAfter(0); /* arrays need no growth: the buffer is the only item */
  EXPECT_EQ(-1, veskKeyRequestAppend(&r, big.data(), big.size()));
  EXPECT_EQ(0, memcmp(&before, &r, sizeof r));
  EXPECT_EQ(0, veskKeyRequestAppend(&r, big.data(), big.size())) << "the next try succeeds";
  expectLayout();
  EXPECT_EQ(big, args()[2]);
}

TEST_F(Request, AnArrayThatMovedBeforeTheBufferFailedIsKept) {
  /* Full arrays and a full buffer: one growth of three items, the last of which fails. */
  ASSERT_EQ(0, veskKeyRequestInit(&r, 0, VESK_CMD_MSET, veskRedisCb, nullptr));
  for (int i = 0; i < 3; i++) ASSERT_EQ(0, veskKeyRequestAppend(&r, "abcdefgh", 8));
  std::string big(4000, 'z');
  veskSharedFailAfter(2);
  EXPECT_EQ(-1, veskKeyRequestAppend(&r, big.data(), big.size()));
  EXPECT_EQ(8u, r.argcap) << "both arrays moved and were adopted";
  EXPECT_EQ(256u, r.cap);
  EXPECT_EQ(4u, r.argc);
  expectLayout();
  EXPECT_EQ((std::vector<std::string>{"MSET", "abcdefgh", "abcdefgh", "abcdefgh"}), args());

  /* Only argv moved: the record keeps the capacity both arrays hold. */
  veskReallocRequest *g = r.realloc;
  g->items[0] = veskReallocItem{r.argv, 64, sizeof(char *)};
  g->items[1] = veskReallocItem{r.argvlen, 64, sizeof(size_t)};
  g->nitems = 2;
  veskSharedFailAfter(1);
  EXPECT_EQ(-1, veskReallocServe(g));
  EXPECT_EQ(1u, g->nitems);
  EXPECT_EQ(-1, g->result);
  r.argv = (char **)g->items[0].ptr; /* what adoption does with one moved array */
  memset(g->items, 0, sizeof g->items);
  g->nitems = 0;
  EXPECT_EQ(0, veskKeyRequestAppend(&r, "tail", 4));
  expectLayout();
}

TEST_F(Request, RefusedRequestsLeaveTheRecordAlone) {
  ASSERT_EQ(0, veskKeyRequestInit(&r, 0, VESK_CMD_DEL, veskRedisCb, nullptr));
  ASSERT_EQ(0, veskKeyRequestAppend(&r, "a", 1));
  veskKeyRequest before = r;
  EXPECT_EQ(-1, veskKeyRequestTryRealloc(&r, (uint64_t)1 << 32, 0));
  EXPECT_EQ(-1, veskKeyRequestTryRealloc(&r, 1, 0)) << "fewer slots than arguments";
  EXPECT_EQ(-1, veskKeyRequestTryRealloc(&r, 0, 3)) << "fewer bytes than in use";
  EXPECT_EQ(0, veskKeyRequestTryRealloc(&r, 0, 0));
  EXPECT_EQ(0, memcmp(&before, &r, sizeof r));

  EXPECT_EQ(-1, veskKeyRequestInit(&r, 0, VESK_COMMAND_COUNT, veskRedisCb, nullptr));
  EXPECT_EQ(-1, r.cmd);
}

TEST_F(Request, AllocationFreesEverythingOnAnyFailure) {
  for (int64_t n = 0; n < 4; n++) {
    veskKeyRequest other;
    veskSharedFailAfter(n);
    EXPECT_EQ(-1, veskKeyRequestAlloc(&other, 4, 256, veskReallocExec)) << n;
    EXPECT_EQ(nullptr, other.argv);
    EXPECT_EQ(baseline + 4, veskSharedLiveBlocks()) << "failure after " << n << " allocations";
  }
  veskKeyRequest none;
  EXPECT_EQ(-1, veskKeyRequestAlloc(&none, 0, 256, veskReallocExec)) << "no room for a name";
}

}  // namespace
