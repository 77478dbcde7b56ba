/* The cache worker: the one background thread, in the master, that runs the libev loop owning
 * every server connection. Its loop, watchers and timer live in the shared-state record so that
 * processes forked after start-up can wake it with ev_async_send. */
#ifndef VESK_WORKER_H
#define VESK_WORKER_H

#include <ev.h>

/* Thread entry; returns the loop pointer when it ends. */
void *veskCacheWorker(void *);
/* libev's allocator: everything libev allocates lives in the shared heap. */
void *veskEvRealloc(void *ptr, long size);
/* Leaves the loop when module shutdown has begun. */
void veskCheckShutdown(struct ev_loop *loop);

void veskRequestCb(struct ev_loop *loop, ev_async *w, int revents);
void veskConnectionCb(struct ev_loop *loop, ev_async *w, int revents);
void veskReallocCb(struct ev_loop *loop, ev_async *w, int revents);
void veskCron(struct ev_loop *loop, ev_timer *w, int revents);

/* Module start-up side: starts the thread and waits until its loop is published. 0 or -1. */
int veskStartWorker(pthread_t *thread);
/* Module shutdown side, in the owning process: flag, wake, join. */
void veskStopWorker(pthread_t thread);

#endif
