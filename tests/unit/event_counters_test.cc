/* Event counters and waits: the counting rules (31-bit wrap, bumps before the wait, the waiter's
 * flag bit), wake-ups from another thread and from another process within a bounded time, the
 * futex itself crossing a process boundary, timeouts and the dead-worker exit. */
#include "event_counters.h"

#include <gtest/gtest.h>

#include <thread>

#include "shared_heap_env.h"

namespace {

constexpr uint64_t kMs = 1000000;

class EventCounters : public SharedHeapTest {
 protected:
  uint32_t *word = nullptr;
  void SetUp() override {
    word = (uint32_t *)veskShCalloc(4, sizeof(uint32_t));
    ASSERT_NE(nullptr, word);
  }
};

struct OpsCase {
  const char *name;
  const ck_ec_ops *ops;
};
const OpsCase kOps[] = {{"futex", &veskSigOps}, {"polling", &veskPollOps}};

TEST_F(EventCounters, CountingRules) {
  /* The low 31 bits wrap to 0 and that still counts as a change. */
  *word = 0x7fffffff;
  veskSnapshot s;
  EXPECT_EQ(0x7fffffffu, veskSnapshotInit(&s, word, nullptr));
  EXPECT_EQ(-1, s.futureId);
  veskEc32Inc(word);
  EXPECT_EQ(0u, veskEc32Value(word));
  uint64_t t0 = testMonoNs();
  EXPECT_EQ(VESK_WAIT_OK, veskSnapshotWait(&s, nullptr));

  /* A bump before the wait began returns at once, even without a deadline. */
  veskSnapshotInit(&s, word, nullptr);
  veskEc32Inc(word);
  EXPECT_EQ(VESK_WAIT_OK, veskSnapshotWait(&s, nullptr));
  EXPECT_LT(testMonoNs() - t0, 100 * kMs);

  /* The flag a sleeping waiter sets is not part of the value; the next bump clears it. */
  *word = 5u | 0x80000000u;
  EXPECT_EQ(5u, veskEc32Value(word));
  veskEc32Inc(word);
  EXPECT_EQ(6u, *word);
}

TEST_F(EventCounters, WakesAnotherThreadWithinBoundedTime) {
  for (const OpsCase &c : kOps) {
    veskWaitEnv env = {c.ops, nullptr, nullptr};
    uint32_t v = veskEc32Value(word);
    uint64_t wokeAt = 0;
    int rc = 99;
    std::thread waiter([&] {
      rc = veskEc32Wait(word, v, nullptr, &env);
      wokeAt = testMonoNs();
    });
    /* Long enough for the waiter to be deep in its back-off, asleep. */
    usleep(300000);
    uint64_t bumpedAt = testMonoNs();
    veskEc32Inc(word);
    waiter.join();
    EXPECT_EQ(VESK_WAIT_OK, rc) << c.name;
    EXPECT_LT(wokeAt - bumpedAt, 40 * kMs) << c.name;
  }
}

struct CrossProcess {
  uint32_t counter;
  int32_t rc;
  uint64_t bumpedAt, wokeAt;
};

TEST_F(EventCounters, WakesAnotherProcessWithinBoundedTime) {
  CrossProcess *x = (CrossProcess *)veskShCalloc(1, sizeof(CrossProcess));
  ASSERT_NE(nullptr, x);
  x->rc = 99;
  uint32_t v = veskEc32Value(&x->counter);
  auto pids = forkChildren(1, [x, v](int) {
    timespec timeout = {5, 0};
    x->rc = veskEc32Wait(&x->counter, v, &timeout, nullptr);
    __atomic_store_n(&x->wokeAt, testMonoNs(), __ATOMIC_RELEASE);
    return 0;
  });
  usleep(300000);
  x->bumpedAt = testMonoNs();
  veskEc32Inc(&x->counter);
  ASSERT_EQ(0, reapChildren(pids));
  EXPECT_EQ(VESK_WAIT_OK, x->rc);
  EXPECT_LT(x->wokeAt - x->bumpedAt, 40 * kMs);
}

TEST_F(EventCounters, FutexWakeCrossesProcesses) {
  /* A bare futex sleep with a 3 s deadline ends early only if the other process's wake reaches
   * it: proof that the futex is not process-private. */
  CrossProcess *x = (CrossProcess *)veskShCalloc(1, sizeof(CrossProcess));
  ASSERT_NE(nullptr, x);
  auto pids = forkChildren(1, [x](int) {
    timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += 3;
    uint64_t t0 = testMonoNs();
    while (__atomic_load_n(&x->counter, __ATOMIC_ACQUIRE) == 0 && testMonoNs() - t0 < 2000 * kMs)
      veskFutexWait32(nullptr, &x->counter, 0, &deadline);
    return testMonoNs() - t0 < 1500 * kMs ? 0 : 1;
  });
  usleep(200000);
  __atomic_store_n(&x->counter, 1, __ATOMIC_RELEASE);
  veskWake32(&veskSigOps, &x->counter);
  EXPECT_EQ(0, reapChildren(pids));
}

TEST_F(EventCounters, TimeoutsEndTheWaitOnTime) {
  struct Case {
    const char *name;
    const ck_ec_ops *ops;
    timespec timeout;
  } cases[] = {
      {"futex, 150 ms", &veskSigOps, {0, 150000000}},
      {"polling, 150 ms", &veskPollOps, {0, 150000000}},
      {"futex, 0 s + 350 ms", &veskSigOps, {0, 350000000}},
  };
  for (const Case &c : cases) {
    veskWaitEnv env = {c.ops, nullptr, nullptr};
    veskSnapshot s;
    veskSnapshotInit(&s, word, &c.timeout);
    uint64_t t0 = testMonoNs();
    EXPECT_EQ(VESK_WAIT_TIMEOUT, veskSnapshotWait(&s, &env)) << c.name;
    uint64_t took = testMonoNs() - t0;
    uint64_t want = (uint64_t)c.timeout.tv_nsec;
    EXPECT_GE(took, want) << c.name;
    EXPECT_LT(took, want + 150 * kMs) << c.name;
  }
  /* The client's read timeout comes as seconds and microseconds. */
  veskSnapshot s;
  veskSnapshotInit(&s, word, nullptr);
  uint64_t t0 = testMonoNs();
  EXPECT_EQ(VESK_WAIT_TIMEOUT, veskObjectWait(&s, 0, 120000, nullptr));
  EXPECT_GE(testMonoNs() - t0, 120 * kMs);
}

struct AliveFor {
  uint64_t until;
  int calls;
};
bool aliveUntil(void *arg) {
  AliveFor *a = (AliveFor *)arg;
  a->calls++;
  return testMonoNs() < a->until;
}

TEST_F(EventCounters, DeadWorkerEndsAWaitWithoutDeadline) {
  for (const OpsCase &c : kOps) {
    AliveFor alive = {testMonoNs() + 200 * kMs, 0};
    veskWaitEnv env = {c.ops, aliveUntil, &alive};
    veskSnapshot s;
    veskSnapshotInit(&s, word, nullptr);
    uint64_t t0 = testMonoNs();
    EXPECT_EQ(VESK_WAIT_DEAD, veskSnapshotWait(&s, &env)) << c.name;
    uint64_t took = testMonoNs() - t0;
    EXPECT_GE(took, 200 * kMs) << c.name;
    EXPECT_LT(took, 200 * kMs + VESK_WAIT_SLICE_NS + 50 * kMs) << c.name;
  }
}

TEST_F(EventCounters, ZeroTimeoutNeverTimesOut) {
  veskSnapshot s;
  timespec zero = {0, 0};
  veskSnapshotInit(&s, word, &zero);
  std::thread bumper([this] {
    usleep(400000);
    veskEc32Inc(word);
  });
  EXPECT_EQ(VESK_WAIT_OK, veskSnapshotWait(&s, nullptr));
  bumper.join();
}

}  // namespace
