/* Cache worker event loop. For a moment after it last served anything the loop polls without
 * sleeping, taking pushed requests between polls; after that it blocks in the kernel until a
 * watcher fires. Callbacks never run concurrently, so nothing the worker owns needs a lock against
 * itself. */
#include "worker.h"

#include <errno.h>
#include <immintrin.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include "cluster_map.h"
#include "coalesce.h"
#include "conn_requests.h"
#include "event_counters.h"
#include "eviction.h"
#include "execute.h"
#include "fatal.h"
#include "invalidation.h"
#include "links.h"
#include "log.h"
#include "shared_heap.h"
#include "vesk_shared.h"

uint32_t veskBarrier;
int veskWorkerLogLevel = VESK_LOG_NOTICE;
/* How long the loop keeps polling after it last served something. Short on purpose: a thread that
 * spins long is descheduled for milliseconds on many virtual machines, which costs more latency
 * than a wake-up through the kernel; 1 ms still covers the gap between one reply and the next
 * request of a process that works in a loop. */
constexpr double kBusyWindowSec = 0.001;
/* Process-local: closed while a start from inside a fork's prepare step is under way (see
 * veskStartWorker); the worker sits behind it, touching nothing, until the fork is over. */
static uint32_t veskWorkerGate = 1;

void *veskEvRealloc(void *ptr, long size) {
  if (size < 0) {
    veskFatal("%s: negative allocation size %ld", __func__, size);
  }
  if (size == 0) {
    veskShFree(ptr);
    return nullptr;
  }
  return veskShRealloc(ptr, (size_t)size);
}

void veskCheckShutdown(struct ev_loop *loop) {
  veskSharedState *s = veskSharedData;
  if (!__atomic_load_n(&s->shutdown, __ATOMIC_ACQUIRE)) return;
  ev_io_stop(loop, &s->wakeWatcher);
  ev_break(loop, EVBREAK_ALL);
}

void veskServeFlushRequests(void) {
  veskSharedState *s = veskSharedData;
  if (!__atomic_load_n(&s->flushRequests, __ATOMIC_RELAXED)) return;
  uint64_t mask = __atomic_exchange_n(&s->flushRequests, 0, __ATOMIC_ACQ_REL);
  for (uint32_t i = 0; i < VESK_MAX_LINKS; i++) {
    if (!(mask >> i & 1)) continue;
    veskCacheFlush(&s->cache, i);
    __atomic_add_fetch(&s->cacheFlushes, 1, __ATOMIC_RELAXED);
  }
}

void veskWakeCb(struct ev_loop *loop, ev_io *w, int) {
  veskSharedState *s = veskSharedData;
  uint64_t n;
  /* One read empties the eventfd; wake-ups that land after it fire the watcher again. */
  if (read(w->fd, &n, sizeof n) < 0 && errno != EAGAIN) __atomic_add_fetch(&s->stats[VESK_STAT_ERRORS], 1, __ATOMIC_RELAXED);
  veskExecuteReallocs(loop);
  veskConnRequestsServe(loop);
  veskExecuteRequests(loop);
  veskServeFlushRequests();
  s->lastActivity = ev_now(loop);
  veskCheckShutdown(loop);
}

void veskCron(struct ev_loop *loop, ev_timer *w, int) {
  veskSharedState *s = veskSharedData;
  veskGetAllocationStats(s->memoryStats);
  veskCacheReapCron(&s->cache);
  veskCacheSweepExpired(&s->cache, 1024);
  veskServeFlushRequests();
  veskCacheGC(&s->cache);
  veskInvalidationsCollect(s->invalidations);
  veskInvalidationsReclaim(s->invalidations);
  veskEvictionCron(&s->cache);
  veskExecuteCron(loop);
  veskLinksCron(loop);
  /* Slots pushed but not yet served are taken first, so a slot the reap finds unserved was
   * never pushed. */
  veskConnRequestsServe(loop);
  veskConnRequestsReap();
  if (__atomic_load_n(&s->shutdown, __ATOMIC_ACQUIRE)) {
    ev_timer_stop(loop, w);
    ev_break(loop, EVBREAK_ALL);
    return;
  }
  int hz = __atomic_load_n(&s->cronHz, __ATOMIC_RELAXED);
  if (hz < 1 || hz > 1000) hz = 10;
  w->repeat = 1.0 / hz;
  ev_timer_again(loop, w);
}

static void *veskEvLibcRealloc(void *ptr, long size) noexcept {
  if (size) return realloc(ptr, (size_t)size);
  free(ptr);
  return nullptr;
}

static void *veskEvReallocThunk(void *ptr, long size) noexcept { return veskEvRealloc(ptr, size); }

