/* The request table and the realloc stack. Every hand-over is one atomic step on a shared word
 * (the owner CAS, the submission push, the worker's exchange of the whole stack), so a process
 * stopped or killed between any two instructions holds at most records marked with its own
 * token, which the worker can judge. */
#include "queues.h"
#include "log.h"

#include <string.h>

#include "futures.h"
#include "owner.h"
#include "shared_strings.h"
#include "test_hooks.h"

namespace {

/* Where this process starts looking: the record it used last, which is usually free again and
 * keeps processes off each other's cache lines. Relaxed: a stale hint only costs a longer scan. */
uint32_t claimHint;

timespec remaining(const timespec &deadline) {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  long long ns = (long long)(deadline.tv_sec - now.tv_sec) * 1000000000LL + (deadline.tv_nsec - now.tv_nsec);
  if (ns <= 0) return timespec{0, 0};
  return timespec{(time_t)(ns / 1000000000LL), (long)(ns % 1000000000LL)};
}

}  // namespace

int veskRequestTableInit(veskRequestTable *table, uint32_t count, veskReallocFn reallocFn) {
  memset(table, 0, sizeof *table);
  if (!count) return -1;
  table->slots = (veskRequestSlot *)veskSharedCalloc(count, sizeof(veskRequestSlot));
  table->seenClaims = table->slots ? (uint32_t *)veskSharedCalloc(count, sizeof(uint32_t)) : nullptr;
  if (!table->seenClaims) {
    veskSharedFree(table->slots);
    table->slots = nullptr;
    return -1;
  }
  for (uint32_t i = 0; i < count; i++) {
    if (veskKeyRequestAlloc(&table->slots[i].request, veskRequestInitialArgs(), veskRequestInitialSize(), reallocFn) != 0) {
      table->count = i;
      veskRequestTableFree(table);
      return -1;
    }
  }
  table->count = count;
  return 0;
}

void veskRequestTableFree(veskRequestTable *table) {
  for (uint32_t i = 0; i < table->count; i++) veskKeyRequestFree(&table->slots[i].request);
  veskSharedFree(table->slots);
  veskSharedFree(table->seenClaims);
  memset(table, 0, sizeof *table);
}

veskKeyRequest *veskRequestClaim(veskRequestTable *table, uint64_t owner) {
  const uint32_t n = table->count;
  if (!n || !owner) return nullptr;
  uint32_t start = __atomic_load_n(&claimHint, __ATOMIC_RELAXED) % n;
  for (uint32_t i = 0; i < n; i++) {
    uint32_t k = start + i < n ? start + i : start + i - n;
    veskRequestSlot *s = &table->slots[k];
    uint64_t expected = 0;
    if (__atomic_load_n(&s->owner, __ATOMIC_RELAXED) != 0) continue;
    if (!__atomic_compare_exchange_n(&s->owner, &expected, owner, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED)) continue;
    VESK_TEST_PARK("request-claimed");
    __atomic_store_n(&s->claims, s->claims + 1, __ATOMIC_RELAXED);
    __atomic_store_n(&s->state, VESK_REQ_HELD, __ATOMIC_RELAXED);
    __atomic_store_n(&claimHint, k, __ATOMIC_RELAXED);
    return &s->request;
  }
  return nullptr;
}

veskKeyRequest *veskRequestClaimWait(veskRequestTable *table, uint64_t owner, const struct timespec *timeout,
                                     const veskWaitEnv *env) {
  if (veskKeyRequest *r = veskRequestClaim(table, owner)) return r;
  if (timeout && (timeout->tv_sec || timeout->tv_nsec)) {
    timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += timeout->tv_sec;
    deadline.tv_nsec += timeout->tv_nsec;
    if (deadline.tv_nsec >= 1000000000L) {
      deadline.tv_sec++;
      deadline.tv_nsec -= 1000000000L;
    }
    for (;;) {
      /* The value is read before the claim, so a free between the two ends the wait at once. */
      uint32_t seen = veskEc32Value(&table->freed);
      if (veskKeyRequest *r = veskRequestClaim(table, owner)) return r;
      timespec left = remaining(deadline);
      if (!left.tv_sec && !left.tv_nsec) break;
      if (veskEc32Wait(&table->freed, seen, &left, env) == VESK_WAIT_DEAD) break;
    }
  }
  __atomic_add_fetch(&table->exhausted, 1, __ATOMIC_RELAXED);
  return nullptr;
}

void veskRequestPush(veskRequestTable *table, veskFutures *futures, veskKeyRequest *request, veskSnapshot *pending) {
  veskRequestSlot *s = veskRequestSlotOf(request);
  pending->counter = &s->done;
  pending->value = veskEc32Value(&s->done);
  int64_t id = veskFuturesNextID(futures);
  request->futureId = id;
  pending->futureId = id;
  __atomic_store_n(&s->state, VESK_REQ_SUBMITTED, __ATOMIC_RELAXED);
  VESK_TEST_PARK("request-pushing");
  veskRequestSlot *head = __atomic_load_n(&table->submitted, __ATOMIC_RELAXED);
  do {
    s->next = head;
  } while (!__atomic_compare_exchange_n(&table->submitted, &head, s, true, __ATOMIC_RELEASE, __ATOMIC_RELAXED));
}

