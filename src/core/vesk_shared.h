/* The shared-state record and the process-local statics every unit reads: the clamped settings,
 * the pointer to the shared state, the clocks and the role test. The record lives in the shared
 * heap; the master builds it before forking, so every process sees it at the same address. */
#ifndef VESK_SHARED_H
#define VESK_SHARED_H

#include <ev.h>
#include <pthread.h>
#include <stdint.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include "cache.h"
#include "futures.h"
#include "queues.h"

/* Counters of stats: requests, hits, misses, empty, oom, errors (the first VESK_STAT_COUNT,
 * which PHP processes also count locally); then two only the worker counts: replies not cached
 * because the cache was at its share, and entries evicted. */
enum {
  VESK_STAT_REQUESTS,
  VESK_STAT_HITS,
  VESK_STAT_MISSES,
  VESK_STAT_EMPTY,
  VESK_STAT_OOM,
  VESK_STAT_ERRORS,
  VESK_STAT_COUNT,
  VESK_STAT_CACHE_FULL = VESK_STAT_COUNT,
  VESK_STAT_EVICTED,
  VESK_STAT_SHARED_COUNT
};


/* Clamped settings, read once by module start-up in the master and inherited by fork. */
struct veskConfig {
  int32_t initialCommandArgs;
  int32_t cronHz;
  int64_t initialCommandSize;
  int64_t maxConcurrentRequests;
  int64_t maxMemory;
  int32_t maxMemoryPct;
  int32_t evictionPolicy; /* 0 noeviction, 1 lru, 2 random */
  int64_t evictionSampleKeys;
  int64_t requestQueueSize; /* U: a power of two */
  int64_t connectionQueueSize;
};
extern veskConfig veskCfgVals;

/* The one record every process shares. Written fields say who writes them; everything else is
 * set by module start-up before the worker starts and then only read. Heads that many processes
 * hammer sit on their own cache lines. */
struct veskSharedState {
  veskStack reallocRequests; /* growth records: pushed by PHP processes, popped by the worker */
  alignas(64) veskRequestTable requests; /* U - 1 request records and the submission stack */
  alignas(64) veskStack connPending;
  void *connSlots;
  uint64_t connReclaimed; /* connection slots let go of for dead submitters (worker) */
  uint32_t stats[VESK_STAT_SHARED_COUNT]; /* atomic adds from any process */
  uint64_t memoryStats[4];          /* allocated, active, resident, arena; sampled by the cron */
  alignas(64) veskFutures futures;  /* written by the worker only; looked up by any process */
  pthread_t workerThread;           /* written by the worker at its start */
  int32_t workerPid;                /* written by the worker at its start */
  alignas(64) veskCacheRecord cache;
  struct ev_loop *loop; /* published by the worker before it raises the start-up barrier */
  double lastActivity;  /* worker only */
  /* Any process wakes the worker by writing to wakeFd, an eventfd made before the first fork:
   * one system call, nothing shared is left half-set by a process that dies around it. The
   * worker then serves requests, connection requests and growth records alike. */
  int32_t wakeFd;
  ev_io wakeWatcher;
  ev_timer cronTimer;
  int32_t shutdown; /* atomic increment by module shutdown; plain loads by the worker */
  int32_t cronHz;   /* any process may store; the worker reads it at every tick */
  uint8_t passKey[16];
  struct veskInvalidationPool *invalidations; /* U queues of invalidations for listening processes */
};

extern veskSharedState *veskSharedData;
/* Raised (atomically) by the worker once its loop, watchers and timer exist. */
extern uint32_t veskBarrier;

inline veskCacheRecord *veskCache() { return &veskSharedData->cache; }

/* Wakes the worker from any process or thread. */
inline void veskWakeWorker() {
  uint64_t one = 1;
  ssize_t n = write(veskSharedData->wakeFd, &one, sizeof one);
  (void)n; /* a full counter (EAGAIN) already means "wake up" */
}
inline uint32_t *veskSharedStatPtr() { return veskSharedData->stats; }
/* Adds to a shared counter; nothing without shared state (engine-free tests). */
inline void veskCountShared(int which, uint32_t n = 1) {
  if (veskSharedData && n) __atomic_add_fetch(&veskSharedData->stats[which], n, __ATOMIC_RELAXED);
}

/* Wall clocks. */
inline uint64_t veskUsTime() {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  return (uint64_t)tv.tv_sec * 1000000u + (uint64_t)tv.tv_usec;
}
inline uint64_t veskMsec() { return veskUsTime() / 1000; }
inline uint32_t veskMsTime() {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  return (uint32_t)((uint64_t)tv.tv_sec * 1000u + (uint64_t)tv.tv_usec / 1000u);
}
inline int64_t veskTime() { return (int64_t)time(nullptr); }
/* The LRU clock: seconds that wrap every 2^32 ms. Every cache hit reads it, so it comes from the
 * coarse clock (a few ms behind at most, a sixth of gettimeofday's cost): stamps are whole seconds. */
inline uint32_t veskLruTime() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME_COARSE, &ts);
  return (uint32_t)((uint64_t)ts.tv_sec * 1000u + (uint64_t)ts.tv_nsec / 1000000u) / 1000u;
}
/* Monotonic microseconds, for deadlines. */
inline uint64_t veskMonoUs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (uint64_t)ts.tv_sec * 1000000u + (uint64_t)ts.tv_nsec / 1000u;
}

/* True only on the cache worker thread of the process that runs it. */
inline bool veskIsServer() {
  return veskSharedData && veskSharedData->workerPid == (int32_t)getpid() &&
         pthread_equal(pthread_self(), veskSharedData->workerThread);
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
