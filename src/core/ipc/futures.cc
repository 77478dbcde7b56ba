/* The futures table: filing, claiming, retiring and the worker's two-phase reclamation. Only the
 * worker mutates the set or frees; the set's allocator callbacks carry no context, so every writer
 * entry point first names the table whose deferred list a replaced map joins. */
#include "futures.h"
#include "log.h"

#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "owner.h"
#include "test_hooks.h"

namespace {
enum { kDeferMarker = 1, kDeferMap = 2 };

/* The table the current writer operation works on (worker thread only). */
veskFutures *writerTable;

uint64_t monoMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (uint64_t)ts.tv_sec * 1000u + (uint64_t)ts.tv_nsec / 1000000u;
}

void *futMalloc(size_t n) {
  char *p = (char *)veskSharedAlloc(n + sizeof(veskFutDeferred));
  return p ? p + sizeof(veskFutDeferred) : nullptr;
}

void defer(veskFutures *t, veskFutDeferred *d, uint32_t kind, uint32_t size) {
  d->kind = kind;
  d->size = size;
  d->next = t->pending;
  t->pending = d;
}

/* ck_hs frees with defer set only a map it has just replaced, which readers may still walk. */
void futFree(void *p, size_t size, bool deferred) {
  if (!p) return;
  veskFutDeferred *d = (veskFutDeferred *)((char *)p - sizeof(veskFutDeferred));
  if (deferred && writerTable)
    defer(writerTable, d, kDeferMap, (uint32_t)size);
  else
    veskSharedFree(d);
}

ck_malloc futAllocator = {futMalloc, nullptr, futFree};

unsigned long hashId(const veskFutures *t, const int64_t *id) { return veskFutFnv1a(id, t->set.seed); }

void freeBatch(veskFutDeferred *d) {
  while (d) {
    veskFutDeferred *next = d->next;
    if (d->kind == kDeferMarker) {
      veskFutureMarkerFree(VESK_CONTAINER_OF(d, veskFutureMarker, deferred));
    } else {
      /* A reader that walked a freed map would meet 0xFF pointers and fail loudly. */
      memset((char *)(d + 1), 0xFF, d->size);
      veskSharedFree(d);
    }
    d = next;
  }
}

void unlinkFiled(veskFutures *t, veskFutureMarker *m) {
  if (m->older)
    m->older->newer = m->newer;
  else
    t->oldest = m->newer;
  if (m->newer)
    m->newer->older = m->older;
  else
    t->newest = m->older;
  m->older = m->newer = nullptr;
  t->filed--;
}

/* Takes a filed marker out of the set and queues it for freeing after the grace period. */
void removeFiled(veskFutures *t, veskFutureMarker *m) {
  if (ck_hs_remove(&t->set, hashId(t, &m->futureId), &m->futureId) != &m->futureId) return;
  unlinkFiled(t, m);
  t->removals++;
  defer(t, &m->deferred, kDeferMarker, 0);
}

/* Frees the word of a dead owner. Called only for a word that holds back a phase, and once a
 * second for all of them, so the liveness check stays off the common path. */
bool readerGone(veskFutures *t, veskFutReader *w) {
  uint64_t owner = __atomic_load_n(&w->owner, __ATOMIC_ACQUIRE);
  if (!owner || !t->ownerAlive || t->ownerAlive(owner)) return false;
  __atomic_store_n(&w->inside, 0u, __ATOMIC_RELAXED);
  __atomic_store_n(&w->owner, (uint64_t)0, __ATOMIC_RELEASE);
  t->readersReclaimed++;
  return true;
}

