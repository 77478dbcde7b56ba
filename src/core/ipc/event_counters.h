/* Event counters and waits: the 32-bit words through which the cache worker tells a PHP process
 * (or a thread) that its request, growth record or connection request is done, and the bounded
 * waits on them. Counters follow ck_ec32's rules (bits 0-30
 * count, bit 31 says "someone may sleep"); waiters sleep on a shared futex and fall back to a
 * polling sleep where the futex is unavailable. A wait never hangs on a dead worker: it asks the
 * caller's liveness check between sleeps of at most VESK_WAIT_SLICE_NS. */
#ifndef VESK_EVENT_COUNTERS_H
#define VESK_EVENT_COUNTERS_H

#include <stddef.h>
#include <stdint.h>
#include <time.h>


struct ck_ec_ops;
struct ck_ec_wait_state;

/* Wait results. */
#define VESK_WAIT_OK 0        /* the counter moved (also before the wait began) */
#define VESK_WAIT_TIMEOUT -1  /* the deadline passed */
#define VESK_WAIT_DEAD -2     /* the liveness check reported the worker gone */

/* Longest single sleep of a wait, so that a lost wake-up or a dead worker costs at most this. */
#define VESK_WAIT_SLICE_NS 50000000L

/* How a process waits. Any field may be null: ops defaults to veskSigOps, a missing liveness
 * check means the worker is taken to be alive. */
struct veskWaitEnv {
  const ck_ec_ops *ops;
  bool (*workerAlive)(void *arg);
  void *arg;
};

/* Futex wait (polling where futexes are missing) and futex wake. All counters are incremented
 * through this table, whatever table their waiters use. */
extern const ck_ec_ops veskSigOps;
/* Futex wakes this process made (a waiter had set the sleep flag). */
extern uint64_t veskFutexWakes;
/* Polling wait with a growing sleep (512 ns doubling to ~4.2 ms); futex wake. */
extern const ck_ec_ops veskPollOps;

int veskGettime(const ck_ec_ops *ops, struct timespec *out);
/* Polling wait on addr while it equals expected, until the partial deadline (null: none). */
void veskWait32(const ck_ec_wait_state *state, const uint32_t *addr, uint32_t expected, const struct timespec *deadline);
/* FUTEX_WAIT_BITSET on the shared word (absolute monotonic deadline, not process-private). */
void veskFutexWait32(const ck_ec_wait_state *state, const uint32_t *addr, uint32_t expected,
                     const struct timespec *deadline);
/* FUTEX_WAKE of every waiter, in any process. */
void veskWake32(const ck_ec_ops *ops, const uint32_t *addr);

/* The low 31 bits, with acquire ordering. */
uint32_t veskEc32Value(const uint32_t *counter);
/* Single-producer increment (only the counter's current owner increments), waking sleepers when
 * bit 31 was set. Release ordering: everything written before is visible to a woken waiter. */
void veskEc32Inc(uint32_t *counter);
/* The same for a counter that several parties increment (an atomic add). */
void veskEc32IncShared(uint32_t *counter);
/* Waits until the low 31 bits differ from value. A null or zero timeout means no deadline.
 * VESK_WAIT_OK, VESK_WAIT_TIMEOUT or VESK_WAIT_DEAD. */
int veskEc32Wait(uint32_t *counter, uint32_t value, const struct timespec *timeout, const veskWaitEnv *env);

/* A wait record armed before the event is requested. A caller's per-call record (the PHP side's
 * veskPending) embeds it first and adds its own fields after. */
struct veskSnapshot {
  struct timespec timeout; /* relative; zero means no deadline */
  int64_t futureId;        /* -1 for a connection request */
  uint32_t value;          /* low 31 bits of the counter when armed */
  uint32_t *counter;
};

/* Copies the timeout (zero when null), sets futureId to -1, arms value; returns value. */
uint32_t veskSnapshotInit(veskSnapshot *s, uint32_t *counter, const struct timespec *timeout);
/* Waits on the snapshot with its own timeout. */
int veskSnapshotWait(const veskSnapshot *s, const veskWaitEnv *env);
/* Waits on a command in flight with the client's read timeout (seconds and microseconds; both
 * zero means no deadline) in place of the snapshot's own. */
int veskObjectWait(const veskSnapshot *s, int64_t timeoutSec, int64_t timeoutUsec, const veskWaitEnv *env);

#endif
