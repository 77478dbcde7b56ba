/* The futures table: filing, claiming, retiring and the worker's two-phase reclamation. Only the
 * worker mutates the set or frees; the set's allocator callbacks carry no context, so every writer
 * entry point first names the table whose deferred list a replaced map joins. */
#include "futures.h"
#include "log.h"

#include <stdlib.h>
#include <string.h>
#include <errno.h>
#include <sched.h>
#include <signal.h>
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

constexpr uint64_t kInsideMask = 0xFFFFFFFFull;
/* A filed marker no sender is recorded for is reclaimed this long after filing. */
constexpr uint64_t kOrphanAgeMs = 1000;

/* Gives back the word of a dead holder. Called for a word that holds a phase back, and once a
 * second for every word in use (a holder that died between taking a word and entering leaves it
 * taken but outside), so the liveness check stays off the common path. The owner goes to REAPING
 * first: a process taking the word back itself (veskFuturesReadBegin) then cannot race us. */
bool readerGone(veskFutures *t, veskFutReader *w) {
  uint64_t owner = __atomic_load_n(&w->owner, __ATOMIC_ACQUIRE);
  if (!owner || owner == VESK_FUT_WORD_REAPING || !t->ownerAlive || t->ownerAlive(owner)) return false;
  if (!__atomic_compare_exchange_n(&w->owner, &owner, VESK_FUT_WORD_REAPING, false, __ATOMIC_ACQ_REL, __ATOMIC_RELAXED))
    return false;
  __atomic_store_n(&w->state, __atomic_load_n(&w->state, __ATOMIC_RELAXED) & ~kInsideMask, __ATOMIC_RELAXED);
  __atomic_store_n(&w->hazard, (void *)nullptr, __ATOMIC_RELAXED);
  __atomic_store_n(&w->unacked, 0u, __ATOMIC_RELAXED);
  __atomic_store_n(&w->owner, (uint64_t)0, __ATOMIC_RELEASE);
  t->readersReclaimed++;
  return true;
}

bool insideUnder(uint64_t state, uint32_t parity) {
  uint32_t in = (uint32_t)(state & kInsideMask);
  return in && ((in - 1) & 1u) == parity;
}

bool oldParityDrained(veskFutures *t) {
  uint32_t old = (__atomic_load_n(&t->phase, __ATOMIC_RELAXED) & 1u) ^ 1u;
  for (uint32_t i = 0; i < t->readerWordCount; i++) {
    veskFutReader *w = &t->readerWords[i];
    if (insideUnder(__atomic_load_n(&w->state, __ATOMIC_SEQ_CST), old) && !readerGone(t, w)) return false;
  }
  return true;
}

/* Ends, under their live holders, the sections still inside under the old parity. unacked goes
 * up before the swap and back down when the swap loses to the holder's own leave; a holder whose
 * leave fails clears it after, so it never stays up behind a holder that has moved on. */
void revokeOldParity(veskFutures *t) {
  uint32_t old = (t->phase & 1u) ^ 1u;
  for (uint32_t i = 0; i < t->readerWordCount; i++) {
    veskFutReader *w = &t->readerWords[i];
    uint64_t s = __atomic_load_n(&w->state, __ATOMIC_SEQ_CST);
    if (!insideUnder(s, old)) continue;
    __atomic_store_n(&w->unacked, 1u, __ATOMIC_SEQ_CST);
    uint64_t revoked = ((s >> 32) + 1) << 32;
    if (__atomic_compare_exchange_n(&w->state, &s, revoked, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST))
      t->stuckReaders++;
    else
      __atomic_store_n(&w->unacked, 0u, __ATOMIC_SEQ_CST);
  }
}

/* What a revoked holder that has not resumed may still touch: the marker it named as its hazard
 * (it may be about to claim it) and, while any such holder is out, every replaced map (it may be
 * inside a probe). Everything else in the batch is freed; the rest waits in `held`. */