bool oldParityDrained(veskFutures *t) {
  uint32_t old = (__atomic_load_n(&t->phase, __ATOMIC_RELAXED) & 1u) ^ 1u;
  for (uint32_t i = 0; i < t->readerWordCount; i++) {
    veskFutReader *w = &t->readerWords[i];
    uint32_t in = __atomic_load_n(&w->inside, __ATOMIC_SEQ_CST);
    if (in && ((in - 1) & 1u) == old && !readerGone(t, w)) return false;
  }
  uint32_t r = __atomic_load_n(&t->readers[old], __ATOMIC_SEQ_CST);
  if (r > t->base[old]) return false;
  /* Below the base: a reader taken for dead was alive after all and has left. */
  t->base[old] = r;
  return true;
}

/* Frees the limbo batch once every reader that could have seen it has left, then moves the
 * pending batch into limbo behind a phase flip. Never blocks. */
void advance(veskFutures *t) {
  uint64_t now = monoMs();
  if (now - t->readerCheckMs >= 1000) {
    t->readerCheckMs = now;
    for (uint32_t i = 0; i < t->readerWordCount; i++)
      if (__atomic_load_n(&t->readerWords[i].owner, __ATOMIC_RELAXED)) readerGone(t, &t->readerWords[i]);
  }
  if (t->limbo) {
    if (!oldParityDrained(t)) {
      if (now - t->limboSinceMs < t->stuckMs) return;
      uint32_t old = (t->phase & 1u) ^ 1u;
      t->base[old] = __atomic_load_n(&t->readers[old], __ATOMIC_SEQ_CST);
      /* A live process stopped inside a section (a debugger, SIGSTOP) is given up on too. */
      for (uint32_t i = 0; i < t->readerWordCount; i++) {
        uint32_t in = __atomic_load_n(&t->readerWords[i].inside, __ATOMIC_SEQ_CST);
        if (in && ((in - 1) & 1u) == old) __atomic_store_n(&t->readerWords[i].inside, 0u, __ATOMIC_RELAXED);
      }
      t->stuckReaders++;
    }
    freeBatch(t->limbo);
    t->limbo = nullptr;
  }
  if (!t->pending) return;
  t->limbo = t->pending;
  t->pending = nullptr;
  t->limboSinceMs = now;
  /* Everything in limbo left the set before this store; a reader that sees the new phase cannot
   * find it, and one counted under the old phase is waited for. */
  __atomic_store_n(&t->phase, t->phase + 1, __ATOMIC_SEQ_CST);
  if (oldParityDrained(t)) {
    freeBatch(t->limbo);
    t->limbo = nullptr;
  }
}

/* Tombstones lengthen probes; a rebuild after as many removals as the initial capacity keeps
 * lookups short at amortised O(1) per removal. The old map goes through the grace period. */
void maybeRebuild(veskFutures *t) {
  if (t->removals < t->capacity) return;
  if (ck_hs_rebuild(&t->set)) t->removals = 0;
}

veskFutureMarker *file(veskFutures *t, veskFutureMarker *m) {
  writerTable = t;
  m->state = VESK_MARKER_FILED;
  m->filedMs = monoMs();
  m->sender = 0;
  m->claimer = 0;
  /* The marker's contents must be visible before its pointer is. */
  __atomic_thread_fence(__ATOMIC_RELEASE);
  if (!ck_hs_put(&t->set, hashId(t, &m->futureId), &m->futureId)) {
    veskFutureMarkerFree(m);
    return nullptr;
  }
  m->older = t->newest;
  m->newer = nullptr;
  if (t->newest)
    t->newest->newer = m;
  else
    t->oldest = m;
  t->newest = m;
  t->filed++;
  return m;
}

bool isTextType(int type) {
  return type == VESK_REPLY_STRING || type == VESK_REPLY_ERROR || type == VESK_REPLY_VERB ||
         type == VESK_REPLY_BIGNUM;
}
}  // namespace

unsigned long veskFutFnv1a(const void *key, unsigned long seed) {
  const unsigned char *b = (const unsigned char *)key;
  uint64_t h = seed;
  for (int i = 0; i < 8; i++) h = (h ^ b[i]) * 0x100000001b3ull;
  return (unsigned long)h;
}