void *veskCacheWorker(void *) {
  veskSharedState *s = veskSharedData;
  s->workerThread = pthread_self();
  __atomic_store_n(&s->startedAt, (int64_t)time(nullptr), __ATOMIC_RELAXED);
  __atomic_store_n(&s->workerPid, (int32_t)getpid(), __ATOMIC_RELEASE);

  /* The worker's own tables may hold records and watchers of an earlier worker's heap. */
  veskCoalesceReset();
  veskClusterWatchReset();
  ev_set_allocator(veskEvReallocThunk);
  struct ev_loop *loop = ev_loop_new(EVFLAG_AUTO | EVFLAG_NOSIGMASK);
  if (!loop) veskFatal("cannot allocate the worker's event loop");

  /* Made before start-up returns, so every process forked later inherits it; not across exec. */
  s->wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (s->wakeFd < 0) veskFatal("cannot create the worker's wake-up descriptor");
  ev_io_init(&s->wakeWatcher, veskWakeCb, s->wakeFd, EV_READ);
  ev_io_start(loop, &s->wakeWatcher);

  int hz = s->cronHz >= 1 && s->cronHz <= 1000 ? s->cronHz : 10;
  ev_timer_init(&s->cronTimer, veskCron, 1.0 / hz, 1.0 / hz);
  ev_timer_start(loop, &s->cronTimer);

  __atomic_store_n(&s->loop, loop, __ATOMIC_RELEASE);
  __atomic_add_fetch(&veskBarrier, 1, __ATOMIC_RELEASE);
  struct timespec pause = {0, 50000};
  while (!__atomic_load_n(&veskWorkerGate, __ATOMIC_ACQUIRE)) nanosleep(&pause, nullptr);
  veskLog(veskWorkerLogLevel, "cache worker started in process %d (vesk.maxmemory %lld)", (int)getpid(), (long long)veskCfgVals.maxMemory);

  uint64_t served = veskWorkerServed;
  double lastServed = ev_now(loop);
  auto pending = [s] { return __atomic_load_n(&s->requests.submitted, __ATOMIC_RELAXED) != nullptr; };
  while (!__atomic_load_n(&s->shutdown, __ATOMIC_ACQUIRE)) {
    /* Pushers that saw the worker awake wrote no wake-up: their records are taken here. */
    if (pending()) veskExecuteRequests(loop);
    if (served != veskWorkerServed) {
      served = veskWorkerServed;
      lastServed = ev_now(loop);
    }
    if (ev_now(loop) - lastServed < kBusyWindowSec) {
      ev_run(loop, EVRUN_NOWAIT | EVRUN_ONCE);
      continue;
    }
    /* The worker's half of the pair in veskWakeWorkerIfAsleep: flag up, fence, look again. */
    __atomic_store_n(&s->workerSleeping, 1u, __ATOMIC_RELAXED);
    __atomic_thread_fence(__ATOMIC_SEQ_CST);
    if (!pending()) {
      __atomic_store_n(&s->workerSleeps, s->workerSleeps + 1, __ATOMIC_RELAXED);
      ev_run(loop, EVRUN_ONCE);
    }
    __atomic_store_n(&s->workerSleeping, 0u, __ATOMIC_RELAXED);
    __atomic_store_n(&s->workerFutexWakes, veskFutexWakes, __ATOMIC_RELAXED);
  }
  /* Close the links' sockets and the loop's descriptors before the thread ends; their memory
   * goes with the heap. */
  veskLog(veskWorkerLogLevel, "cache worker in process %d stopping", (int)getpid());
  veskLinksShutdown();
  ev_loop_destroy(loop);
  close(s->wakeFd);
  /* The heap is about to go; anything else in this process that uses libev gets libc again. */
  ev_set_allocator(veskEvLibcRealloc);
  return loop;
}

int veskStartWorker(pthread_t *thread, bool gated) {
  /* The worker takes no signals: the engine's timers and a script's handlers belong to the PHP
   * thread. The new thread inherits the full mask, except the faults the thread raises itself: a
   * blocked SIGSEGV kills the process without any handler (the sanitizer's included) seeing it. */
  __atomic_store_n(&veskBarrier, 0, __ATOMIC_RELEASE);
  __atomic_store_n(&veskWorkerGate, gated ? 0u : 1u, __ATOMIC_RELEASE);
  sigset_t all, old;
  sigfillset(&all);
  for (int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT}) sigdelset(&all, fault);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  int rc = pthread_create(thread, nullptr, veskCacheWorker, nullptr);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (rc != 0) return -1;
  while (__atomic_load_n(&veskBarrier, __ATOMIC_ACQUIRE) == 0) _mm_pause();
  return 0;
}

void veskOpenWorkerGate() { __atomic_store_n(&veskWorkerGate, 1u, __ATOMIC_RELEASE); }

void veskStopWorker(pthread_t thread) {
  veskSharedState *s = veskSharedData;
  __atomic_add_fetch(&s->shutdown, 1, __ATOMIC_RELEASE);
  veskWakeWorker();
  pthread_join(thread, nullptr);
}
