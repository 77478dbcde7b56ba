/* Event counters on ck_ec32 with our own operations tables: a futex that works across processes
 * (the words live in a MAP_SHARED mapping, so the futex must not be process-private), the polling
 * sleep as its fallback, and a predicate that caps every sleep at one slice and asks the caller
 * whether the worker still lives. */
#include "event_counters.h"

/* ck's headers carry no C++ linkage guards. */
extern "C" {
#include <ck_ec.h>
}
#include <errno.h>
#include <limits.h>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>


namespace {
constexpr long kNsPerSec = 1000000000L;
/* The polling sleep starts at 512 ns and doubles while below this, so it settles at 4,194,304 ns. */
constexpr long kPollFirstNs = 512;
constexpr long kPollCapNs = 4194303;

/* Cleared the first time the kernel says it has no futex; every later wait polls. */
bool futexUsable = true;

const ck_ec_mode kIncMode = {&veskSigOps, true};
const ck_ec_mode kSharedIncMode = {&veskSigOps, false};

ck_ec32 *asEc(uint32_t *counter) { return reinterpret_cast<ck_ec32 *>(counter); }

/* a + b, normalised (either may carry a negative or oversized nanosecond part). */
timespec addTs(timespec a, timespec b) {
  long long ns = (long long)a.tv_nsec + b.tv_nsec;
  timespec t = {a.tv_sec + b.tv_sec + (time_t)(ns / kNsPerSec), (long)(ns % kNsPerSec)};
  if (t.tv_nsec < 0) {
    t.tv_sec--;
    t.tv_nsec += kNsPerSec;
  }
  return t;
}

bool later(const timespec &a, const timespec &b) {
  return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
}

/* Runs before every sleep of the slow wait: a dead worker ends the wait, and no single sleep may
 * outlast a slice, which also bounds the damage of a wake-up lost to a racing flag update. */
int slicePred(const ck_ec_wait_state *state, timespec *deadline) {
  const veskWaitEnv *env = (const veskWaitEnv *)state->data;
  if (env && env->workerAlive && !env->workerAlive(env->arg)) return VESK_WAIT_DEAD;
  timespec cap = addTs(state->now, timespec{0, VESK_WAIT_SLICE_NS});
  if (later(*deadline, cap)) *deadline = cap;
  return 0;
}

int waitUntil(uint32_t *counter, uint32_t value, const timespec *timeout, const veskWaitEnv *env) {
  if (veskEc32Value(counter) != value) return VESK_WAIT_OK;
  const ck_ec_ops *ops = env && env->ops ? env->ops : &veskSigOps;
  ck_ec_mode mode = {ops, true};
  timespec deadline;
  const timespec *dl = nullptr;
  if (timeout && (timeout->tv_sec || timeout->tv_nsec)) {
    timespec now;
    if (veskGettime(ops, &now) != 0) return VESK_WAIT_TIMEOUT;
    deadline = addTs(now, *timeout);
    dl = &deadline;
  }
  int rc = ck_ec32_wait_pred(asEc(counter), &mode, value, slicePred, (void *)env, dl);
  return rc == 0 ? VESK_WAIT_OK : rc == VESK_WAIT_DEAD ? VESK_WAIT_DEAD : VESK_WAIT_TIMEOUT;
}
}  // namespace

/* A waiter spins about a quarter of a millisecond (10,000 pauses of ~27 ns here) before it sets
 * the sleep flag: a reply through the worker usually lands within that, so neither side pays a
 * futex system call and the waiter is not descheduled (one process's SET went from 1.4x to 0.9x
 * phpredis's time, sixteen processes' SETs through the worker from 77k/s to 150k/s). */
const ck_ec_ops veskSigOps = {veskGettime, veskFutexWait32, nullptr, veskWake32, nullptr, 10000, 50000, 2, 0};
const ck_ec_ops veskPollOps = {veskGettime, veskWait32, nullptr, veskWake32, nullptr, 0, 50000, 2, 0};