void freePastGrace(veskFutures *t, veskFutDeferred *d) {
  bool unacked = false;
  void *hazards[64];
  uint32_t nh = 0;
  bool overflow = false;
  for (uint32_t i = 0; i < t->readerWordCount; i++) {
    veskFutReader *w = &t->readerWords[i];
    if (!__atomic_load_n(&w->owner, __ATOMIC_RELAXED)) continue;
    if (__atomic_load_n(&w->unacked, __ATOMIC_SEQ_CST)) unacked = true;
    if (void *h = __atomic_load_n(&w->hazard, __ATOMIC_SEQ_CST)) {
      if (nh < 64)
        hazards[nh++] = h;
      else
        overflow = true;
    }
  }
  t->revokedOut = unacked;
  auto hazarded = [&](veskFutDeferred *x) {
    if (overflow) return true;
    void *m = VESK_CONTAINER_OF(x, veskFutureMarker, deferred);
    for (uint32_t i = 0; i < nh; i++)
      if (hazards[i] == m) return true;
    return false;
  };
  while (d) {
    veskFutDeferred *next = d->next;
    bool keep = d->kind == kDeferMarker ? hazarded(d) : unacked;
    d->next = nullptr;
    if (keep) {
      d->next = t->held;
      t->held = d;
    } else {
      freeBatch(d);
    }
    d = next;
  }
}

/* Frees the limbo batch once every reader that could have seen it has left (or, past stuckMs,
 * been revoked), then moves the pending batch into limbo behind a phase flip. Never blocks. */
void advance(veskFutures *t, bool pressed = false) {
  uint64_t now = monoMs();
  uint64_t bound = pressed && t->stuckMs > VESK_FUT_PRESSED_MS ? VESK_FUT_PRESSED_MS : t->stuckMs;
  if (now - t->readerCheckMs >= 1000) {
    t->readerCheckMs = now;
    for (uint32_t i = 0; i < t->readerWordCount; i++)
      if (__atomic_load_n(&t->readerWords[i].owner, __ATOMIC_RELAXED)) readerGone(t, &t->readerWords[i]);
  }
  if (t->held) {
    veskFutDeferred *held = t->held;
    t->held = nullptr;
    freePastGrace(t, held);
  }
  if (t->limbo) {
    if (!oldParityDrained(t)) {
      if (now - t->limboSinceMs < bound) return;
      revokeOldParity(t);
    }
    freePastGrace(t, t->limbo);
    t->limbo = nullptr;
  }
  if (!t->pending) return;
  t->limbo = t->pending;
  t->pending = nullptr;
  t->limboSinceMs = now;
  /* Everything in limbo left the set before this store; a reader that sees the new phase cannot
   * find it, and one inside under the old phase is waited for. */
  __atomic_store_n(&t->phase, t->phase + 1, __ATOMIC_SEQ_CST);
  if (oldParityDrained(t)) {
    freePastGrace(t, t->limbo);
    t->limbo = nullptr;
  }
}

/* Tombstones lengthen probes; a rebuild after as many removals as the initial capacity keeps
 * lookups short at amortised O(1) per removal. The old map goes through the grace period. */
