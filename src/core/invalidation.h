/* Invalidation intake and broadcast. The worker turns the server's "invalidate" pushes into cache
 * deletions and copies each one into the queue of every PHP process that listens; a lost
 * connection counts as a flush, since the pushes sent while it was down will never arrive.
 * Queues are single-producer (the worker) single-consumer (the process holding the queue); the
 * consumer hands spent entries back on a retire stack that the cron frees, so only the worker
 * ever allocates or frees. */
#ifndef VESK_INVALIDATION_H
#define VESK_INVALIDATION_H

#include <stddef.h>
#include <stdint.h>

#include "lf_stack.h"
#include "shared_strings.h"

struct veskLink;
struct veskCacheRecord;

/* One invalidation for one queue. A flush has no key bytes (nil form). */
struct veskInvalidation {
  int32_t link;
  veskString key;
  veskStackEntry retireLink;
};

/* FIFO node: recycled within its queue, never freed while the server runs. */
struct veskInvalidationNode {
  veskInvalidation *value;
  veskInvalidationNode *next;
};

/* The two ends sit a cache line apart by padding, not alignas: queues live in 16-byte aligned
 * heap blocks. */
struct veskInvalidationQueue {
  veskInvalidationNode *head; /* consumer's end: always a dummy node */
  char pad0[56];
  veskInvalidationNode *tail;
  veskInvalidationNode *headSnapshot; /* producer's view of head, for recycling */
  veskInvalidationNode *garbage;      /* oldest node the consumer has moved past */
  veskStackEntry poolLink;
  veskInvalidationNode stub;
  int32_t active; /* non-zero while a process holds the queue and wants entries */
};

struct veskInvalidationPool {
  veskStack freeQueues;
  char pad0[48];
  veskStack retired;
  veskInvalidationQueue *queues;
  uint64_t queueCount;
};

/* Start-up: n queues, all free. Null on no memory (the caller drops the heap). */
veskInvalidationPool *veskInvalidationsCreate(uint64_t n);
/* Installs the push and lost-connection hooks of the links. */
void veskInvalidationsInstallHooks(void);
/* The pool of the shared state (null before start-up). */
veskInvalidationPool *veskInvalidations(void);

/* ---- worker -------------------------------------------------------------------------------- */

/* A push of a link: "invalidate" with nil (flush) or an array of keys; anything else is ignored.
 * Keys are deleted before they are broadcast; a flush is broadcast, then applied. */
void veskPushCb(veskLink *link, veskReply *push);
/* The link's connection went away: flush its cache and tell the listeners. */
void veskLinkLostCb(veskLink *link);
/* One entry per active queue. 0, or -1 when memory ran out (later queues got nothing; "oom" is
 * counted once). key null: a flush. */
int veskInvalidationBroadcast(veskInvalidationPool *pool, int32_t link, const char *key, size_t length);
/* Cron: frees every retired entry. Returns how many. */
size_t veskInvalidationsCollect(veskInvalidationPool *pool);

/* ---- PHP process ----------------------------------------------------------------------------- */

/* A free queue, drained and marked active; null when none is free. */
veskInvalidationQueue *veskInvalidationQueueTake(veskInvalidationPool *pool);
/* The next entry, or null when the queue is empty. Give it back with veskInvalidationRetire. */
veskInvalidation *veskInvalidationDequeue(veskInvalidationQueue *queue);
void veskInvalidationRetire(veskInvalidationPool *pool, veskInvalidation *entry);
/* Gives the queue back: stops production, retires what is left, returns it to the pool. */
void veskInvalidationQueuePush(veskInvalidationPool *pool, veskInvalidationQueue *queue);

#endif
