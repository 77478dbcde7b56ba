/* The request table: every request record sits at a fixed place in the shared heap, and who holds
 * it is written in the record itself, so a process that dies at any instruction leaves nothing
 * the worker cannot find. A PHP process claims a free record with one compare-and-swap of its
 * owner word, formats a command into it and pushes it on the submission stack with one more; the
 * worker takes the whole stack at once, runs the commands and frees each record when its reply is
 * filed. No step waits for another process: a claimer or pusher that dies between two steps
 * leaves a record owned by a dead process, which the cron gives back (veskRequestReclaim).
 *
 * This replaced a pair of multi-producer rings carrying records by value: a producer that died
 * between claiming a ring slot and publishing it stopped every later producer, and a record
 * copied out of the free ring by a process that then died was gone for good.
 *
 * Also the realloc stack through which PHP processes hand growth records to the worker. */
#ifndef VESK_QUEUES_H
#define VESK_QUEUES_H

#include <stdint.h>
#include <time.h>

#include "event_counters.h"
#include "lf_stack.h"
#include "request.h"

struct veskFutures;

/* Record states. FREE and HELD records belong to no one but their owner word; SUBMITTED ones may
 * be on the submission stack; WORKER ones are the worker's until it frees them. */
#define VESK_REQ_FREE 0u
#define VESK_REQ_HELD 1u      /* claimed by a PHP process, being formatted */
#define VESK_REQ_SUBMITTED 2u /* stored just before the push; the push itself is one CAS */
#define VESK_REQ_WORKER 3u    /* taken off the stack by the worker: sent, or about to fail */
#define VESK_REQ_ORPHAN 4u    /* given up by a live owner while its growth record was still posted */

/* One record. Written by its owner between claim and push, by the worker from take to free;
 * `owner` is the hand-over: the claim's CAS (acquire) sees everything the last free wrote, the
 * free's release store publishes the reset record. */
struct veskRequestSlot {
  veskKeyRequest request; /* first: a record's slot is found from the record's address */
  uint64_t owner;         /* 0 while free; the claimer's owner token until the record is freed */
  uint32_t state;         /* VESK_REQ_* */
  uint32_t done;          /* event counter: bumped whenever the record is freed */
  veskRequestSlot *next;  /* submission stack link */
  uint32_t claims;        /* claims so far (the owner's plain store), so the cron sees a hold last */
};

struct veskRequestTable {
  veskRequestSlot *slots;
  uint32_t count;
  char pad0[52];
  veskRequestSlot *submitted; /* pushed by PHP processes, taken whole (exchange) by the worker */
  char pad1[56];
  uint32_t freed;        /* event counter: bumped (any process) on every free, for claim waits */
  uint32_t pad2[15];
  /* Statistics, atomic adds. */
  uint64_t reclaimed;    /* records freed on behalf of dead owners */
  uint64_t exhausted;    /* claims that waited their whole timeout in vain */
  /* Worker only: the claim count of each held record at the last reclaim pass. */
  uint32_t *seenClaims;
};

/* Start-up: count records with the initial capacities (their growth goes through reallocFn),
 * all free. 0 or -1 (whatever was built is freed). */
int veskRequestTableInit(veskRequestTable *table, uint32_t count, veskReallocFn reallocFn);
void veskRequestTableFree(veskRequestTable *table);

inline veskRequestSlot *veskRequestSlotOf(veskKeyRequest *request) { return (veskRequestSlot *)(void *)request; }

/* Claims a free record for owner: null when none is free. Never waits. */
veskKeyRequest *veskRequestClaim(veskRequestTable *table, uint64_t owner);
/* Claims, waiting for a record to be freed up to timeout (null or zero: no wait); the wait ends
 * early when env's liveness check fails. Counts `exhausted` when it gives up. */
veskKeyRequest *veskRequestClaimWait(veskRequestTable *table, uint64_t owner, const struct timespec *timeout,
                                     const veskWaitEnv *env);

/* Arms pending on the record's counter (before the worker can see it), draws a fresh future id
 * into the record and pending, and pushes the record. The caller then wakes the worker. */
void veskRequestPush(veskRequestTable *table, veskFutures *futures, veskKeyRequest *request, veskSnapshot *pending);
/* The same for count records at once, in array order, as one chain with one compare-and-swap:
 * the worker takes them together, so they reach the connection as one run with nothing from
 * another process between them. A pusher that dies before its swap leaves only SUBMITTED
 * records of its own, which the cron reclaims. */
void veskRequestPushBatch(veskRequestTable *table, veskFutures *futures, veskKeyRequest *const *requests,
                          veskSnapshot *const *pending, uint32_t count);
/* Worker: everything pushed so far, oldest first, linked through `next`, each now WORKER. */
veskRequestSlot *veskRequestTakeAll(veskRequestTable *table);

/* Frees a record (its owner, or the worker for a record it took): bumps its counter (ending its
 * waiter's wait: whatever was filed for it must be in place before), shrinks it when shrink is
 * given, and makes it claimable. */
typedef void (*veskRequestShrinkFn)(veskKeyRequest *request);
void veskRequestFree(veskRequestTable *table, veskKeyRequest *request, veskRequestShrinkFn shrink);

/* Gives up a record whose growth record the worker may still serve: it becomes an orphan that
 * the next reclaim pass frees, once the growth has certainly been served. */
void veskRequestOrphan(veskKeyRequest *request);

/* Worker (cron), after everything pushed and every growth record posted has been taken: frees
 * orphans and the records whose owner died before handing them over. A record is judged only once it has
 * stayed with the same claim across two passes, so the liveness check runs only for holds that
 * last. Returns how many it freed. */
uint32_t veskRequestReclaim(veskRequestTable *table, veskRequestShrinkFn shrink);

/* A snapshot of the states, for stats(). */
struct veskRequestCounts {
  uint32_t free, held, submitted, worker;
};
void veskRequestTableCounts(const veskRequestTable *table, veskRequestCounts *out);

/* The realloc stack: any process posts, the worker takes (newest first). The caller of post wakes
 * the worker's realloc watcher afterwards. */
void veskReallocPost(veskStack *stack, veskReallocRequest *growth);
veskReallocRequest *veskReallocTake(veskStack *stack);

#endif
