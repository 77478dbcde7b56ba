/* The cache worker: the one background thread, in the master, that runs the libev loop owning
 * every server connection. Its loop, watchers and timer live in the shared-state record, and its
 * wake-up descriptor is made before the first fork, so every forked process can wake it
 * (veskWakeWorker). */
#ifndef VESK_WORKER_H
#define VESK_WORKER_H

#include <ev.h>

/* Thread entry; returns the loop pointer when it ends. */
void *veskCacheWorker(void *);
/* libev's allocator: everything libev allocates lives in the shared heap. */
void *veskEvRealloc(void *ptr, long size);
/* Leaves the loop when module shutdown has begun. */
void veskCheckShutdown(struct ev_loop *loop);

/* The wake-up descriptor's callback: serves growth records, connection requests and requests. */
void veskWakeCb(struct ev_loop *loop, ev_io *w, int revents);
void veskCron(struct ev_loop *loop, ev_timer *w, int revents);

/* Starts the thread and waits until its loop is published. 0 or -1. Gated: the worker then waits,
 * touching nothing, until veskOpenWorkerGate. A start from a fork's prepare step must be gated:
 * the C library judged the process single-threaded before the step ran, so it takes none of its
 * own locks around that fork, and a worker running meanwhile could leave the child one held. */
int veskStartWorker(pthread_t *thread, bool gated);
void veskOpenWorkerGate();
/* The level of the worker's start and stop lines (the CLI's own worker: info). */
extern int veskWorkerLogLevel;
/* Module shutdown side, in the owning process: flag, wake, join. */
void veskStopWorker(pthread_t thread);

#endif
