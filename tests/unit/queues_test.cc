/* The request table: a record is never held by two claimers at once, pushed records come out in
 * push order, a claim that finds none free waits (bounded) for one, and the records of processes
 * SIGKILLed at any point of a claim, a push or in between are all given back by the reclaim pass
 * while records of live holders and records in flight are left alone. */
#include "queues.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>
#include <sys/wait.h>

#include <atomic>
#include <set>
#include <thread>

#include "futures.h"
#include "owner.h"
#include "reply_builders.h"
#include "shared_heap_env.h"

namespace {

constexpr uint32_t kRecords = 63;

/* Shared by the processes of a test: the table, the futures it draws ids from, and counters. */
struct Path {
  veskRequestTable table;
  veskFutures futures;
  uint32_t faults;
  uint64_t rounds;
  uint32_t holders[kRecords]; /* pid holding each record, 0 when none: two holders is a fault */
};

class Requests : public SharedHeapTest {
 protected:
  Path *p = nullptr;
  veskRequestTable *table = nullptr;
  uint64_t bytesBefore = 0;
  void SetUp() override {
    bytesBefore = heapAllocatedBytes();
    p = (Path *)veskShCalloc(1, sizeof(Path));
    ASSERT_NE(nullptr, p);
    table = &p->table;
    ASSERT_EQ(0, veskRequestTableInit(table, kRecords, nullptr));
    ASSERT_EQ(0, veskFuturesInit(&p->futures, 64));
  }
  void TearDown() override {
    if (p) {
      veskFuturesFree(&p->futures);
      veskRequestTableFree(table);
      veskShFree(p);
      EXPECT_EQ(bytesBefore, heapAllocatedBytes()) << "the table leaked";
    }
    SharedHeapTest::TearDown();
  }
  veskRequestCounts counts() {
    veskRequestCounts c;
    veskRequestTableCounts(table, &c);
    return c;
  }
  /* The worker's pass, twice: a hold is judged only once it has lasted across two. */
  uint32_t reclaim() { return veskRequestReclaim(table, nullptr) + veskRequestReclaim(table, nullptr); }
};

uint32_t indexOf(veskRequestTable *t, veskKeyRequest *r) { return (uint32_t)(veskRequestSlotOf(r) - t->slots); }

TEST_F(Requests, ClaimsAreExclusiveAndPushOrderIsKept) {
  std::set<veskKeyRequest *> held;
  uint64_t me = veskOwnerSelf();
  for (uint32_t i = 0; i < kRecords; i++) {
    veskKeyRequest *r = veskRequestClaim(table, me);
    ASSERT_NE(nullptr, r);
    EXPECT_TRUE(held.insert(r).second) << "record handed out twice";
    EXPECT_EQ(me, veskRequestSlotOf(r)->owner);
  }
  EXPECT_EQ(nullptr, veskRequestClaim(table, me));
  EXPECT_EQ(kRecords, counts().held);

  std::vector<veskKeyRequest *> order(held.begin(), held.end());
  std::vector<veskSnapshot> pending(order.size());
  for (size_t i = 0; i < order.size(); i++) veskRequestPush(table, &p->futures, order[i], &pending[i]);
  EXPECT_EQ(kRecords, counts().submitted);
  size_t i = 0;
  veskRequestSlot *next;
  for (veskRequestSlot *s = veskRequestTakeAll(table); s; s = next, i++) {
    next = s->next;
    ASSERT_LT(i, order.size());
    EXPECT_EQ(order[i], &s->request) << "taken out of push order";
    EXPECT_EQ(pending[i].futureId, s->request.futureId);
    EXPECT_EQ(VESK_REQ_WORKER, s->state);
  }
  EXPECT_EQ(order.size(), i);
  EXPECT_EQ(nullptr, veskRequestTakeAll(table));
  EXPECT_EQ(0u, reclaim()) << "records in flight are the worker's";
  for (size_t k = 0; k < order.size(); k++) {
    veskRequestFree(table, order[k], nullptr);
    EXPECT_EQ(VESK_WAIT_OK, veskSnapshotWait(&pending[k], nullptr)) << "the free ends the waiter's wait";
  }
  EXPECT_EQ(kRecords, counts().free);
}

TEST_F(Requests, AClaimWaitsForAFreeRecordWithinItsTimeout) {
  uint64_t me = veskOwnerSelf();
  std::vector<veskKeyRequest *> all;
  while (veskKeyRequest *r = veskRequestClaim(table, me)) all.push_back(r);
  ASSERT_EQ(kRecords, all.size());

  timespec shortWait = {0, 50000000};
  uint64_t t0 = testMonoNs();
  EXPECT_EQ(nullptr, veskRequestClaimWait(table, me, &shortWait, nullptr));
  uint64_t waited = testMonoNs() - t0;
  EXPECT_GE(waited, 45000000u);
  EXPECT_LT(waited, 2000000000u);
  EXPECT_EQ(1u, table->exhausted);

  /* Another process frees one while we wait. */
  veskRequestTable *t = table;
  veskKeyRequest *lent = all.back();
  auto pids = forkChildren(1, [t, lent](int) {
    usleep(100000);
    veskRequestFree(t, lent, nullptr);
    return 0;
  });
  timespec longWait = {10, 0};
  t0 = testMonoNs();
  veskKeyRequest *got = veskRequestClaimWait(table, me, &longWait, nullptr);
  EXPECT_EQ(lent, got);
  EXPECT_LT(testMonoNs() - t0, 5000000000u);
  EXPECT_EQ(0, reapChildren(pids));
  for (veskKeyRequest *r : all) veskRequestFree(table, r, nullptr);
}

/* A child's life on the table: claim, mark itself the holder, maybe push (a stand-in worker takes
 * and frees), else free it itself. Any instruction may be its last. */
int churn(Path *p, int seed) {
  uint64_t me = veskOwnerSelf();
  pid_t pid = getpid();
  unsigned s = (unsigned)seed * 2654435761u + 1;
  for (;;) {
    s = s * 1103515245u + 12345u;
    veskKeyRequest *r = veskRequestClaim(&p->table, me);
    if (!r) continue;
    uint32_t k = indexOf(&p->table, r);
    uint32_t none = 0;
    if (!__atomic_compare_exchange_n(&p->holders[k], &none, (uint32_t)pid, false, __ATOMIC_ACQ_REL, __ATOMIC_RELAXED))
      __atomic_fetch_add(&p->faults, 1, __ATOMIC_RELAXED);
    /* Formatting takes a while: long enough for kills to land while the record is held. */
    for (unsigned spin = (s >> 20) % 4096; spin; spin--) __atomic_signal_fence(__ATOMIC_SEQ_CST);
    __atomic_store_n(&p->holders[k], 0u, __ATOMIC_RELEASE);
    __atomic_fetch_add(&p->rounds, 1, __ATOMIC_RELAXED);
    if ((s >> 16) & 1) {
      veskSnapshot pending;
      veskRequestPush(&p->table, &p->futures, r, &pending);
    } else {
      veskRequestFree(&p->table, r, nullptr);
    }
  }
}

TEST_F(Requests, RecordsOfKilledProcessesComeBack) {
  /* The parent plays the worker: it takes and frees what is pushed while children churn and are
   * killed at random moments, a few hundred times. */
  Path *path = p;
  int kills = 0;
  std::vector<pid_t> live = forkChildren(6, [path](int i) { return churn(path, i); });
  unsigned s = 12345;
  uint64_t deadline = testMonoNs() + 20000000000ull;
  while (kills < 300 && testMonoNs() < deadline) {
    s = s * 1103515245u + 12345u;
    uint64_t until = testMonoNs() + 200000 + (s >> 16) % 2000000;
    while (testMonoNs() < until) {
      veskRequestSlot *next;
      for (veskRequestSlot *slot = veskRequestTakeAll(table); slot; slot = next) {
        next = slot->next;
        veskRequestFree(table, &slot->request, nullptr);
      }
      veskRequestReclaim(table, nullptr);
    }
    size_t victim = (s >> 8) % live.size();
    kill(live[victim], SIGKILL);
    waitpid(live[victim], nullptr, 0);
    /* It may have died between marking itself a holder and clearing the mark. */
    for (uint32_t k = 0; k < kRecords; k++) {
      uint32_t dead = (uint32_t)live[victim];
      __atomic_compare_exchange_n(&p->holders[k], &dead, 0u, false, __ATOMIC_ACQ_REL, __ATOMIC_RELAXED);
    }
    kills++;
    int seed = 100 + kills;
    live[victim] = forkChildren(1, [path, seed](int) { return churn(path, seed); })[0];
  }
  for (pid_t pid : live) kill(pid, SIGKILL);
  for (pid_t pid : live) waitpid(pid, nullptr, 0);
  EXPECT_EQ(300, kills);
  EXPECT_EQ(0u, p->faults) << "a record was held twice";
  EXPECT_GT(p->rounds, 10000u);

  /* Everyone is dead: whatever was pushed is taken, and the rest is reclaimed. */
  veskRequestSlot *next;
  for (veskRequestSlot *slot = veskRequestTakeAll(table); slot; slot = next) {
    next = slot->next;
    veskRequestFree(table, &slot->request, nullptr);
  }
  reclaim();
  veskRequestCounts c = counts();
  EXPECT_EQ(kRecords, c.free) << c.held << " held, " << c.submitted << " submitted, " << c.worker << " in flight";
  EXPECT_GT(table->reclaimed, 0u);
}

TEST_F(Requests, OnlyDeadOwnersLoseTheirRecords) {
  uint64_t me = veskOwnerSelf();
  veskKeyRequest *mine = veskRequestClaim(table, me);
  ASSERT_NE(nullptr, mine);
  /* A child claims two and parks; it is alive, so nothing is taken from it. */
  Path *path = p;
  int ready[2];
  ASSERT_EQ(0, pipe(ready));
  auto pids = forkChildren(1, [path, &ready](int) {
    uint64_t owner = veskOwnerSelf();
    veskKeyRequest *a = veskRequestClaim(&path->table, owner);
    veskKeyRequest *b = veskRequestClaim(&path->table, owner);
    veskSnapshot pending;
    if (b) veskRequestPush(&path->table, &path->futures, b, &pending);
    if (write(ready[1], a && b ? "y" : "n", 1) != 1) return 1;
    pause();
    return 0;
  });
  char c = 0;
  ASSERT_EQ(1, read(ready[0], &c, 1));
  ASSERT_EQ('y', c);
  EXPECT_EQ(0u, reclaim());
  EXPECT_EQ(3u, counts().held + counts().submitted);

  kill(pids[0], SIGKILL);
  waitpid(pids[0], nullptr, 0);
  /* Its pushed record is taken before the pass, as the cron does; only the held one is left. */
  veskRequestSlot *pushed = veskRequestTakeAll(table);
  ASSERT_NE(nullptr, pushed);
  EXPECT_EQ(nullptr, pushed->next);
  EXPECT_EQ(1u, reclaim());
  EXPECT_EQ(me, veskRequestSlotOf(mine)->owner) << "a live owner keeps its record";
  veskRequestFree(table, &pushed->request, nullptr);
  veskRequestFree(table, mine, nullptr);
  EXPECT_EQ(kRecords, counts().free);
  close(ready[0]);
  close(ready[1]);
}

TEST_F(Requests, ReallocStackIsNewestFirst) {
  veskStack stack;
  veskStackInit(&stack);
  veskReallocRequest *g = (veskReallocRequest *)veskShCalloc(3, sizeof(veskReallocRequest));
  ASSERT_NE(nullptr, g);
  for (int i = 0; i < 3; i++) veskReallocPost(&stack, &g[i]);
  for (int i = 2; i >= 0; i--) EXPECT_EQ(&g[i], veskReallocTake(&stack));
  EXPECT_EQ(nullptr, veskReallocTake(&stack));
  veskShFree(g);
}

}  // namespace