int veskGettime(const ck_ec_ops *, timespec *out) { return clock_gettime(CLOCK_MONOTONIC, out); }

void veskWait32(const ck_ec_wait_state *, const uint32_t *addr, uint32_t expected, const timespec *deadline) {
  if (__atomic_load_n(addr, __ATOMIC_ACQUIRE) != expected) return;
  long step = kPollFirstNs;
  for (;;) {
    timespec sleep = {0, step};
    if (deadline) {
      timespec now;
      clock_gettime(CLOCK_MONOTONIC, &now);
      /* Time left as one quantity; anything beyond a second is simply "more than a step". */
      long long left = (long long)(deadline->tv_sec - now.tv_sec) * kNsPerSec + (deadline->tv_nsec - now.tv_nsec);
      if (deadline->tv_sec - now.tv_sec > 1000) left = kNsPerSec;
      if (left <= 0) return;
      if (left < step) sleep.tv_nsec = (long)left;
    }
    if (nanosleep(&sleep, nullptr) != 0) return;
    if (step < kPollCapNs) step *= 2;
    if (__atomic_load_n(addr, __ATOMIC_ACQUIRE) != expected) return;
  }
}

void veskFutexWait32(const ck_ec_wait_state *state, const uint32_t *addr, uint32_t expected,
                     const timespec *deadline) {
  if (__atomic_load_n(addr, __ATOMIC_ACQUIRE) != expected) return;
  if (!__atomic_load_n(&futexUsable, __ATOMIC_RELAXED)) {
    veskWait32(state, addr, expected, deadline);
    return;
  }
  int saved = errno;
  /* WAIT_BITSET takes an absolute CLOCK_MONOTONIC deadline, the clock veskGettime reads. */
  long rc = syscall(SYS_futex, const_cast<uint32_t *>(addr), FUTEX_WAIT_BITSET, expected, deadline, nullptr,
                    FUTEX_BITSET_MATCH_ANY);
  if (rc == -1 && (errno == ENOSYS || errno == EINVAL)) {
    if (errno == ENOSYS) __atomic_store_n(&futexUsable, false, __ATOMIC_RELAXED);
    veskWait32(state, addr, expected, deadline);
  }
  errno = saved;
}

uint64_t veskFutexWakes;

void veskWake32(const ck_ec_ops *, const uint32_t *addr) {
  int saved = errno;
  __atomic_add_fetch(&veskFutexWakes, 1, __ATOMIC_RELAXED);
  syscall(SYS_futex, const_cast<uint32_t *>(addr), FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
  errno = saved;
}

uint32_t veskEc32Value(const uint32_t *counter) {
  return __atomic_load_n(counter, __ATOMIC_ACQUIRE) & 0x7fffffffu;
}

void veskEc32Inc(uint32_t *counter) { ck_ec32_inc(asEc(counter), &kIncMode); }

void veskEc32IncShared(uint32_t *counter) { ck_ec32_inc(asEc(counter), &kSharedIncMode); }

int veskEc32Wait(uint32_t *counter, uint32_t value, const timespec *timeout, const veskWaitEnv *env) {
  return waitUntil(counter, value, timeout, env);
}

uint32_t veskSnapshotInit(veskSnapshot *s, uint32_t *counter, const timespec *timeout) {
  s->timeout = timeout ? *timeout : timespec{0, 0};
  s->futureId = -1;
  s->counter = counter;
  s->value = veskEc32Value(counter);
  return s->value;
}

int veskSnapshotWait(const veskSnapshot *s, const veskWaitEnv *env) {
  return waitUntil(s->counter, s->value, &s->timeout, env);
}

int veskObjectWait(const veskSnapshot *s, int64_t timeoutSec, int64_t timeoutUsec, const veskWaitEnv *env) {
  timespec t = {(time_t)(timeoutSec + timeoutUsec / 1000000), (long)(timeoutUsec % 1000000) * 1000};
  return waitUntil(s->counter, s->value, &t, env);
}
