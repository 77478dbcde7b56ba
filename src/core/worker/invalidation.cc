/* Invalidation intake, broadcast and the queues' hand-over between processes. The worker is the
 * only producer and the only allocator; consumers only move the FIFO head and push spent entries
 * onto the retire stack. The worker also consumes, but only a queue whose holder is dead. */
#include "invalidation.h"
#include "log.h"

#include <string.h>

#include "cache.h"
#include "coalesce.h"
#include "links.h"
#include "owner.h"
#include "vesk_shared.h"

namespace {

void countOom() { __atomic_add_fetch(&veskSharedData->stats[VESK_STAT_OOM], 1, __ATOMIC_RELAXED); }

void freeEntry(veskInvalidation *e) {
  if (e->key.bytes && !(e->key.flags & VESK_STRING_NOT_OWNED)) memset(e->key.bytes, 0xFF, e->key.length);
  veskStringFree(&e->key, false);
  veskSharedFree(e);
}

veskInvalidationNode *recycle(veskInvalidationQueue *q) {
  if (q->headSnapshot == q->garbage) {
    q->headSnapshot = __atomic_load_n(&q->head, __ATOMIC_ACQUIRE);
    if (q->headSnapshot == q->garbage) return nullptr;
  }
  veskInvalidationNode *n = q->garbage;
  q->garbage = n->next;
  return n;
}

void enqueue(veskInvalidationQueue *q, veskInvalidationNode *n, veskInvalidation *e) {
  n->value = e;
  n->next = nullptr;
  __atomic_store_n(&q->tail->next, n, __ATOMIC_RELEASE);
  q->tail = n;
  q->produced++;
}

void bump(uint64_t *counter) { __atomic_store_n(counter, *counter + 1, __ATOMIC_RELAXED); }

/* One entry for q, or -1 on no memory (nothing left allocated). */
int copyInto(veskInvalidationQueue *q, int32_t link, const char *key, size_t length) {
  veskInvalidation *e = (veskInvalidation *)veskSharedCalloc(1, sizeof *e);
  if (!e) return -1;
  e->link = link;
  if (!key) {
    e->key = veskNilString;
  } else if (veskStringInitEx(&e->key, key, length, true, 0) != 0) {
    veskSharedFree(e);
    return -1;
  }
  veskInvalidationNode *n = recycle(q);
  if (!n && !(n = (veskInvalidationNode *)veskSharedCalloc(1, sizeof *n))) {
    freeEntry(e);
    return -1;
  }
  enqueue(q, n, e);
  return 0;
}

/* Marks every entry of link still in q, the newest (the tail) excepted, superseded. Safe against
 * the consumer running: every node after the head it published holds an entry that is at most
 * retired, and retired entries are freed only by the cron, on this thread. */
void supersede(veskInvalidationQueue *q, int32_t link) {
  veskInvalidationNode *n = __atomic_load_n(&q->head, __ATOMIC_ACQUIRE);
  while (n != q->tail && (n = __atomic_load_n(&n->next, __ATOMIC_ACQUIRE)) && n != q->tail) {
    if (n->value->link == link) __atomic_store_n(&n->value->superseded, 1, __ATOMIC_RELAXED);
  }
}

/* Empties q on behalf of its consumer. */
void drain(veskInvalidationPool *pool, veskInvalidationQueue *q) {
  while (veskInvalidation *e = veskInvalidationDequeue(q)) veskInvalidationRetire(pool, e);
}

bool isInvalidate(const veskReply *r) {
  return r && r->type == VESK_REPLY_PUSH && r->elements >= 2 && r->element[0]->type == VESK_REPLY_STRING &&
         r->element[0]->len == 10 && memcmp(r->element[0]->str, "invalidate", 10) == 0 &&
         (r->element[1]->type == VESK_REPLY_NIL || r->element[1]->type == VESK_REPLY_ARRAY);
}

/* One queue's part of a broadcast; see the queue for the bound. -1 on no memory. */
int copyToQueue(veskInvalidationPool *pool, veskInvalidationQueue *q, int32_t link, const char *key, size_t length) {
  if (!__atomic_load_n(&q->active, __ATOMIC_ACQUIRE)) return 0;
  uint64_t consumed = __atomic_load_n(&q->consumed, __ATOMIC_ACQUIRE);
  uint64_t *flushAt = link >= 0 && link < VESK_MAX_LINKS ? &q->flushAt[link] : nullptr;
  bool full = q->produced - consumed >= pool->limit;
  if (full && flushAt && *flushAt > consumed) {
    bump(&pool->dropped); /* the link's pending flush, queued after everything, covers this */
    return 0;
  }
  /* The flush first: without memory for it, nothing already queued may be given up. */
  const char *copied = full ? nullptr : key;
  if (copyInto(q, link, copied, length) != 0) return -1;
  if (full) supersede(q, link);
  /* Any flush covers what came before it; a key entry ends the cover. */
  if (flushAt) *flushAt = copied ? 0 : q->produced;
  if (full) bump(&pool->overflows);
  return 0;
}

}  // namespace

