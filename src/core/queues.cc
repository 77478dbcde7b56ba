/* Request rings and the take/return/queue steps. Every shared update is one compare-and-swap or
 * one release store on a shared word; slots are copied with memcpy, and a consumer whose copy may
 * have been torn by a faster consumer finds out from its failed compare-and-swap and retries. */
#include "queues.h"

#include <immintrin.h>
#include <string.h>

#include "futures.h"
#include "shared_heap.h"
#include "shared_strings.h"

int veskRequestRingInit(veskRequestRing *ring, uint32_t size) {
  memset(&ring->hdr, 0, sizeof ring->hdr);
  ring->slots = nullptr;
  if (size < 2 || (size & (size - 1))) return -1;
  ring->slots = (veskKeyRequest *)veskSharedCalloc(size, sizeof(veskKeyRequest));
  if (!ring->slots) return -1;
  ring->hdr.size = size;
  ring->hdr.mask = size - 1;
  return 0;
}

void veskRequestRingFree(veskRequestRing *ring) {
  veskSharedFree(ring->slots);
  ring->slots = nullptr;
  memset(&ring->hdr, 0, sizeof ring->hdr);
}

bool veskRequestRingEnqueue(veskRequestRing *ring, const veskKeyRequest *request) {
  veskRingHeader *h = &ring->hdr;
  const uint32_t mask = h->mask;
  uint32_t p = __atomic_load_n(&h->pHead, __ATOMIC_ACQUIRE);
  for (;;) {
    uint32_t c = __atomic_load_n(&h->cHead, __ATOMIC_ACQUIRE);
    if (p - c < mask) {
      if (__atomic_compare_exchange_n(&h->pHead, &p, p + 1, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) break;
      continue; /* p now holds the current head */
    }
    /* Full, or p was stale: only a head that has not moved since means full. */
    uint32_t now = __atomic_load_n(&h->pHead, __ATOMIC_ACQUIRE);
    if (now == p) return false;
    p = now;
  }
  memcpy(&ring->slots[p & mask], request, sizeof *request);
  /* Publish in claim order: wait for every earlier producer to publish its slot first. */
  while (__atomic_load_n(&h->pTail, __ATOMIC_ACQUIRE) != p) _mm_pause();
  __atomic_store_n(&h->pTail, p + 1, __ATOMIC_RELEASE);
  return true;
}

bool veskRequestRingDequeue(veskRequestRing *ring, veskKeyRequest *out) {
  veskRingHeader *h = &ring->hdr;
  const uint32_t mask = h->mask;
  veskKeyRequest copy;
  uint32_t c = __atomic_load_n(&h->cHead, __ATOMIC_ACQUIRE);
  do {
    uint32_t p = __atomic_load_n(&h->pTail, __ATOMIC_ACQUIRE);
    if (c == p) return false;
    /* While cHead is still c no producer can reach this slot; if another consumer took it the
     * compare-and-swap below fails and the copy is discarded. */
    memcpy(&copy, &ring->slots[c & mask], sizeof copy);
  } while (!__atomic_compare_exchange_n(&h->cHead, &c, c + 1, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE));
  *out = copy;
  return true;
}

uint32_t veskRequestRingCount(const veskRequestRing *ring) {
  uint32_t c = __atomic_load_n(&ring->hdr.cHead, __ATOMIC_ACQUIRE);
  uint32_t p = __atomic_load_n(&ring->hdr.pTail, __ATOMIC_ACQUIRE);
  return (p - c) & ring->hdr.mask;
}

bool veskFreeReqDequeue(veskRequestRing *freeRing, veskEventCounters *pool, veskKeyRequest *request) {
  veskEventCounterEntry *e = veskEventCounterPop(pool);
  if (!e) {
    request->taken = 0;
    return false;
  }
  if (!veskRequestRingDequeue(freeRing, request)) {
    veskEventCounterRecycle(pool, e);
    request->taken = 0;
    return false;
  }
  request->counter = e;
  request->taken = 1;
  return true;
}

bool veskFreeReqEnqueue(veskRequestRing *freeRing, veskEventCounters *pool, veskKeyRequest *request,
                        veskRequestShrinkFn shrink) {
  if (veskEventCounterEntry *e = request->counter) {
    veskEc32Inc(e->counter);
    veskEventCounterRecycle(pool, e);
    request->counter = nullptr;
  }
  if (shrink) shrink(request);
  request->taken = 0;
  return veskRequestRingEnqueue(freeRing, request);
}

bool veskFreeReqReturn(veskRequestRing *freeRing, veskEventCounters *pool, veskKeyRequest *copy,
                       veskRequestShrinkFn shrink) {
  bool ok = veskFreeReqEnqueue(freeRing, pool, copy, shrink);
  veskShFree(copy);
  return ok;
}

bool veskKeyRequestEnqueue(veskRequestRing *usedRing, veskFutures *futures, veskKeyRequest *request,
                           veskSnapshot *pending) {
  if (!request->counter) return false;
  pending->counter = request->counter->counter;
  pending->value = veskEc32Value(pending->counter);
  int64_t id = veskFuturesNextID(futures);
  request->futureId = id;
  pending->futureId = id;
  return veskRequestRingEnqueue(usedRing, request);
}

void veskReallocPost(veskStack *stack, veskReallocRequest *growth) { veskStackPush(stack, &growth->next); }

veskReallocRequest *veskReallocTake(veskStack *stack) {
  veskStackEntry *e = veskStackPop(stack);
  return e ? VESK_CONTAINER_OF(e, veskReallocRequest, next) : nullptr;
}