bool veskFutCmp(const void *a, const void *b) { return *(const int64_t *)a == *(const int64_t *)b; }

int veskFuturesInit(veskFutures *table, uint32_t capacity) {
  memset((void *)table, 0, sizeof *table);
  writerTable = table;
  if (!ck_hs_init(&table->set, CK_HS_MODE_OBJECT | CK_HS_MODE_DELETE, veskFutFnv1a, veskFutCmp, &futAllocator,
                  capacity, (unsigned long)rand()))
    return -1;
  veskStackInit(&table->retired);
  table->nextId = 1;
  table->capacity = capacity < 64 ? 64 : capacity;
  table->stuckMs = VESK_FUT_STUCK_MS;
  table->readerWords = (veskFutReader *)veskSharedCalloc(table->capacity, sizeof(veskFutReader));
  if (!table->readerWords) {
    ck_hs_destroy(&table->set);
    return -1;
  }
  table->readerWordCount = (uint32_t)table->capacity;
  return 0;
}

int64_t veskFuturesNextID(veskFutures *table) { return __atomic_fetch_add(&table->nextId, 1, __ATOMIC_RELAXED); }

veskFutureMarker *veskFuturesEmplaceReply(veskFutures *table, int64_t id, const veskReply *reply) {
  if (!reply) return nullptr;
  veskFutureMarker *m = (veskFutureMarker *)veskSharedCalloc(1, sizeof(veskFutureMarker));
  if (!m) return nullptr;
  m->futureId = id;
  m->type = reply->type;
  if (isTextType(reply->type)) {
    if (veskStringInitFromReply(&m->payload.str, reply) != 0) m->error = 1;
  } else if (reply->type == VESK_REPLY_ARRAY || reply->type == VESK_REPLY_MAP || reply->type == VESK_REPLY_SET) {
    int rc = veskInitArrayFromReply(&m->payload.array, reply);
    if (rc == VESK_PACK_NOT_FLAT) {
      m->payload.reply = veskCloneRedisReply(reply);
      if (m->payload.reply)
        m->type = VESK_MARKER_CLONE;
      else
        m->error = 1;
    } else if (rc != VESK_PACK_OK) {
      m->error = 1;
    }
  } else if (reply->type == VESK_REPLY_INTEGER || reply->type == VESK_REPLY_BOOL) {
    m->payload.integer = reply->integer;
  } else if (reply->type == VESK_REPLY_DOUBLE) {
    m->payload.dval = reply->dval;
  }
  if (m->error) memset(&m->payload, 0, sizeof m->payload);
  return file(table, m);
}

veskFutureMarker *veskFuturesEmplaceError(veskFutures *table, int64_t id, uint32_t flags, int32_t kind) {
  veskFutureMarker *m = (veskFutureMarker *)veskSharedCalloc(1, sizeof(veskFutureMarker));
  if (!m) return nullptr;
  m->futureId = id;
  m->error = 1;
  m->flags = flags;
  m->kind = kind;
  return file(table, m);
}

namespace {
/* This thread's word: its index, for the token it was claimed with, and how deep its sections
 * nest (inner sections keep the outer one's phase, the older and so the safer one). */
thread_local veskFutures *myTable;
thread_local uint64_t myToken;
thread_local int32_t myWord = -1;
thread_local uint32_t myDepth;

int32_t ownWord(veskFutures *t) {
  uint64_t me = veskOwnerSelf();
  /* The word still ours (the worker frees only a dead owner's; a new table has none of ours). */
  if (myTable == t && myToken == me &&
      (myWord < 0 || __atomic_load_n(&t->readerWords[myWord].owner, __ATOMIC_RELAXED) == me))
    return myWord;
  myTable = t;
  myToken = me;
  myWord = -1;
  myDepth = 0;
  for (uint32_t i = 0; i < t->readerWordCount; i++) {
    uint64_t expected = 0;
    if (__atomic_load_n(&t->readerWords[i].owner, __ATOMIC_RELAXED) == 0 &&
        __atomic_compare_exchange_n(&t->readerWords[i].owner, &expected, me, false, __ATOMIC_ACQ_REL, __ATOMIC_RELAXED)) {
      myWord = (int32_t)i;
      break;
    }
  }
  return myWord;
}
}  // namespace

