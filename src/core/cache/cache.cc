/* Cache structure: epoch domain, reader slots and reclamation. The key sets and link registry
 * join this unit as links arrive, and the cache keeps to its share of the heap here; everything
 * here is safe to call from any process except where a function says "worker". */
#include "cache.h"
#include "log.h"

#include <errno.h>
#include <signal.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "clock.h"
#include "fatal.h"
#include "keys.h"
#include "owner.h"
#include "shared_heap.h"
#include "siphash.h"

/* The worker's epoch record, where deferred set frees wait out their grace period. Set in the
 * master before any fork; only the worker frees. */
static ck_epoch_record_t *veskCacheHsEpochRec;
/* The record whose share the key-set maps and destroyed entries are counted in (the epoch
 * callbacks get only the entry). Set with veskCacheHsEpochRec. */
static veskCacheRecord *veskCacheShareOf;

int veskCacheInit(veskCacheRecord *cache, uint64_t n) {
  /* Epoch records want their own cache lines; the slot array is never freed. */
  char *raw = (char *)veskShCalloc(1, n * sizeof(veskReaderSlot) + alignof(veskReaderSlot));
  uint64_t *owners = (uint64_t *)veskShCalloc(n ? n : 1, sizeof(uint64_t));
  if (!raw || !owners) {
    veskShFree(raw);
    veskShFree(owners);
    return -1;
  }
  /* Sized so that 64 links never make it grow: readers probe it without an epoch section. */
  if (!ck_rhs_init(&cache->linkRegistry, CK_RHS_MODE_OBJECT, veskCacheRhsHash, veskCacheRhsCmp, &veskCacheAllocators,
                   2 * VESK_MAX_LINKS, (unsigned long)rand())) {
    veskShFree(raw);
    veskShFree(owners);
    return -1;
  }
  veskReaderSlot *slots = (veskReaderSlot *)(((uintptr_t)raw + alignof(veskReaderSlot) - 1) & ~(uintptr_t)(alignof(veskReaderSlot) - 1));
  ck_epoch_init(&cache->epoch);
  ck_epoch_register(&cache->epoch, &cache->workerRecord, nullptr);
  for (uint64_t i = 0; i < n; i++) ck_epoch_register(&cache->epoch, &slots[i].record, nullptr);
  cache->readerOwners = owners;
  cache->readerReclaimed = cache->readerExhausted = 0;
  cache->readerSlots = slots;
  cache->readerSlotCount = n;
  cache->linkCount = 0;
  veskCacheHsEpochRec = &cache->workerRecord;
  veskCacheShareOf = cache;
  return 0;
}

veskReaderSlot *veskCacheRegisterReader(veskCacheRecord *cache) {
  uint64_t n = cache->readerSlotCount, self = veskOwnerSelf();
  /* Start where this pid points, so concurrent start-ups rarely race for the same word. */
  uint64_t start = n ? (uint64_t)veskOwnerPid(self) % n : 0;
  for (uint64_t k = 0; k < n; k++) {
    uint64_t i = (start + k) % n, expected = 0;
    if (__atomic_load_n(&cache->readerOwners[i], __ATOMIC_RELAXED) != 0) continue;
    if (__atomic_compare_exchange_n(&cache->readerOwners[i], &expected, self, false, __ATOMIC_ACQUIRE,
                                    __ATOMIC_RELAXED))
      return &cache->readerSlots[i];
  }
  __atomic_add_fetch(&cache->readerExhausted, 1, __ATOMIC_RELAXED);
  return nullptr;
}

/* The record goes inactive before the owner word is cleared: once a new owner can see the slot
 * free, no section of the old one is left on it. */
static void veskReaderRelease(veskCacheRecord *cache, uint64_t i, uint64_t owner) {
  ck_pr_store_uint(&cache->readerSlots[i].record.active, 0);
  __atomic_compare_exchange_n(&cache->readerOwners[i], &owner, (uint64_t)0, false, __ATOMIC_RELEASE,
                              __ATOMIC_RELAXED);
}

void veskCacheUnregisterReader(veskCacheRecord *cache, veskReaderSlot *slot) {
  if (!slot) return;
  uint64_t i = (uint64_t)(slot - cache->readerSlots);
  if (i >= cache->readerSlotCount) return;
  uint64_t owner = veskOwnerSelf();
  /* Never another process's slot: a forked child that inherited its parent's leaves it alone. */
  if (__atomic_load_n(&cache->readerOwners[i], __ATOMIC_RELAXED) != owner) return;
  veskReaderRelease(cache, i, owner);
}