veskInvalidationPool *veskInvalidations(void) { return veskSharedData ? veskSharedData->invalidations : nullptr; }

veskInvalidationPool *veskInvalidationsCreate(uint64_t n) {
  veskInvalidationPool *p = (veskInvalidationPool *)veskSharedCalloc(1, sizeof *p);
  if (!p) return nullptr;
  p->queues = (veskInvalidationQueue *)veskSharedCalloc(n ? n : 1, sizeof(veskInvalidationQueue));
  if (!p->queues) {
    veskSharedFree(p);
    return nullptr;
  }
  p->activeBits = (uint64_t *)veskSharedCalloc((n + 63) / 64 + 1, sizeof(uint64_t));
  if (!p->activeBits) {
    veskSharedFree(p->queues);
    veskSharedFree(p);
    return nullptr;
  }
  p->queueCount = n;
  p->limit = VESK_INVALIDATION_QUEUE_LIMIT;
  veskStackInit(&p->retired);
  for (uint64_t i = 0; i < n; i++) {
    veskInvalidationQueue *q = &p->queues[i];
    q->head = q->tail = q->headSnapshot = q->garbage = &q->stub;
  }
  return p;
}

void veskInvalidationsInstallHooks(void) {
  veskLinkPushHook = veskPushCb;
  veskLinkLostHook = veskLinkLostCb;
}

int veskInvalidationBroadcast(veskInvalidationPool *pool, int32_t link, const char *key, size_t length) {
  if (!pool) return 0;
  for (uint64_t w = 0; w * 64 < pool->queueCount; w++) {
    for (uint64_t bits = __atomic_load_n(&pool->activeBits[w], __ATOMIC_ACQUIRE); bits; bits &= bits - 1) {
      if (copyToQueue(pool, &pool->queues[w * 64 + (uint64_t)__builtin_ctzll(bits)], link, key, length) != 0) {
        countOom();
        return -1;
      }
    }
  }
  return 0;
}

void veskPushCb(veskLink *link, veskReply *push) {
  if (!link || !isInvalidate(push)) return;
  veskCacheRecord *cache = veskCache();
  veskInvalidationPool *pool = veskInvalidations();
  const veskReply *keys = push->element[1];
  if (keys->type == VESK_REPLY_NIL) {
    veskInvalidationBroadcast(pool, (int32_t)link->index, nullptr, 0);
    veskCacheFlush(cache, link->index);
    return;
  }
  for (size_t i = 0; i < keys->elements; i++) {
    const veskReply *k = keys->element[i];
    const char *bytes = k->str ? k->str : "";
    size_t len = k->str ? k->len : 0;
    veskCacheDel(cache, link->index, bytes, len);
    veskInvalidationBroadcast(pool, (int32_t)link->index, bytes, len);
  }
}

void veskLinkLostCb(veskLink *link) {
  if (!link) return;
  veskCoalesceLinkLost(link->index);
  veskCacheFlush(veskCache(), link->index);
  veskInvalidationBroadcast(veskInvalidations(), (int32_t)link->index, nullptr, 0);
}