namespace {

/* What a pusher wrote for a record before pushing it: the batch it belongs to (0: a single) and
 * its place in that batch. */
struct Tag {
  uint32_t batch, place;
};

}  // namespace

TEST_F(Requests, ABatchIsTakenAsOneRunAmongConcurrentPushers) {
  constexpr uint32_t kBatch = 5, kRounds = 3000;
  Tag tags[kRecords] = {};
  std::atomic<uint32_t> nextBatch{1};
  std::atomic<bool> stop{false};
  uint64_t me = veskOwnerSelf();
  auto pusher = [&](bool batches) {
    for (uint32_t round = 0; round < kRounds; round++) {
      veskKeyRequest *rs[kBatch];
      veskSnapshot snaps[kBatch];
      veskSnapshot *sp[kBatch];
      uint32_t n = batches ? kBatch : 1, got = 0;
      while (got < n) {
        if (veskKeyRequest *r = veskRequestClaim(table, me)) rs[got++] = r;
        else std::this_thread::yield();
      }
      uint32_t id = batches ? nextBatch.fetch_add(1) : 0;
      for (uint32_t i = 0; i < n; i++) {
        tags[indexOf(table, rs[i])] = Tag{id, i};
        sp[i] = &snaps[i];
      }
      if (batches) veskRequestPushBatch(table, &p->futures, rs, sp, n);
      else veskRequestPush(table, &p->futures, rs[0], &snaps[0]);
    }
  };
  uint32_t faults = 0, batchesSeen = 0;
  std::thread worker([&] {
    /* A batch may only be cut by the end of one take when the whole batch is in it: so every
     * batch begins at place 0 and runs through its places without anything in between. */
    while (!stop.load() || table->submitted) {
      uint32_t expectBatch = 0, expectPlace = 0;
      veskRequestSlot *next;
      for (veskRequestSlot *s = veskRequestTakeAll(table); s; s = next) {
        next = s->next;
        Tag t = tags[indexOf(table, &s->request)];
        if (expectBatch) {
          faults += t.batch != expectBatch || t.place != expectPlace;
        } else if (t.batch) {
          faults += t.place != 0;
          batchesSeen++;
        }
        if (t.batch && t.place + 1 < kBatch) {
          expectBatch = t.batch;
          expectPlace = t.place + 1;
        } else {
          expectBatch = 0;
        }
        veskRequestFree(table, &s->request, nullptr);
      }
      faults += expectBatch != 0; /* a batch cut in two */
    }
  });
  std::thread a(pusher, true), b(pusher, true), c(pusher, false), d(pusher, false);
  a.join();
  b.join();
  c.join();
  d.join();
  stop = true;
  worker.join();
  EXPECT_EQ(0u, faults) << "another push fell inside a batch, or a batch came out of order";
  EXPECT_EQ(2 * kRounds, batchesSeen);
  EXPECT_EQ(kRecords, counts().free);
}