/* The quick test sees only a pid that no longer exists; the thorough one (owner.h) also sees a
 * zombie and a pid the kernel gave to another process, at a /proc read each. */
static bool veskOwnerGone(uint64_t owner, bool thorough) {
  if (thorough) return !veskOwnerAlive(owner);
  return kill(veskOwnerPid(owner), 0) != 0 && errno == ESRCH;
}

uint32_t veskCacheReapReaders(veskCacheRecord *cache, bool thorough) {
  uint32_t reaped = 0;
  for (uint64_t i = 0; i < cache->readerSlotCount; i++) {
    uint64_t owner = __atomic_load_n(&cache->readerOwners[i], __ATOMIC_ACQUIRE);
    if (owner == 0 || !veskOwnerGone(owner, thorough)) continue;
    /* Only the owner gives a slot back and it is dead: nothing else moves this word. */
    veskReaderRelease(cache, i, owner);
    reaped++;
  }
  if (reaped) __atomic_add_fetch(&cache->readerReclaimed, reaped, __ATOMIC_RELAXED);
  veskLogReclaim("reader slots", reaped);
  return reaped;
}

void veskCacheReapCron(veskCacheRecord *cache) {
  /* Worker-local: the time of the last pass and the passes made. */
  static uint64_t lastPass, passes;
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  uint64_t now = (uint64_t)ts.tv_sec * 1000u + (uint64_t)ts.tv_nsec / 1000000u;
  if (now - lastPass < 100) return;
  lastPass = now;
  veskCacheReapReaders(cache, passes++ % 10 == 0);
}

uint64_t veskCacheReadersInUse(const veskCacheRecord *cache) {
  uint64_t used = 0;
  for (uint64_t i = 0; i < cache->readerSlotCount; i++) used += __atomic_load_n(&cache->readerOwners[i], __ATOMIC_RELAXED) != 0;
  return used;
}

/* One poll moves the epoch on by at most one, and what was retired is freed two epochs later:
 * polling again while it moves frees, in one call, whatever no reader can hold any more (under
 * churn of large values the heap would otherwise carry several epochs of retired copies). */
bool veskCacheGC(veskCacheRecord *cache) {
  bool progress = false;
  for (int i = 0; i < 3 && ck_epoch_poll(&cache->workerRecord); i++) progress = true;
  return progress;
}

/* Process-local, set before the first set is built and inherited by every forked process, so
 * all of them hash alike; zero (still keyed by each set's seed) where nobody set it. */
static veskSipKey gHashKey;

void veskCacheSetHashKey(const uint8_t secret[16]) {
  /* Derived rather than used as is: the secret keys other things too. */
  veskSipKey k = veskSipKeyFrom(secret);
  gHashKey.k0 = veskSipHash24(k, "vesk key sets 0", 15);
  gHashKey.k1 = veskSipHash24(k, "vesk key sets 1", 15);
}

unsigned long veskCacheRhsHash(const void *pair, unsigned long seed) {
  const veskKeyPair *k = (const veskKeyPair *)pair;
  return (unsigned long)veskSipHash13(veskSipKey{gHashKey.k0 ^ seed, gHashKey.k1}, k->bytes, k->length);
}

unsigned long veskCacheRhsHashi(const void *pair, unsigned long seed) {
  const veskKeyPair *k = (const veskKeyPair *)pair;
  return (unsigned long)veskSipHash13i(veskSipKey{gHashKey.k0 ^ seed, gHashKey.k1}, k->bytes, k->length);
}

bool veskCacheRhsCmp(const void *a, const void *b) {
  const veskKeyPair *x = (const veskKeyPair *)a, *y = (const veskKeyPair *)b;
  return x->length == y->length && (x->length == 0 || memcmp(x->bytes, y->bytes, x->length) == 0);
}

bool veskCacheRhsCmpi(const void *a, const void *b) {
  const veskKeyPair *x = (const veskKeyPair *)a, *y = (const veskKeyPair *)b;
  return x->length == y->length && (x->length == 0 || strncasecmp(x->bytes, y->bytes, x->length) == 0);
}

static_assert(sizeof(ck_epoch_entry_t) <= 16, "an epoch entry fits in front of a set block");

static void *veskCacheHsMalloc(size_t size) {
  char *p = (char *)veskShMalloc(size + 16);
  return p ? p + 16 : nullptr;
}

static void veskCacheHsDestroy(ck_epoch_entry_t *entry) { veskShFree(entry); }