uint32_t veskFuturesReadBegin(veskFutures *table) {
  int32_t word = ownWord(table);
  if (word >= 0) {
    veskFutReader *w = &table->readerWords[word];
    if (myDepth++) return 2 + (uint32_t)word;
    for (;;) {
      uint32_t p = __atomic_load_n(&table->phase, __ATOMIC_SEQ_CST);
      __atomic_store_n(&w->inside, (p & 1u) + 1, __ATOMIC_SEQ_CST);
      if (__atomic_load_n(&table->phase, __ATOMIC_SEQ_CST) == p) return 2 + (uint32_t)word;
    }
  }
  for (;;) {
    uint32_t p = __atomic_load_n(&table->phase, __ATOMIC_SEQ_CST);
    __atomic_fetch_add(&table->readers[p & 1u], 1, __ATOMIC_SEQ_CST);
    /* Counted under a phase the worker has already left: it may not be waiting for us. */
    if (__atomic_load_n(&table->phase, __ATOMIC_SEQ_CST) == p) return p & 1u;
    __atomic_fetch_sub(&table->readers[p & 1u], 1, __ATOMIC_SEQ_CST);
  }
}

void veskFuturesReadEnd(veskFutures *table, uint32_t slot) {
  if (slot >= 2) {
    if (--myDepth == 0) __atomic_store_n(&table->readerWords[slot - 2].inside, 0u, __ATOMIC_RELEASE);
    return;
  }
  __atomic_fetch_sub(&table->readers[slot], 1, __ATOMIC_RELEASE);
}

veskFutureMarker *veskFuturesGetMarker(veskFutures *table, int64_t id) {
  uint32_t slot = veskFuturesReadBegin(table);
  void *key = ck_hs_get(&table->set, hashId(table, &id), &id);
  veskFutureMarker *m = key ? VESK_CONTAINER_OF(key, veskFutureMarker, futureId) : nullptr;
  if (m) {
    uint32_t expected = VESK_MARKER_FILED;
    if (!__atomic_compare_exchange_n(&m->state, &expected, VESK_MARKER_CLAIMED, false, __ATOMIC_ACQ_REL,
                                     __ATOMIC_ACQUIRE))
      m = nullptr;
    else
      __atomic_store_n(&m->claimer, veskOwnerSelf(), __ATOMIC_RELEASE);
  }
  veskFuturesReadEnd(table, slot);
  return m;
}

void veskFuturesDelMarker(veskFutures *table, veskFutureMarker *marker) {
  /* Only the claimer retires, and only once: a second push of the same marker would tie the
   * retired stack into a loop. */
  uint32_t expected = VESK_MARKER_CLAIMED;
  if (!__atomic_compare_exchange_n(&marker->state, &expected, VESK_MARKER_RETIRED, false, __ATOMIC_ACQ_REL,
                                   __ATOMIC_ACQUIRE))
    return;
  VESK_TEST_PARK("marker-retiring");
  veskStackPush(&table->retired, &marker->next);
}

size_t veskFuturesGC(veskFutures *table) {
  writerTable = table;
  size_t n = 0;
  veskStackEntry *e = veskStackPopAll(&table->retired);
  while (e) {
    veskStackEntry *next = e->next;
    removeFiled(table, VESK_CONTAINER_OF(e, veskFutureMarker, next));
    n++;
    e = next;
  }
  maybeRebuild(table);
  advance(table);
  return n;
}

