/* Cache worker event loop. While work arrived in the last 100 ms the loop polls without sleeping
 * (latency bought with CPU); after that it blocks in the kernel until a watcher fires. Callbacks
 * never run concurrently, so nothing the worker owns needs a lock against itself. */
#include "worker.h"

#include <immintrin.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include "conn_requests.h"
#include "eviction.h"
#include "execute.h"
#include "invalidation.h"
#include "links.h"
#include "shared_heap.h"
#include "vesk_shared.h"

uint32_t veskBarrier;
/* Process-local: closed while a start from inside a fork's prepare step is under way (see
 * veskStartWorker); the worker sits behind it, touching nothing, until the fork is over. */
static uint32_t veskWorkerGate = 1;

void veskFatal(const char *file, int line, const char *func, const char *msg) {
  fprintf(stderr, "FATAL: %s:%d:%s(): %s\n", file, line, func, msg);
  exit(-1);
}

void *veskEvRealloc(void *ptr, long size) {
  if (size < 0) {
    fprintf(stderr, "FATAL: %s:%d:%s(): Invalid allocation requested (%ld bytes)\n", "vesk", __LINE__, __func__, size);
    exit(-1);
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
  ev_async_stop(loop, &s->requestWatcher);
  ev_async_stop(loop, &s->connectionWatcher);
  ev_async_stop(loop, &s->reallocWatcher);
  ev_break(loop, EVBREAK_ALL);
}

void veskRequestCb(struct ev_loop *loop, ev_async *, int) {
  veskSharedState *s = veskSharedData;
  veskExecuteRequests(loop);
  s->lastActivity = ev_now(loop);
  veskCheckShutdown(loop);
}

void veskConnectionCb(struct ev_loop *loop, ev_async *, int) { veskConnRequestsServe(loop); }

void veskReallocCb(struct ev_loop *loop, ev_async *, int) {
  veskExecuteReallocs(loop);
  veskSharedData->lastActivity = ev_now(loop);
  veskCheckShutdown(loop);
}

void veskCron(struct ev_loop *loop, ev_timer *w, int) {
  veskSharedState *s = veskSharedData;
  veskGetAllocationStats(s->memoryStats);
  veskCacheReapCron(&s->cache);
  veskCacheGC(&s->cache);
  veskInvalidationsCollect(s->invalidations);
  veskEvictionCron(&s->cache);
  veskExecuteCron();
  veskLinksCron(loop);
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
  __atomic_store_n(&s->workerPid, (int32_t)getpid(), __ATOMIC_RELEASE);

  ev_set_allocator(veskEvReallocThunk);
  struct ev_loop *loop = ev_loop_new(EVFLAG_AUTO | EVFLAG_NOSIGMASK);
  if (!loop) VESK_FATAL("vesk", "Can't allocate memory for event loop");

  /* The first async watcher creates libev's wake-up descriptor; start-up has not returned yet,
   * so every process forked later inherits it. */
  ev_async_init(&s->requestWatcher, veskRequestCb);
  ev_async_start(loop, &s->requestWatcher);
  ev_async_init(&s->connectionWatcher, veskConnectionCb);
  ev_async_start(loop, &s->connectionWatcher);
  ev_async_init(&s->reallocWatcher, veskReallocCb);
  ev_async_start(loop, &s->reallocWatcher);

  int hz = s->cronHz >= 1 && s->cronHz <= 1000 ? s->cronHz : 10;
  ev_timer_init(&s->cronTimer, veskCron, 1.0 / hz, 1.0 / hz);
  ev_timer_start(loop, &s->cronTimer);

  __atomic_store_n(&s->loop, loop, __ATOMIC_RELEASE);
  __atomic_add_fetch(&veskBarrier, 1, __ATOMIC_RELEASE);
  struct timespec pause = {0, 50000};
  while (!__atomic_load_n(&veskWorkerGate, __ATOMIC_ACQUIRE)) nanosleep(&pause, nullptr);

  while (!__atomic_load_n(&s->shutdown, __ATOMIC_ACQUIRE)) {
    bool busy = ev_async_pending(&s->requestWatcher) || ev_now(loop) - s->lastActivity < 0.1;
    ev_run(loop, busy ? EVRUN_NOWAIT | EVRUN_ONCE : EVRUN_ONCE);
  }
  /* Close the links' sockets and the loop's descriptors before the thread ends; their memory
   * goes with the heap. */
  veskLinksShutdown();
  ev_loop_destroy(loop);
  /* The heap is about to go; anything else in this process that uses libev gets libc again. */
  ev_set_allocator(veskEvLibcRealloc);
  return loop;
}

int veskStartWorker(pthread_t *thread, bool gated) {
  /* The worker takes no signals: the engine's timers and a script's handlers belong to the PHP
   * thread. The new thread inherits the full mask. */
  __atomic_store_n(&veskBarrier, 0, __ATOMIC_RELEASE);
  __atomic_store_n(&veskWorkerGate, gated ? 0u : 1u, __ATOMIC_RELEASE);
  sigset_t all, old;
  sigfillset(&all);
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
  ev_async_send(s->loop, &s->requestWatcher);
  pthread_join(thread, nullptr);
}