static void veskCacheHsFree(void *p, size_t, bool defer) {
  if (!p) return;
  ck_epoch_entry_t *entry = (ck_epoch_entry_t *)((char *)p - 16);
  if (defer && veskCacheHsEpochRec)
    ck_epoch_call(veskCacheHsEpochRec, entry, veskCacheHsDestroy);
  else
    veskShFree(entry);
}

struct ck_malloc veskCacheAllocators = {veskCacheHsMalloc, nullptr, veskCacheHsFree};

/* ---- the cache's share ----------------------------------------------------------------------- *
 * Only the worker writes the two counters; a plain load and store keeps other processes' reads
 * (stats) whole without a locked instruction on every store. */

static void addShare(uint64_t *counter, int64_t delta) {
  __atomic_store_n(counter, __atomic_load_n(counter, __ATOMIC_RELAXED) + (uint64_t)delta, __ATOMIC_RELAXED);
}

static void chargeShare(int64_t delta, bool retired) {
  veskCacheRecord *cache = veskCacheShareOf;
  if (!cache) return;
  addShare(&cache->bytes, delta);
  if (retired) addShare(&cache->retiredBytes, delta);
}

static void *veskCacheKsMalloc(size_t size) {
  char *p = (char *)veskShMalloc(size + 16);
  if (!p) return nullptr;
  chargeShare((int64_t)veskShUsableSize(p), false);
  return p + 16;
}

static void veskCacheKsDestroy(ck_epoch_entry_t *entry) {
  chargeShare(-(int64_t)veskShUsableSize(entry), true);
  veskShFree(entry);
}

/* A map replaced by growth or reset may still be probed by readers: it stays counted, as
 * retired, until its grace period has passed. */
static void veskCacheKsFree(void *p, size_t, bool defer) {
  if (!p) return;
  ck_epoch_entry_t *entry = (ck_epoch_entry_t *)((char *)p - 16);
  if (defer && veskCacheHsEpochRec) {
    if (veskCacheShareOf) addShare(&veskCacheShareOf->retiredBytes, (int64_t)veskShUsableSize(entry));
    ck_epoch_call(veskCacheHsEpochRec, entry, veskCacheKsDestroy);
  } else {
    chargeShare(-(int64_t)veskShUsableSize(entry), false);
    veskShFree(entry);
  }
}

struct ck_malloc veskCacheKeySetAllocators = {veskCacheKsMalloc, nullptr, veskCacheKsFree};

uint64_t veskCacheBytes(const veskCacheRecord *cache) { return __atomic_load_n(&cache->bytes, __ATOMIC_RELAXED); }

/* ---- key sets ------------------------------------------------------------------------------- */

static ck_rhs_t *keySet(veskCacheRecord *cache, uint64_t link) {
  if (link >= __atomic_load_n(&cache->linkCount, __ATOMIC_ACQUIRE) || link >= VESK_MAX_LINKS) return nullptr;
  return &cache->keySets[link];
}

veskKeyRecord *veskCacheGet(veskCacheRecord *cache, uint64_t link, const char *key, size_t length) {
  ck_rhs_t *set = keySet(cache, link);
  if (!set || length >= UINT32_MAX || (!key && length)) return nullptr;
  veskKeyPair k = {key ? key : "", (uint32_t)length};
  void *o = ck_rhs_get(set, veskCacheRhsHash(&k, set->seed), &k);
  if (!o) return nullptr;
  veskCacheEntry *e = veskCacheEntryOf(o);
  /* One clock reading serves the deadline and the LRU stamp. */
  uint64_t now = veskCoarseMs();
  if (e->deadline && now >= e->deadline) return nullptr;
  veskKeyRecord *r = __atomic_load_n(&e->value, __ATOMIC_ACQUIRE);
  veskKeyTouch(r, veskLruOfMs(now));
  return r;
}

int veskCacheGetType(veskCacheRecord *cache, uint64_t link, const char *key, size_t length, uint32_t wanted,
                     veskKeyRecord **out) {
  veskKeyRecord *r = veskCacheGet(cache, link, key, length);
  if (!r) return VESK_CACHE_MISS;
  if (r->type == VESK_KEY_NIL) {
    if (r->flags & VESK_KEYF_EXISTS) return VESK_CACHE_MISS;
  } else if (r->type != wanted) {
    /* An empty collection of unknown type answers a collection query as that type's empty value;
     * it says nothing a string or integer query could use. */
    bool collection = wanted & (VESK_KEY_HASH | VESK_KEY_SET | VESK_KEY_LIST | VESK_KEY_ZSET);
    veskKeyRecord *cast = collection ? veskNullCollectionCast(r, wanted) : nullptr;
    if (!cast) {
      if (out) *out = r;
      return VESK_CACHE_OTHER_TYPE;
    }
    r = cast;
  }
  if (out) *out = r;
  return VESK_CACHE_HIT;
}