void maybeRebuild(veskFutures *t) {
  /* Every map replaced while a revoked holder is out is kept until it resumes: one rebuild a
   * second then, so a long stop keeps one map per second of it (and those growth replaces). */
  if (t->removals < t->capacity) return;
  uint64_t now = monoMs();
  if (t->revokedOut && now - t->rebuiltMs < 1000) return;
  t->rebuiltMs = now;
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
  uint32_t words = table->capacity > VESK_FUT_MIN_WORDS ? (uint32_t)table->capacity : VESK_FUT_MIN_WORDS;
  table->readerWords = (veskFutReader *)veskSharedCalloc(words, sizeof(veskFutReader));
  if (!table->readerWords) {
    ck_hs_destroy(&table->set);
    return -1;
  }
  table->readerWordCount = words;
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
/* This thread's word while inside, how deep its sections nest (inner ones share the outer one),
 * and the state it entered with: the word still holding it means the section was not revoked. */
thread_local veskFutures *myTable;
thread_local int32_t myWord = -1;
thread_local uint32_t myDepth;
thread_local uint64_t myState;

/* A free word, or one whose holder is gone (kill finds no such pid: the check any process may
 * make), or -1 after about a second of finding neither. Words are held only inside sections, so
 * a wait is one for a probe of another process to end. */
int32_t takeWord(veskFutures *t) {
  uint64_t me = veskOwnerSelf();
  uint32_t n = t->readerWordCount;
  uint32_t start = (uint32_t)((uint64_t)(uint32_t)veskOwnerPid(me) * 2654435761u % n);
  for (uint32_t round = 0; round < 12000; round++) {
    for (uint32_t k = 0; k < n; k++) {
      uint32_t i = (start + k) % n;
      uint64_t expected = 0;
      if (__atomic_load_n(&t->readerWords[i].owner, __ATOMIC_RELAXED) == 0 &&
          __atomic_compare_exchange_n(&t->readerWords[i].owner, &expected, me, false, __ATOMIC_ACQ_REL, __ATOMIC_RELAXED))
        return (int32_t)i;
    }
    for (uint32_t k = 0; k < n; k++) {
      uint32_t i = (start + k) % n;
      veskFutReader *w = &t->readerWords[i];
      uint64_t o = __atomic_load_n(&w->owner, __ATOMIC_ACQUIRE);
      if (!o || o == VESK_FUT_WORD_REAPING || o == me) continue;
      if (kill(veskOwnerPid(o), 0) == 0 || errno != ESRCH) continue;
      if (!__atomic_compare_exchange_n(&w->owner, &o, me, false, __ATOMIC_ACQ_REL, __ATOMIC_RELAXED)) continue;
      __atomic_store_n(&w->hazard, (void *)nullptr, __ATOMIC_RELAXED);
      __atomic_store_n(&w->unacked, 0u, __ATOMIC_RELAXED);
      return (int32_t)i;
    }
    if (round == 0) __atomic_add_fetch(&t->wordWaits, 1, __ATOMIC_RELAXED);
    if (round < 200) {
      sched_yield();
    } else {
      timespec pause = {0, 100000};
      nanosleep(&pause, nullptr);
    }
  }
  return -1;
}

veskFutReader *myReader(veskFutures *t) { return myWord >= 0 && myTable == t ? &t->readerWords[myWord] : nullptr; }
/* Whether the section this thread is in still holds. */
bool sectionHolds(veskFutures *t) {
  veskFutReader *w = myReader(t);
  return w && __atomic_load_n(&w->state, __ATOMIC_SEQ_CST) == myState;
}
}  // namespace

uint32_t veskFuturesReadBegin(veskFutures *table) {
  if (myDepth && myTable == table) {
    myDepth++;
    return (uint32_t)myWord;
  }
  int32_t word = takeWord(table);
  if (word < 0) return UINT32_MAX;
  myTable = table;
  myWord = word;
  myDepth = 1;
  veskFutReader *w = &table->readerWords[word];
  uint64_t cur = __atomic_load_n(&w->state, __ATOMIC_RELAXED), first = cur >> 32;
  /* Swaps, not stores: a revocation landing between two tries must not be written over. */
  for (;;) {
    uint32_t p = __atomic_load_n(&table->phase, __ATOMIC_SEQ_CST);
    uint64_t s = (cur & ~kInsideMask) | ((p & 1u) + 1);
    if (!__atomic_compare_exchange_n(&w->state, &cur, s, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST)) continue;
    cur = s;
    if (__atomic_load_n(&table->phase, __ATOMIC_SEQ_CST) != p) continue;
    myState = s;
    /* Revoked before anything was read: seen, so nothing needs keeping for this holder. */
    if ((s >> 32) != first) __atomic_store_n(&w->unacked, 0u, __ATOMIC_SEQ_CST);
    return (uint32_t)word;
  }
}

bool veskFuturesReadEnd(veskFutures *table, uint32_t slot) {
  if (slot == UINT32_MAX || slot != (uint32_t)myWord || myTable != table || !myDepth) return false;
  veskFutReader *w = &table->readerWords[slot];
  if (--myDepth) return sectionHolds(table);
  uint64_t expected = myState;
  bool held = __atomic_compare_exchange_n(&w->state, &expected, myState & ~kInsideMask, false, __ATOMIC_RELEASE,
                                          __ATOMIC_RELAXED);
  /* Revoked: the worker waits for this before it frees what a resumed holder could still touch. */
  if (!held) __atomic_store_n(&w->unacked, 0u, __ATOMIC_SEQ_CST);
  myWord = -1;
  __atomic_store_n(&w->owner, (uint64_t)0, __ATOMIC_RELEASE);
  return held;
}

