/* Request rings and the request path on them: records travel whole and in order, a ring of U
 * slots holds exactly U - 1, its free-running heads survive 32-bit wrap-around, processes hammering
 * both rings never lose, duplicate or tear a record, and one command's road (take, queue, worker
 * files a reply and returns the record, waiter wakes and finds its marker) works across a fork. */
#include "queues.h"

#include <gtest/gtest.h>
#include <string.h>

#include <set>

#include "futures.h"
#include "reply_builders.h"
#include "shared_heap_env.h"

namespace {

class Queues : public SharedHeapTest {};

/* A record whose every field is derived from n, so a torn or mixed copy shows. */
veskKeyRequest patterned(uint32_t n) {
  veskKeyRequest r;
  memset(&r, 0, sizeof r);
  r.cmd = (int32_t)n;
  r.link = n * 7 + 1;
  r.argv = (char **)(uintptr_t)(0x1000 + n);
  r.argvlen = (size_t *)(uintptr_t)(0x2000 + n);
  r.argc = n + 1;
  r.argcap = n + 2;
  r.futureId = (int64_t)n << 32;
  r.buf = (char *)(uintptr_t)(0x3000 + n);
  r.used = n * 3;
  r.cap = n * 5;
  return r;
}

TEST_F(Queues, RingRejectsBadSizes) {
  int64_t before = veskSharedLiveBlocks();
  veskRequestRing ring;
  for (uint32_t size : {0u, 1u, 3u, 6u, 100u}) EXPECT_EQ(-1, veskRequestRingInit(&ring, size)) << size;
  veskSharedFailAfter(0);
  EXPECT_EQ(-1, veskRequestRingInit(&ring, 8));
  EXPECT_EQ(before, veskSharedLiveBlocks());
}

TEST_F(Queues, RingByValueFullEmptyAndWrapAround) {
  veskRequestRing ring;
  ASSERT_EQ(0, veskRequestRingInit(&ring, 8));
  /* Start near the top of the 32-bit heads so the run crosses their wrap-around. */
  for (uint32_t start : {0u, 0xfffffff0u}) {
    ring.hdr.cHead = ring.hdr.pTail = ring.hdr.pHead = start;
    uint32_t next = 0, expect = 0;
    for (int round = 0; round < 20; round++) {
      for (int i = 0; i < 7; i++) {
        veskKeyRequest r = patterned(next++);
        ASSERT_TRUE(veskRequestRingEnqueue(&ring, &r));
      }
      veskKeyRequest extra = patterned(999);
      EXPECT_FALSE(veskRequestRingEnqueue(&ring, &extra)) << "a ring of 8 holds 7";
      EXPECT_EQ(7u, veskRequestRingCount(&ring));
      /* Drain a varying number so the slots in use keep shifting. */
      int take = 1 + round % 7;
      for (int i = 0; i < take; i++) {
        veskKeyRequest out, want = patterned(expect++);
        ASSERT_TRUE(veskRequestRingDequeue(&ring, &out));
        ASSERT_EQ(0, memcmp(&want, &out, sizeof out)) << "record " << expect - 1;
      }
      while (expect < next) {
        veskKeyRequest out, want = patterned(expect++);
        ASSERT_TRUE(veskRequestRingDequeue(&ring, &out));
        ASSERT_EQ(0, memcmp(&want, &out, sizeof out));
      }
      veskKeyRequest untouched = patterned(555), out = untouched;
      EXPECT_FALSE(veskRequestRingDequeue(&ring, &out));
      EXPECT_EQ(0, memcmp(&untouched, &out, sizeof out));
    }
  }
  veskRequestRingFree(&ring);
}

/* Shared by the processes of the stress test. */
struct Traffic {
  veskRequestRing freeRing, usedRing;
  uint64_t takes;
  uint32_t faults;
};

bool consistent(const veskKeyRequest &r) {
  uint32_t n = (uint32_t)r.cmd;
  return n < 63 && r.link == n * 7 + 1 && r.buf == (char *)(uintptr_t)(0x3000 + n) && r.used == (size_t)r.futureId * 3;
}

int shuttle(Traffic *t, int seed, uint64_t deadlineNs) {
  unsigned s = (unsigned)seed * 2654435761u + 1;
  for (int i = 0; i < 200000 && testMonoNs() < deadlineNs; i++) {
    s = s * 1103515245u + 12345u;
    bool fromFree = (s >> 16) & 1;
    veskRequestRing *src = fromFree ? &t->freeRing : &t->usedRing;
    veskRequestRing *dst = fromFree ? &t->usedRing : &t->freeRing;
    veskKeyRequest r;
    if (!veskRequestRingDequeue(src, &r)) continue;
    if (!consistent(r)) __atomic_fetch_add(&t->faults, 1, __ATOMIC_RELAXED);
    if (fromFree) {
      r.futureId++;
      r.used = (size_t)r.futureId * 3;
      __atomic_fetch_add(&t->takes, 1, __ATOMIC_RELAXED);
    }
    /* 63 records in rings of 64 slots: an enqueue can never find its ring full. */
    if (!veskRequestRingEnqueue(dst, &r)) __atomic_fetch_add(&t->faults, 1, __ATOMIC_RELAXED);
  }
  return 0;
}

TEST_F(Queues, ProcessesNeverLoseDuplicateOrTearRecords) {
  Traffic *t = (Traffic *)veskShCalloc(1, sizeof(Traffic));
  ASSERT_NE(nullptr, t);
  ASSERT_EQ(0, veskRequestRingInit(&t->freeRing, 64));
  ASSERT_EQ(0, veskRequestRingInit(&t->usedRing, 64));
  for (uint32_t n = 0; n < 63; n++) {
    veskKeyRequest r = patterned(n);
    r.futureId = 0;
    r.used = 0;
    ASSERT_TRUE(veskRequestRingEnqueue(&t->freeRing, &r));
  }
  uint64_t deadline = testMonoNs() + 2000000000ull;
  auto pids = forkChildren(6, [t, deadline](int i) { return shuttle(t, i, deadline); });
  shuttle(t, 100, deadline);
  ASSERT_EQ(0, reapChildren(pids));
  EXPECT_EQ(0u, t->faults);
  EXPECT_GT(t->takes, 10000u);

  std::set<int32_t> seen;
  uint64_t sum = 0;
  veskKeyRequest r;
  for (veskRequestRing *ring : {&t->freeRing, &t->usedRing})
    for (int bound = 0; bound < 64 && veskRequestRingDequeue(ring, &r); bound++) {
      EXPECT_TRUE(consistent(r));
      EXPECT_TRUE(seen.insert(r.cmd).second) << "record " << r.cmd << " twice";
      sum += (uint64_t)r.futureId;
    }
  EXPECT_EQ(63u, seen.size());
  EXPECT_EQ(t->takes, sum) << "every take advanced exactly one record once";
}

/* A free ring of U - 1 records and a pool of U counters, as module start-up builds them. The
 * records live in the shared heap, as they will inside the shared state, so forks share them. */
struct PathState {
  veskRequestRing freeRing, usedRing;
  veskEventCounters pool;
  veskFutures futures;
};

class RequestPath : public SharedHeapTest {
 protected:
  static constexpr uint32_t U = 64;
  PathState *st = nullptr;
  veskRequestRing *freeRing = nullptr, *usedRing = nullptr;
  veskEventCounters *pool = nullptr;
  veskFutures *futures = nullptr;
  uint64_t bytesBefore = 0;
  void SetUp() override {
    bytesBefore = heapAllocatedBytes();
    st = (PathState *)veskShCalloc(1, sizeof(PathState));
    ASSERT_NE(nullptr, st);
    freeRing = &st->freeRing;
    usedRing = &st->usedRing;
    pool = &st->pool;
    futures = &st->futures;
    ASSERT_EQ(0, veskRequestRingInit(freeRing, U));
    ASSERT_EQ(0, veskRequestRingInit(usedRing, U));
    ASSERT_EQ(0, veskEventCountersInit(pool, U));
    ASSERT_EQ(0, veskFuturesInit(futures, U));
    for (uint32_t n = 0; n < U - 1; n++) {
      veskKeyRequest r = patterned(n);
      ASSERT_TRUE(veskRequestRingEnqueue(freeRing, &r));
    }
  }
  void TearDown() override {
    if (st) {
      veskFuturesFree(futures);
      veskEventCountersFree(pool);
      veskRequestRingFree(usedRing);
      veskRequestRingFree(freeRing);
      veskShFree(st);
      EXPECT_EQ(bytesBefore, heapAllocatedBytes()) << "the request path leaked";
    }
    SharedHeapTest::TearDown();
  }
  uint32_t poolSize() {
    veskEventCounterEntry *held[U + 1];
    uint32_t n = 0;
    while (n <= U && (held[n] = veskEventCounterPop(pool))) n++;
    for (uint32_t i = 0; i < n; i++) veskEventCounterRecycle(pool, held[i]);
    return n;
  }
};

int shrinks;
void countShrink(veskKeyRequest *r) {
  shrinks++;
  r->cap = 256;
}

TEST_F(RequestPath, TakeAllThenReturnWithoutQueueing) {
  static veskKeyRequest taken[U - 1];
  std::set<veskEventCounterEntry *> counters;
  for (uint32_t i = 0; i < U - 1; i++) {
    ASSERT_TRUE(veskFreeReqDequeue(freeRing, pool, &taken[i])) << i;
    EXPECT_EQ(1, taken[i].taken);
    ASSERT_NE(nullptr, taken[i].counter);
    EXPECT_TRUE(counters.insert(taken[i].counter).second);
  }
  veskKeyRequest none;
  none.taken = 7;
  EXPECT_FALSE(veskFreeReqDequeue(freeRing, pool, &none));
  EXPECT_EQ(0, none.taken);
  EXPECT_EQ(1u, poolSize()) << "the failed take gave its counter back";

  shrinks = 0;
  for (uint32_t i = 0; i < U - 1; i++) {
    uint32_t *c = taken[i].counter->counter;
    uint32_t before = veskEc32Value(c);
    ASSERT_TRUE(veskFreeReqEnqueue(freeRing, pool, &taken[i], countShrink));
    EXPECT_EQ(before + 1, veskEc32Value(c));
    EXPECT_EQ(nullptr, taken[i].counter);
  }
  EXPECT_EQ(int(U - 1), shrinks);
  EXPECT_EQ(U, poolSize());
  EXPECT_EQ(U - 1, veskRequestRingCount(freeRing));
  veskKeyRequest r;
  ASSERT_TRUE(veskRequestRingDequeue(freeRing, &r));
  EXPECT_EQ(0, r.taken);
  EXPECT_EQ(256u, r.cap);
  EXPECT_EQ(nullptr, r.counter);
}

TEST_F(RequestPath, QueueArmsThePendingRecordAndDrawsIds) {
  veskKeyRequest a, b;
  ASSERT_TRUE(veskFreeReqDequeue(freeRing, pool, &a));
  ASSERT_TRUE(veskFreeReqDequeue(freeRing, pool, &b));
  veskSnapshot pa, pb;
  veskSnapshotInit(&pa, a.counter->counter, nullptr);
  veskSnapshotInit(&pb, b.counter->counter, nullptr);
  ASSERT_TRUE(veskKeyRequestEnqueue(usedRing, futures, &a, &pa));
  ASSERT_TRUE(veskKeyRequestEnqueue(usedRing, futures, &b, &pb));
  EXPECT_EQ(1, pa.futureId);
  EXPECT_EQ(2, pb.futureId);
  EXPECT_EQ(a.counter->counter, pa.counter);
  EXPECT_EQ(veskEc32Value(pa.counter), pa.value);

  /* The worker's side: take them in order, return them; each return ends its waiter's wait. */
  for (veskSnapshot *p : {&pa, &pb}) {
    veskKeyRequest got;
    ASSERT_TRUE(veskUsedReqDequeue(usedRing, &got));
    EXPECT_EQ(p->futureId, got.futureId);
    timespec t = {0, 1000000};
    p->timeout = t;
    EXPECT_EQ(VESK_WAIT_TIMEOUT, veskSnapshotWait(p, nullptr));
    ASSERT_TRUE(veskFreeReqEnqueue(freeRing, pool, &got, nullptr));
    EXPECT_EQ(VESK_WAIT_OK, veskSnapshotWait(p, nullptr));
  }
  veskKeyRequest idle = patterned(1);
  veskSnapshot p;
  EXPECT_FALSE(veskKeyRequestEnqueue(usedRing, futures, &idle, &p)) << "a record without a counter";
}

TEST_F(RequestPath, OneCommandAcrossProcesses) {
  /* The child plays the PHP process, the parent the worker. */
  veskFutures *f = futures;
  veskRequestRing *fr = freeRing, *ur = usedRing;
  veskEventCounters *pl = pool;
  auto pids = forkChildren(1, [=](int) {
    veskKeyRequest r;
    if (!veskFreeReqDequeue(fr, pl, &r)) return 1;
    veskSnapshot pending;
    timespec timeout = {5, 0};
    veskSnapshotInit(&pending, r.counter->counter, &timeout);
    if (!veskKeyRequestEnqueue(ur, f, &r, &pending)) return 2;
    if (veskSnapshotWait(&pending, nullptr) != VESK_WAIT_OK) return 3;
    veskFutureMarker *m = veskFuturesGetMarker(f, pending.futureId);
    if (!m || m->type != VESK_REPLY_STRING || m->payload.str.length != 5) return 4;
    if (memcmp(m->payload.str.bytes, "hello", 5) != 0) return 5;
    veskFuturesDelMarker(f, m);
    return 0;
  });
  veskKeyRequest got;
  uint64_t t0 = testMonoNs();
  bool queued = false;
  while (!(queued = veskUsedReqDequeue(usedRing, &got)) && testMonoNs() - t0 < 5000000000ull) usleep(100);
  ASSERT_TRUE(queued);
  veskKeyRequest *copy = (veskKeyRequest *)veskShMalloc(sizeof(veskKeyRequest));
  ASSERT_NE(nullptr, copy);
  *copy = got;
  veskReply *reply = mkStr("hello");
  ASSERT_NE(nullptr, veskFuturesEmplaceReply(futures, copy->futureId, reply));
  freeBuilt(reply);
  ASSERT_TRUE(veskFreeReqReturn(freeRing, pool, copy, nullptr));
  EXPECT_EQ(0, reapChildren(pids));
  EXPECT_EQ(1u, veskFuturesGC(futures));
  EXPECT_EQ(0u, veskFuturesCount(futures));
  EXPECT_EQ(U - 1, veskRequestRingCount(freeRing));
  EXPECT_EQ(U, poolSize());
}

TEST_F(Queues, ReallocStackIsNewestFirst) {
  veskStack stack;
  veskStackInit(&stack);
  veskReallocRequest *g = (veskReallocRequest *)veskShCalloc(3, sizeof(veskReallocRequest));
  ASSERT_NE(nullptr, g);
  for (int i = 0; i < 3; i++) veskReallocPost(&stack, &g[i]);
  for (int i = 2; i >= 0; i--) EXPECT_EQ(&g[i], veskReallocTake(&stack));
  EXPECT_EQ(nullptr, veskReallocTake(&stack));
}

}  // namespace