void veskRequestPushBatch(veskRequestTable *table, veskFutures *futures, veskKeyRequest *const *requests,
                          veskSnapshot *const *pending, uint32_t count) {
  if (!count) return;
  for (uint32_t i = 0; i < count; i++) {
    veskRequestSlot *s = veskRequestSlotOf(requests[i]);
    pending[i]->counter = &s->done;
    pending[i]->value = veskEc32Value(&s->done);
    int64_t id = veskFuturesNextID(futures);
    requests[i]->futureId = id;
    pending[i]->futureId = id;
    __atomic_store_n(&s->state, VESK_REQ_SUBMITTED, __ATOMIC_RELAXED);
    /* The stack is newest first: each record links to the one before it. */
    s->next = i ? veskRequestSlotOf(requests[i - 1]) : nullptr;
  }
  VESK_TEST_PARK("batch-pushing");
  veskRequestSlot *first = veskRequestSlotOf(requests[0]), *last = veskRequestSlotOf(requests[count - 1]);
  veskRequestSlot *head = __atomic_load_n(&table->submitted, __ATOMIC_RELAXED);
  do {
    first->next = head;
  } while (!__atomic_compare_exchange_n(&table->submitted, &head, last, true, __ATOMIC_RELEASE, __ATOMIC_RELAXED));
}

veskRequestSlot *veskRequestTakeAll(veskRequestTable *table) {
  veskRequestSlot *s = __atomic_exchange_n(&table->submitted, (veskRequestSlot *)nullptr, __ATOMIC_ACQUIRE);
  /* The stack is newest first; reversed, commands go out in the order they were pushed. */
  veskRequestSlot *fifo = nullptr;
  while (s) {
    veskRequestSlot *next = s->next;
    __atomic_store_n(&s->state, VESK_REQ_WORKER, __ATOMIC_RELAXED);
    s->next = fifo;
    fifo = s;
    s = next;
  }
  return fifo;
}

void veskRequestOrphan(veskKeyRequest *request) {
  __atomic_store_n(&veskRequestSlotOf(request)->state, VESK_REQ_ORPHAN, __ATOMIC_RELEASE);
}

void veskRequestFree(veskRequestTable *table, veskKeyRequest *request, veskRequestShrinkFn shrink) {
  veskRequestSlot *s = veskRequestSlotOf(request);
  veskEc32Inc(&s->done);
  if (shrink) shrink(request);
  __atomic_store_n(&s->state, VESK_REQ_FREE, __ATOMIC_RELAXED);
  __atomic_store_n(&s->owner, (uint64_t)0, __ATOMIC_RELEASE);
  veskEc32IncShared(&table->freed);
}

uint32_t veskRequestReclaim(veskRequestTable *table, veskRequestShrinkFn shrink) {
  uint32_t freed = 0;
  for (uint32_t i = 0; i < table->count; i++) {
    veskRequestSlot *s = &table->slots[i];
    uint64_t owner = __atomic_load_n(&s->owner, __ATOMIC_ACQUIRE);
    uint32_t state = __atomic_load_n(&s->state, __ATOMIC_RELAXED);
    if (!owner || state == VESK_REQ_WORKER) continue;
    uint32_t claims = __atomic_load_n(&s->claims, __ATOMIC_RELAXED);
    bool lasting = table->seenClaims[i] == claims;
    table->seenClaims[i] = claims;
    if (state != VESK_REQ_ORPHAN && (!lasting || veskOwnerAlive(owner))) continue;
    /* Dead, and nothing of it is in flight: a growth it posted was served before this pass and
     * landed in the record; one it never posted still reads as posted. */
    if (veskReallocRequest *g = s->request.realloc) {
      __atomic_store_n(&g->result, 0, __ATOMIC_RELAXED);
      memset(g->items, 0, sizeof g->items);
      g->nitems = 0;
    }
    veskRequestFree(table, &s->request, shrink);
    __atomic_add_fetch(&table->reclaimed, 1, __ATOMIC_RELAXED);
    freed++;
  }
  veskLogReclaim("request records", freed);
  return freed;
}

void veskRequestTableCounts(const veskRequestTable *table, veskRequestCounts *out) {
  memset(out, 0, sizeof *out);
  for (uint32_t i = 0; i < table->count; i++) {
    const veskRequestSlot *s = &table->slots[i];
    if (!__atomic_load_n(&s->owner, __ATOMIC_RELAXED)) {
      out->free++;
      continue;
    }
    switch (__atomic_load_n(&s->state, __ATOMIC_RELAXED)) {
      case VESK_REQ_SUBMITTED: out->submitted++; break;
      case VESK_REQ_WORKER: out->worker++; break;
      default: out->held++; break;
    }
  }
}

void veskReallocPost(veskStack *stack, veskReallocRequest *growth) { veskStackPush(stack, &growth->next); }

veskReallocRequest *veskReallocTake(veskStack *stack) {
  veskStackEntry *e = veskStackPop(stack);
  return e ? VESK_CONTAINER_OF(e, veskReallocRequest, next) : nullptr;
}
