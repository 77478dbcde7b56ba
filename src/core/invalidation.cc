/* Invalidation intake, broadcast and the queues' hand-over between processes. The worker is the
 * only producer and the only allocator; consumers only move the FIFO head and push spent entries
 * onto the retire stack. */
#include "invalidation.h"

#include <string.h>

#include "cache.h"
#include "links.h"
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
}

bool isInvalidate(const veskReply *r) {
  return r && r->type == VESK_REPLY_PUSH && r->elements >= 2 && r->element[0]->type == VESK_REPLY_STRING &&
         r->element[0]->len == 10 && memcmp(r->element[0]->str, "invalidate", 10) == 0 &&
         (r->element[1]->type == VESK_REPLY_NIL || r->element[1]->type == VESK_REPLY_ARRAY);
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
  p->queueCount = n;
  veskStackInit(&p->freeQueues);
  veskStackInit(&p->retired);
  /* Pushed in array order, so the first taker gets the last queue. */
  for (uint64_t i = 0; i < n; i++) {
    veskInvalidationQueue *q = &p->queues[i];
    q->head = q->tail = q->headSnapshot = q->garbage = &q->stub;
    veskStackPushUnsafe(&p->freeQueues, &q->poolLink);
  }
  return p;
}

void veskInvalidationsInstallHooks(void) {
  veskLinkPushHook = veskPushCb;
  veskLinkLostHook = veskLinkLostCb;
}

int veskInvalidationBroadcast(veskInvalidationPool *pool, int32_t link, const char *key, size_t length) {
  if (!pool) return 0;
  for (uint64_t i = 0; i < pool->queueCount; i++) {
    veskInvalidationQueue *q = &pool->queues[i];
    if (!__atomic_load_n(&q->active, __ATOMIC_ACQUIRE)) continue;
    veskInvalidation *e = (veskInvalidation *)veskSharedCalloc(1, sizeof *e);
    bool ok = e != nullptr;
    if (ok) {
      e->link = link;
      if (key) {
        ok = veskStringInitEx(&e->key, key, length, true, 0) == 0;
      } else {
        e->key = veskNilString;
      }
    }
    veskInvalidationNode *n = nullptr;
    if (ok && !(n = recycle(q)) && !(n = (veskInvalidationNode *)veskSharedCalloc(1, sizeof *n))) ok = false;
    if (!ok) {
      if (e) freeEntry(e);
      countOom();
      return -1;
    }
    enqueue(q, n, e);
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
  return e;
}

void veskInvalidationRetire(veskInvalidationPool *pool, veskInvalidation *entry) {
  if (entry) veskStackPush(&pool->retired, &entry->retireLink);
}

veskInvalidationQueue *veskInvalidationQueueTake(veskInvalidationPool *pool) {
  if (!pool) return nullptr;
  veskStackEntry *s = veskStackPop(&pool->freeQueues);
  if (!s) return nullptr;
  veskInvalidationQueue *q = VESK_CONTAINER_OF(s, veskInvalidationQueue, poolLink);
  while (veskInvalidation *e = veskInvalidationDequeue(q)) veskInvalidationRetire(pool, e);
  int32_t zero = 0;
  __atomic_compare_exchange_n(&q->active, &zero, 1, false, __ATOMIC_ACQ_REL, __ATOMIC_RELAXED);
  return q;
}

void veskInvalidationQueuePush(veskInvalidationPool *pool, veskInvalidationQueue *q) {
  if (!pool || !q) return;
  __atomic_sub_fetch(&q->active, 1, __ATOMIC_ACQ_REL);
  while (veskInvalidation *e = veskInvalidationDequeue(q)) veskInvalidationRetire(pool, e);
  veskStackPush(&pool->freeQueues, &q->poolLink);
}