size_t veskInvalidationsCollect(veskInvalidationPool *pool) {
  if (!pool) return 0;
  size_t n = 0;
  veskStackEntry *s = veskStackPopAll(&pool->retired);
  while (s) {
    veskStackEntry *next = s->next;
    freeEntry(VESK_CONTAINER_OF(s, veskInvalidation, retireLink));
    s = next;
    n++;
  }
  return n;
}

veskInvalidation *veskInvalidationDequeue(veskInvalidationQueue *q) {
  veskInvalidationNode *n = __atomic_load_n(&q->head->next, __ATOMIC_ACQUIRE);
  if (!n) return nullptr;
  veskInvalidation *e = n->value;
  __atomic_store_n(&q->head, n, __ATOMIC_RELEASE);
  __atomic_store_n(&q->consumed, q->consumed + 1, __ATOMIC_RELEASE);
  return e;
}

void veskInvalidationRetire(veskInvalidationPool *pool, veskInvalidation *entry) {
  if (entry) veskStackPush(&pool->retired, &entry->retireLink);
}

/* Scans from the end: the first taker gets the last queue, as it always did. A scan of U words
 * per first listener of a request is cheaper than any contention it could save. */
veskInvalidationQueue *veskInvalidationQueueTake(veskInvalidationPool *pool) {
  if (!pool) return nullptr;
  uint64_t self = veskOwnerSelf();
  for (uint64_t i = pool->queueCount; i-- > 0;) {
    veskInvalidationQueue *q = &pool->queues[i];
    uint64_t free = 0;
    if (__atomic_load_n(&q->owner, __ATOMIC_RELAXED) != 0 ||
        !__atomic_compare_exchange_n(&q->owner, &free, self, false, __ATOMIC_ACQ_REL, __ATOMIC_RELAXED))
      continue;
    /* Entries that slipped in while the queue changed hands belong to no one. */
    drain(pool, q);
    __atomic_store_n(&q->active, 1, __ATOMIC_RELEASE);
    __atomic_or_fetch(&pool->activeBits[i / 64], (uint64_t)1 << (i % 64), __ATOMIC_RELEASE);
    return q;
  }
  return nullptr;
}

bool veskInvalidationQueueOwned(const veskInvalidationQueue *q) {
  return q && __atomic_load_n(&q->owner, __ATOMIC_RELAXED) == veskOwnerSelf();
}

/* The worker may still enqueue once after active goes to 0 (it read active first); the drain
 * here and the next taker's drain discard that entry. */
void veskInvalidationQueuePush(veskInvalidationPool *pool, veskInvalidationQueue *q) {
  if (!pool || !q) return;
  uint64_t i = (uint64_t)(q - pool->queues);
  __atomic_and_fetch(&pool->activeBits[i / 64], ~((uint64_t)1 << (i % 64)), __ATOMIC_RELEASE);
  __atomic_store_n(&q->active, 0, __ATOMIC_RELEASE);
  drain(pool, q);
  __atomic_store_n(&q->owner, (uint64_t)0, __ATOMIC_RELEASE);
}

size_t veskInvalidationsReclaim(veskInvalidationPool *pool) {
  if (!pool) return 0;
  uint64_t now = veskMonoUs();
  if (now < pool->nextReclaimUs) return 0;
  pool->nextReclaimUs = now + 200000;
  size_t n = 0;
  for (uint64_t i = 0; i < pool->queueCount; i++) {
    veskInvalidationQueue *q = &pool->queues[i];
    uint64_t owner = __atomic_load_n(&q->owner, __ATOMIC_ACQUIRE);
    /* Only the holder changes a non-zero owner, and a dead holder changes nothing: the worker
     * may consume in its place. */
    if (!owner || veskOwnerAlive(owner)) continue;
    veskInvalidationQueuePush(pool, q);
    bump(&pool->reclaimed);
    n++;
  }
  veskLogReclaim("invalidation queues", n);
  return n;
}

uint64_t veskInvalidationsInUse(const veskInvalidationPool *pool) {
  uint64_t n = 0;
  if (pool) {
    for (uint64_t i = 0; i < pool->queueCount; i++) n += __atomic_load_n(&pool->queues[i].owner, __ATOMIC_RELAXED) != 0;
  }
  return n;
}
