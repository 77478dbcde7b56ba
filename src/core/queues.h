/* The request queues: two bounded multi-producer multi-consumer rings that carry whole request
 * records by value between PHP processes and the cache worker (the free ring of idle records and
 * the used ring of formatted commands), the take/return/queue steps built on them, and the realloc
 * stack through which PHP processes hand growth records to the worker.
 *
 * The ring header has ck_ring's layout and its algorithm (free-running 32-bit heads, a slot array
 * of size a power of two holding at most size - 1 records); it is written here rather than taken
 * from ck_ring.h because that header does not compile as C++. With U - 1 records shared by rings
 * of U slots, neither ring can be full. */
#ifndef VESK_QUEUES_H
#define VESK_QUEUES_H

#include <stdint.h>

#include "event_counters.h"
#include "lf_stack.h"
#include "request.h"

struct veskFutures;

/* Consumer head, then the producer pair, each on its own cache line (by padding, not alignas, so
 * that the record may sit in 16-byte aligned heap blocks). */
struct veskRingHeader {
  uint32_t cHead;
  char pad0[60];
  uint32_t pTail;
  uint32_t pHead;
  char pad1[56];
  uint32_t size;
  uint32_t mask;
};

struct veskRequestRing {
  veskRingHeader hdr;
  veskKeyRequest *slots;
};

/* size: a power of two, at least 2. Slots come from the shared heap. 0 or -1. */
int veskRequestRingInit(veskRequestRing *ring, uint32_t size);
void veskRequestRingFree(veskRequestRing *ring);
/* Copies the record into the next slot; false when the ring holds size - 1 records. A producer
 * may spin briefly until earlier producers have published their slots. */
bool veskRequestRingEnqueue(veskRequestRing *ring, const veskKeyRequest *request);
/* Copies the oldest record out; false (out untouched) when empty. */
bool veskRequestRingDequeue(veskRequestRing *ring, veskKeyRequest *out);
/* Records currently published (a snapshot). */
uint32_t veskRequestRingCount(const veskRequestRing *ring);

/* The used ring's two ends. */
inline bool veskUsedReqEnqueue(veskRequestRing *used, const veskKeyRequest *request) {
  return veskRequestRingEnqueue(used, request);
}
inline bool veskUsedReqDequeue(veskRequestRing *used, veskKeyRequest *out) { return veskRequestRingDequeue(used, out); }

/* Takes an idle record and lends it an event counter. true with taken = 1; false with taken = 0
 * when no counter or no record is free (the caller counts the "empty" event). */
bool veskFreeReqDequeue(veskRequestRing *freeRing, veskEventCounters *pool, veskKeyRequest *request);

/* Shrinks a returned record to the initial capacities (the request unit's reset). */
typedef void (*veskRequestShrinkFn)(veskKeyRequest *request);

/* Gives a record back: bumps its counter (ending the requester's wait; whatever was filed for the
 * request must be filed before this call), returns the counter to the pool, shrinks the record
 * when shrink is given, clears taken and enqueues it. false only if the ring is full. */
bool veskFreeReqEnqueue(veskRequestRing *freeRing, veskEventCounters *pool, veskKeyRequest *request,
                        veskRequestShrinkFn shrink);
/* The worker's form: free-enqueue of its shared-heap copy (allocated with veskShMalloc), then
 * veskShFree of the copy. */
bool veskFreeReqReturn(veskRequestRing *freeRing, veskEventCounters *pool, veskKeyRequest *copy,
                       veskRequestShrinkFn shrink);

/* Queues a formatted record: arms pending on the record's counter (before the command can reach
 * the worker), draws a fresh future id into the record and pending, and enqueues on the used ring.
 * The caller then wakes the worker (ev_async_send on the request watcher). false when the record
 * holds no counter or the ring is full. */
bool veskKeyRequestEnqueue(veskRequestRing *usedRing, veskFutures *futures, veskKeyRequest *request,
                           veskSnapshot *pending);

/* The realloc stack: any process posts, the worker takes (newest first). The caller of post wakes
 * the worker's realloc watcher afterwards. */
void veskReallocPost(veskStack *stack, veskReallocRequest *growth);
veskReallocRequest *veskReallocTake(veskStack *stack);

#endif