static void veskCacheEntryDestroy(ck_epoch_entry_t *hook) {
  veskCacheEntry *e = (veskCacheEntry *)((char *)hook - offsetof(veskCacheEntry, retire));
  chargeShare(-(int64_t)e->charge, true);
  memset(e->keyBytes, 0xFF, e->keyLength);
  veskShFree(e->keyBytes);
  veskKeyFree(e->value);
  veskShFree(e);
}

void veskCacheRetire(veskCacheRecord *cache, veskCacheEntry *entry) {
  if (veskCacheShareOf) addShare(&veskCacheShareOf->retiredBytes, entry->charge);
  ck_epoch_call(&cache->workerRecord, &entry->retire, veskCacheEntryDestroy);
}

/* Worker-local, by link index: see veskCacheDropSeq. */
static uint64_t gDropSeq[VESK_MAX_LINKS];

uint64_t veskCacheDropSeq(uint64_t link) { return link < VESK_MAX_LINKS ? gDropSeq[link] : 0; }

static void noteDrop(uint64_t link) {
  if (link < VESK_MAX_LINKS) gDropSeq[link]++;
}

static veskCacheEntry *newCacheEntry(const char *key, size_t length, veskKeyRecord *record) {
  veskCacheEntry *e = (veskCacheEntry *)veskShCalloc(1, sizeof(veskCacheEntry));
  if (!e) return nullptr;
  if (!(e->keyBytes = (char *)veskShMalloc(length + 1))) {
    veskShFree(e);
    return nullptr;
  }
  if (length) memcpy(e->keyBytes, key, length);
  e->keyBytes[length] = 0;
  e->keyLength = (uint32_t)length;
  e->value = record;
  return e;
}

static void dropCacheEntry(veskCacheEntry *e) {
  memset(e->keyBytes, 0xFF, e->keyLength);
  veskShFree(e->keyBytes);
  veskShFree(e);
}

static int store(veskCacheRecord *cache, uint64_t link, const char *key, size_t length, veskKeyRecord *record,
                 bool replace, uint64_t deadline) {
  ck_rhs_t *set = keySet(cache, link);
  if (!set || length >= UINT32_MAX || !record || (!key && length)) return -1;
  veskCacheEntry *e = newCacheEntry(key, length, record);
  if (!e) return -1;
  e->deadline = deadline;
  uint64_t charge = veskShUsableSize(e) + veskShUsableSize(e->keyBytes) + veskKeyHeapBytes(record);
  /* Making room may evict and collect: a caller must not use a record it looked up before its
   * store once the store has run. */
  if (charge > UINT32_MAX || !veskCacheMakeRoom(cache, charge)) {
    dropCacheEntry(e);
    return VESK_CACHE_FULL;
  }
  e->charge = (uint32_t)charge;
  unsigned long h = veskCacheRhsHash(&e->keyBytes, set->seed);
  /* An entry past its deadline is as good as absent: an insert replaces it. */
  if (!replace) {
    void *o = ck_rhs_get(set, h, &e->keyBytes);
    uint64_t d = o ? veskCacheEntryOf(o)->deadline : 0;
    replace = d && veskCoarseMs() >= d;
  }
  void *previous = nullptr;
  bool stored = replace ? ck_rhs_set(set, h, &e->keyBytes, &previous) : ck_rhs_put(set, h, &e->keyBytes);
  if (!stored) {
    dropCacheEntry(e);
    return -1;
  }
  chargeShare((int64_t)charge, false);
  if (previous) veskCacheRetire(cache, veskCacheEntryOf(previous));
  return 0;
}

int veskCacheSetEx(veskCacheRecord *cache, uint64_t link, const char *key, size_t length, int, veskKeyRecord *record) {
  return store(cache, link, key, length, record, true, 0);
}

int veskCachePutEx(veskCacheRecord *cache, uint64_t link, const char *key, size_t length, int, veskKeyRecord *record) {
  return store(cache, link, key, length, record, false, 0);
}

int veskCacheSetUntil(veskCacheRecord *cache, uint64_t link, const char *key, size_t length, veskKeyRecord *record,
                      uint64_t deadline) {
  return store(cache, link, key, length, record, true, deadline);
}

