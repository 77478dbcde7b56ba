/* The shared-state record and the pointer every process reaches it by. The record lives in the
 * shared heap; the master builds it before forking, so every process sees it at the same address.
 * Layers below the worker reach the parts they need (the worker's identity, the counters, the
 * settings, the clocks) through their own headers in base/, which this one brings along. */
#ifndef VESK_SHARED_H
#define VESK_SHARED_H

#include <ev.h>
#include <pthread.h>
#include <stdint.h>
#include <unistd.h>

#include "cache.h"
#include "clock.h"
#include "fatal.h"
#include "futures.h"
#include "queues.h"
#include "settings.h"
#include "stats.h"
#include "worker_ref.h"

/* The one record every process shares. Written fields say who writes them; everything else is
 * set by module start-up before the worker starts and then only read. Heads that many processes
 * hammer sit on their own cache lines. The worker's identity (veskWorkerRef) heads it. */
struct veskSharedState : veskWorkerRef {
  veskStack reallocRequests; /* growth records: pushed by PHP processes, popped by the worker */
  alignas(64) veskRequestTable requests; /* U - 1 request records and the submission stack */
  alignas(64) veskStack connPending;
  void *connSlots;
  uint64_t connReclaimed; /* connection slots let go of for dead submitters (worker) */
  uint32_t stats[VESK_STAT_SHARED_COUNT]; /* atomic adds from any process */
  uint64_t memoryStats[4];          /* allocated, active, resident, arena; sampled by the cron */
  alignas(64) veskFutures futures;  /* written by the worker only; looked up by any process */
  alignas(64) veskCacheRecord cache;
  ev_io wakeWatcher;
  ev_timer cronTimer;
  int32_t cronHz;   /* any process may store; the worker reads it at every tick */
  uint8_t passKey[16];
  struct veskInvalidationPool *invalidations; /* U queues of invalidations for listening processes */
  /* Up while the worker blocks in the kernel (worker stores). A request pusher writes wakeFd only
   * when it sees it up after its push (veskWakeWorkerIfAsleep); on its own line, as every push
   * reads it. */
  alignas(64) uint32_t workerSleeping;
  /* The worker's own tallies (worker stores, anyone reads): turns that took requests, requests
   * taken, times it blocked, futex wakes it made. */
  uint64_t workerTakes, workerTaken, workerSleeps, workerFutexWakes;
  alignas(64) uint64_t wakeWrites; /* eventfd writes by request pushers (atomic adds) */
  int64_t startedAt; /* wall seconds the worker started at (worker stores, anyone reads) */
  /* Links whose cached keys an operator asked to drop, one bit per link index: any process sets
   * bits (atomic or) and wakes the worker, which takes the whole mask (atomic exchange) at its
   * next wake-up or cron tick and flushes those links' key sets; cacheFlushes counts them. */
  uint64_t flushRequests;
  uint64_t cacheFlushes;
};

/* Worker: flushes the key sets of the links whose bits are set in flushRequests. */
void veskServeFlushRequests(void);

extern veskSharedState *veskSharedData;
/* Raised (atomically) by the worker once its loop, watchers and timer exist. */
extern uint32_t veskBarrier;

inline veskCacheRecord *veskCache() { return &veskSharedData->cache; }

/* After a request push: wakes the worker only if it is (about to be) blocked. Dekker's pair with
 * the worker's sleep: it raises workerSleeping, fences, and looks at the submission stack again
 * before it blocks; the pusher pushed, fences, then looks at the flag, so one of the two sees the
 * other. A pusher that dies between push and look leaves the record to the worker's next wake-up,
 * the cron tick at the latest. */
inline void veskWakeWorkerIfAsleep() {
  __atomic_thread_fence(__ATOMIC_SEQ_CST);
  if (!__atomic_load_n(&veskSharedData->workerSleeping, __ATOMIC_RELAXED)) return;
  __atomic_add_fetch(&veskSharedData->wakeWrites, 1, __ATOMIC_RELAXED);
  veskWakeWorker();
}
inline uint32_t *veskSharedStatPtr() { return veskSharedData->stats; }

/* Points veskSharedData and the shortcuts lower layers read (veskWorker, veskSharedStats) at a
 * shared-state record, or clears them all with null. */
inline void veskSharedAttach(veskSharedState *s) {
  veskSharedData = s;
  veskWorker = s;
  veskSharedStats = s ? s->stats : nullptr;
}

/* Module start-up: heap, shared state, worker; the heap is gone again on any failure. With a null
 * worker the state is built and the worker left for veskSharedStartWorker. */
enum { VESK_START_OK = 0, VESK_START_NO_HEAP = -1, VESK_START_NO_STATE = -2, VESK_START_NO_WORKER = -3 };
int veskSharedCreate(const uint8_t passKey[16], pthread_t *worker);
/* A deferred start, in the process that is to own the worker, before it forks anyone who needs
 * it (the loop's descriptors are inherited). Gated as veskStartWorker says. 0 or -1. */
int veskSharedStartWorker(pthread_t *worker, bool gated);
/* Module shutdown: only the process that runs the worker stops it and unmaps the heap. */
void veskSharedDestroy(pthread_t worker);

#endif