size_t veskFuturesReclaimDead(veskFutures *table, uint64_t minAgeMs, uint64_t maxAgeMs, bool (*alive)(uint64_t)) {
  writerTable = table;
  uint64_t now = monoMs();
  size_t n = 0;
  /* Markers of one dead process come in runs: remember the last verdict. */
  uint64_t judged = 0;
  bool judgedAlive = true;
  auto lives = [&](uint64_t token) {
    if (token != judged) {
      judged = token;
      judgedAlive = alive(token);
    }
    return judgedAlive;
  };
  veskFutureMarker *m = table->oldest;
  while (m && now - m->filedMs >= minAgeMs) {
    veskFutureMarker *newer = m->newer;
    uint32_t state = __atomic_load_n(&m->state, __ATOMIC_ACQUIRE);
    uint64_t judge = state == VESK_MARKER_FILED ? m->sender : __atomic_load_n(&m->claimer, __ATOMIC_ACQUIRE);
    if (!judge && state != VESK_MARKER_FILED && now - m->filedMs >= maxAgeMs) judge = m->sender;
    if (judge && (state == VESK_MARKER_FILED || state == VESK_MARKER_CLAIMED || state == VESK_MARKER_RETIRED) &&
        !lives(judge) &&
        __atomic_compare_exchange_n(&m->state, &state, VESK_MARKER_RECLAIMED, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
      removeFiled(table, m);
      n++;
    }
    m = newer;
  }
  table->reclaimedDead += n;
  veskLogReclaim("reply markers", n);
  maybeRebuild(table);
  advance(table);
  return n;
}

size_t veskFuturesReclaim(veskFutures *table, uint64_t maxAgeMs) {
  writerTable = table;
  uint64_t now = monoMs();
  size_t n = 0;
  veskFutureMarker *m = table->oldest;
  while (m && now - m->filedMs >= maxAgeMs) {
    veskFutureMarker *newer = m->newer;
    /* Claimed markers belong to their waiter, which retires them. */
    uint32_t expected = VESK_MARKER_FILED;
    if (__atomic_compare_exchange_n(&m->state, &expected, VESK_MARKER_RECLAIMED, false, __ATOMIC_ACQ_REL,
                                    __ATOMIC_ACQUIRE)) {
      removeFiled(table, m);
      n++;
    }
    m = newer;
  }
  table->reclaimed += n;
  maybeRebuild(table);
  advance(table);
  return n;
}

uint64_t veskFuturesCount(const veskFutures *table) { return table->filed; }

void veskFutureMarkerFree(veskFutureMarker *marker) {
  if (!marker) return;
  if (!marker->error) {
    veskString *str = &marker->payload.str;
    if (isTextType(marker->type)) {
      if (!(str->flags & VESK_STRING_NOT_OWNED) && str->bytes) memset(str->bytes, 0xFF, str->length);
      veskStringFree(str, false);
    } else if (marker->type == VESK_REPLY_ARRAY || marker->type == VESK_REPLY_MAP ||
               marker->type == VESK_REPLY_SET) {
      veskArrayPayloadFree(&marker->payload.array);
    } else if (marker->type == VESK_MARKER_CLONE) {
      veskReplyCopyFree(marker->payload.reply);
    }
  }
  /* Freed markers read as garbage (id -1, state out of range) to anyone who kept a pointer. */
  memset((void *)marker, 0xFF, sizeof *marker);
  veskSharedFree(marker);
}

void veskFuturesFree(veskFutures *table) {
  writerTable = table;
  for (veskFutureMarker *m = table->oldest; m;) {
    veskFutureMarker *newer = m->newer;
    veskFutureMarkerFree(m);
    m = newer;
  }
  table->oldest = table->newest = nullptr;
  table->filed = 0;
  freeBatch(table->pending);
  freeBatch(table->limbo);
  table->pending = table->limbo = nullptr;
  if (table->set.map) ck_hs_destroy(&table->set);
  table->set.map = nullptr;
  veskSharedFree(table->readerWords);
  table->readerWords = nullptr;
  table->readerWordCount = 0;
  veskStackInit(&table->retired);
  writerTable = nullptr;
}
