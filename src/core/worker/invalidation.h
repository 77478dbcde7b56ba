/* Invalidation intake and broadcast. The worker turns the server's "invalidate" pushes into cache
 * deletions and copies each one into the queue of every PHP process that listens; a lost
 * connection counts as a flush, since the pushes sent while it was down will never arrive.
 * Queues are single-producer (the worker) single-consumer (the process holding the queue); the
 * consumer hands spent entries back on a retire stack that the cron frees, so only the worker
 * ever allocates or frees. A queue is bounded: a listener that stops consuming costs at most a
 * burst of entries, after which it hears one flush per link instead of every key. A queue is
 * stamped with its holder's owner token, so the cron gives back the queue of a process that died
 * holding it. */
#ifndef VESK_INVALIDATION_H
#define VESK_INVALIDATION_H

#include <stddef.h>
#include <stdint.h>

#include "cache.h"
#include "lf_stack.h"
#include "shared_strings.h"

struct veskLink;
struct veskCacheRecord;

/* Entries a queue holds before the worker stops copying keys into it (see the queue). */
#define VESK_INVALIDATION_QUEUE_LIMIT 4096

/* One invalidation for one queue. A flush has no key bytes (nil form). superseded: set by the
 * worker (relaxed store) when it queued an overflow flush of the same link behind this entry; the
 * consumer then retires the entry without delivering it. */
struct veskInvalidation {
  int32_t link;
  int32_t superseded;
  veskString key;
  veskStackEntry retireLink;
};

/* FIFO node: recycled within its queue, never freed while the server runs. */
struct veskInvalidationNode {
  veskInvalidation *value;
  veskInvalidationNode *next;
};

/* The two ends sit a cache line apart by padding, not alignas: queues live in 16-byte aligned
 * heap blocks.
 *
 * Holding: a process takes a queue by a compare-and-swap of `owner` from 0 to its token (so a
 * queue is never taken without its owner being recorded: a process killed at any instruction
 * leaves either a free queue or one stamped with a token the cron can judge), and gives it back
 * by storing 0 after draining it. `active` tells the worker whether to produce.
 *
 * The bound: `produced` (worker) minus `consumed` (consumer, release store after each dequeue) is
 * the number of entries in the FIFO. At `limit` or more the worker stops copying: it marks the
 * link's entries still in the queue superseded and queues one flush of the link instead, over the
 * limit, recording its sequence number in `flushAt`. While that flush is the link's latest entry
 * and not yet consumed, further invalidations of the link are covered by it and dropped. A queue
 * therefore never holds more than limit + VESK_MAX_LINKS entries. */
struct veskInvalidationQueue {
  veskInvalidationNode *head; /* consumer's end: always a dummy node */
  uint64_t consumed;          /* entries dequeued, by whoever consumes (holder, or the reclaiming worker) */
  char pad0[48];
  veskInvalidationNode *tail;
  veskInvalidationNode *headSnapshot; /* producer's view of head, for recycling */
  veskInvalidationNode *garbage;      /* oldest node the consumer has moved past */
  uint64_t produced;                  /* entries enqueued; worker only */
  veskInvalidationNode stub;
  int32_t active; /* non-zero while a process holds the queue and wants entries */
  uint64_t owner; /* holder's owner token, 0 when free */
  /* Worker only: per link, the sequence number (value of produced after the enqueue) of an
   * overflow flush that is the link's latest entry; 0 once a later entry of the link follows. */
  uint64_t flushAt[VESK_MAX_LINKS];
};

struct veskInvalidationPool {
  char pad0[64];
  veskStack retired;
  veskInvalidationQueue *queues;
  uint64_t queueCount;
  /* One bit per queue, set (atomic or) after its `active` goes to 1 and cleared before it goes
   * to 0: the broadcast reads a few words instead of a cache line per queue. A set bit is only a
   * hint (the broadcast still checks `active`); a holder is never without its bit. */
  uint64_t *activeBits;
  uint64_t limit; /* entries per queue before overflow; set at start-up */
  /* Counters, written by the worker only, read by any process for stats(). */
  uint64_t overflows; /* overflow flushes queued */
  uint64_t dropped;   /* invalidations not copied into a full queue (covered by its flush) */
  uint64_t reclaimed; /* queues given back by the cron because their holder died */
  uint64_t nextReclaimUs; /* worker only: monotonic time of the next pass over the owners */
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
/* Cron: gives back every queue whose holder died (at most one pass every 200 ms: judging an owner
 * reads /proc). Returns how many. */
size_t veskInvalidationsReclaim(veskInvalidationPool *pool);
/* Queues held by a process now (any process; a loose count). */
uint64_t veskInvalidationsInUse(const veskInvalidationPool *pool);

/* ---- PHP process ----------------------------------------------------------------------------- */

/* A free queue stamped with this process's owner token, drained and marked active; null when none
 * is free. */
veskInvalidationQueue *veskInvalidationQueueTake(veskInvalidationPool *pool);
/* True when the calling process holds q (false in a child forked from its holder). */
bool veskInvalidationQueueOwned(const veskInvalidationQueue *q);
/* The next entry, or null when the queue is empty. Give it back with veskInvalidationRetire. An
 * entry may be superseded: retire it without delivering it. */
veskInvalidation *veskInvalidationDequeue(veskInvalidationQueue *queue);
void veskInvalidationRetire(veskInvalidationPool *pool, veskInvalidation *entry);
/* Gives the queue back: stops production, retires what is left, clears the owner. */
void veskInvalidationQueuePush(veskInvalidationPool *pool, veskInvalidationQueue *queue);

#endif