veskFutureMarker *veskFuturesGetMarker(veskFutures *table, int64_t id) {
  /* A revoked section is repeated: it takes a holder paused past stuckMs twice in a row to need a
   * third look, so the bound only guards against a table that keeps revoking. */
  for (int attempt = 0; attempt < 8; attempt++) {
    uint32_t slot = veskFuturesReadBegin(table);
    if (slot == UINT32_MAX) return nullptr;
    void *key = ck_hs_get(&table->set, hashId(table, &id), &id);
    veskFutureMarker *m = key ? VESK_CONTAINER_OF(key, veskFutureMarker, futureId) : nullptr;
    bool claimed = false;
    if (m) {
      veskFutReader *w = &table->readerWords[slot];
      /* Named before the check: once the check passes, the worker sees the name before it frees. */
      void *outer = __atomic_load_n(&w->hazard, __ATOMIC_RELAXED);
      __atomic_store_n(&w->hazard, (void *)m, __ATOMIC_SEQ_CST);
      VESK_TEST_PARK("marker-lookup");
      if (sectionHolds(table)) {
        uint32_t expected = VESK_MARKER_FILED;
        claimed = __atomic_compare_exchange_n(&m->state, &expected, VESK_MARKER_CLAIMED, false, __ATOMIC_ACQ_REL,
                                              __ATOMIC_ACQUIRE);
        if (claimed) __atomic_store_n(&m->claimer, veskOwnerSelf(), __ATOMIC_RELEASE);
      }
      __atomic_store_n(&w->hazard, outer, __ATOMIC_RELEASE);
    }
    bool held = veskFuturesReadEnd(table, slot);
    /* A claim made while the section held is the caller's whatever happened after it. */
    if (claimed) return m;
    if (held) return nullptr;
    __atomic_add_fetch(&table->revokedRetries, 1, __ATOMIC_RELAXED);
  }
  return nullptr;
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

namespace {
size_t collect(veskFutures *table, bool pressed) {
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
  advance(table, pressed);
  return n;
}
}  // namespace

size_t veskFuturesGC(veskFutures *table) { return collect(table, false); }
size_t veskFuturesGCPressed(veskFutures *table) { return collect(table, true); }

size_t veskFuturesReclaimDead(veskFutures *table, uint64_t minAgeMs, uint64_t maxAgeMs, bool (*alive)(uint64_t)) {
  writerTable = table;
  uint64_t now = monoMs();
  size_t n = 0;
  uint64_t soon = maxAgeMs < kOrphanAgeMs ? maxAgeMs : kOrphanAgeMs;
  /* Every filed marker is looked at on every pass, so each party is judged once a pass: the
   * verdicts of the last 32 distinct tokens are kept. */
  uint64_t judged[32] = {0};
  bool verdict[32];
  uint32_t nextJudged = 0;
  auto lives = [&](uint64_t token) {
    for (uint32_t i = 0; i < 32; i++)
      if (judged[i] == token) return verdict[i];
    uint32_t i = nextJudged++ % 32;
    judged[i] = token;
    return verdict[i] = alive(token);
  };
  veskFutureMarker *m = table->oldest;
  while (m && now - m->filedMs >= minAgeMs) {
    veskFutureMarker *newer = m->newer;
    uint32_t state = __atomic_load_n(&m->state, __ATOMIC_ACQUIRE);
    uint64_t judge = state == VESK_MARKER_FILED ? m->sender : __atomic_load_n(&m->claimer, __ATOMIC_ACQUIRE);
    /* A claimer that died between its swap and storing its token is judged by the sender, which
     * is the same process unless a forked child resolved its parent's future. */
    if (!judge && state != VESK_MARKER_FILED && now - m->filedMs >= soon) judge = m->sender;
    /* Filed for no one on record (its record was taken back from a dead sender before the reply
     * came): nobody can be waiting for it once a live waiter would long have claimed it. */
    bool orphan = !judge && state == VESK_MARKER_FILED && now - m->filedMs >= soon;
    if ((orphan || judge) && (state == VESK_MARKER_FILED || state == VESK_MARKER_CLAIMED || state == VESK_MARKER_RETIRED) &&
        (orphan || !lives(judge)) &&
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
  freeBatch(table->held);
  table->pending = table->limbo = table->held = nullptr;
  if (table->set.map) ck_hs_destroy(&table->set);
  table->set.map = nullptr;
  veskSharedFree(table->readerWords);
  table->readerWords = nullptr;
  table->readerWordCount = 0;
  veskStackInit(&table->retired);
  writerTable = nullptr;
}