int veskCachePutUntil(veskCacheRecord *cache, uint64_t link, const char *key, size_t length, veskKeyRecord *record,
                      uint64_t deadline) {
  return store(cache, link, key, length, record, false, deadline);
}

int veskCacheDel(veskCacheRecord *cache, uint64_t link, const char *key, size_t length) {
  noteDrop(link);
  ck_rhs_t *set = keySet(cache, link);
  if (!set || length >= UINT32_MAX || (!key && length)) return -1;
  veskKeyPair k = {key ? key : "", (uint32_t)length};
  void *o = ck_rhs_remove(set, veskCacheRhsHash(&k, set->seed), &k);
  if (!o) return -1;
  veskCacheRetire(cache, veskCacheEntryOf(o));
  return 0;
}

/* Worker-local: where the sweep of each link's set goes on from. */
static ck_rhs_iterator_t gSweep[VESK_MAX_LINKS];

uint32_t veskCacheSweepExpired(veskCacheRecord *cache, uint32_t budget) {
  uint32_t links = __atomic_load_n(&cache->linkCount, __ATOMIC_ACQUIRE), removed = 0;
  if (links > VESK_MAX_LINKS) links = VESK_MAX_LINKS;
  uint64_t now = veskCoarseMs();
  for (uint32_t link = 0; link < links; link++) {
    ck_rhs_t *set = &cache->keySets[link];
    if (!set->map) continue;
    ck_rhs_iterator_t *it = &gSweep[link];
    void *o;
    for (uint32_t seen = 0; seen < budget; seen++) {
      /* A map replaced since (grown, or reset by a flush) is walked from wherever the offset
       * falls in it; a sweep may miss an entry a removal shifted, and catches it next time. */
      if (!ck_rhs_next(set, it, &o)) {
        *it = CK_RHS_ITERATOR_INITIALIZER;
        break;
      }
      veskCacheEntry *e = veskCacheEntryOf(o);
      if (!e->deadline || now < e->deadline) continue;
      veskKeyPair k = *(const veskKeyPair *)o;
      if (ck_rhs_remove(set, veskCacheRhsHash(&k, set->seed), &k)) {
        it->offset--;
        veskCacheRetire(cache, e);
        removed++;
      }
    }
  }
  return removed;
}

/* Empties a set without allocating. A removal shifts later entries of a probe run back by one
 * slot, so the walk looks at the slot it just emptied again; entries a shift carried across the
 * end of the map are caught by another pass. Every removal shrinks the count, so it ends. */
static void removeAllInPlace(ck_rhs_t *set) {
  while (ck_rhs_count(set) > 0) {
    unsigned long before = ck_rhs_count(set);
    ck_rhs_iterator_t it = CK_RHS_ITERATOR_INITIALIZER;
    void *o;
    while (ck_rhs_next(set, &it, &o)) {
      veskKeyPair k = *(const veskKeyPair *)o;
      if (ck_rhs_remove(set, veskCacheRhsHash(&k, set->seed), &k)) it.offset--;
    }
    if (ck_rhs_count(set) == before) veskFatal("a key set holds entries it cannot remove");
  }
}

/* The smallest map, the size links create their key sets with. */
static constexpr unsigned long kKeySetInitial = 16;

void veskCacheFlush(veskCacheRecord *cache, uint64_t link) {
  noteDrop(link);
  ck_rhs_t *set = keySet(cache, link);
  if (!set || !set->map) return;
  ck_rhs_iterator_t it = CK_RHS_ITERATOR_INITIALIZER;
  void *o;
  /* Retired entries stay valid until the next collection, so the old map (or the in-place
   * removal) may still compare their keys. */
  while (ck_rhs_next(set, &it, &o)) veskCacheRetire(cache, veskCacheEntryOf(o));
  /* A fresh small map gives a grown one back; with no room for it the entries leave the map
   * they are in. Either way nothing reachable points at a retired entry afterwards. */
  if (!ck_rhs_reset_size(set, kKeySetInitial)) removeAllInPlace(set);
}

uint64_t veskCacheCount(veskCacheRecord *cache, uint64_t link) {
  ck_rhs_t *set = keySet(cache, link);
  return set && set->map ? ck_rhs_count(set) : 0;
}

void veskCacheFree(veskCacheRecord *cache) {
  uint32_t n = __atomic_load_n(&cache->linkCount, __ATOMIC_ACQUIRE);
  for (uint32_t i = 0; i < n && i < VESK_MAX_LINKS; i++) {
    veskCacheFlush(cache, i);
    ck_rhs_destroy(&cache->keySets[i]);
  }
  ck_epoch_barrier(&cache->workerRecord);
}
