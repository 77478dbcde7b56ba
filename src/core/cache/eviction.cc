/* Eviction by sampling: no ordering of the whole cache is kept, so a round costs at most S samples
 * per link (lru) or 32 picks (random), and the LRU stamp compared is the one every lookup writes.
 * Callers run as many rounds as it takes to bring the cache under its share. */
#include "eviction.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "cache.h"
#include "clock.h"
#include "fatal.h"
#include "keys.h"
#include "settings.h"
#include "shared_heap.h"
#include "stats.h"

namespace {

struct Candidate {
  int32_t linkIndex;
  veskKeyPair *keyRef; /* inside the live entry */
  uint32_t lru;
};

struct Pool {
  Candidate slot[VESK_EVICT_POOL];
  uint32_t now;
  uint32_t idle(int i) const { return now - slot[i].lru; }
};

Candidate candidateOf(int32_t link, void *object) {
  veskCacheEntry *e = veskCacheEntryOf(object);
  return {link, (veskKeyPair *)object, __atomic_load_n(&e->value->lru, __ATOMIC_RELAXED)};
}

/* Keeps the pool ordered by idle time ascending, the most idle at the top. */
void insert(Pool *p, const Candidate &c) {
  uint32_t idle = p->now - c.lru;
  int k = 0;
  while (k < VESK_EVICT_POOL && p->slot[k].keyRef && p->idle(k) < idle) k++;
  bool lastTaken = p->slot[VESK_EVICT_POOL - 1].keyRef != nullptr;
  if (k == 0 && lastTaken) return;
  if (k < VESK_EVICT_POOL && !p->slot[k].keyRef) {
    p->slot[k] = c;
  } else if (!lastTaken) {
    memmove(&p->slot[k + 1], &p->slot[k], (size_t)(VESK_EVICT_POOL - 1 - k) * sizeof(Candidate));
    p->slot[k] = c;
  } else {
    memmove(&p->slot[0], &p->slot[1], (size_t)(k - 1) * sizeof(Candidate));
    p->slot[k - 1] = c;
  }
}

void fillLru(veskCacheRecord *cache, Pool *p, uint32_t links, int64_t samples) {
  for (uint32_t l = 0; l < links; l++) {
    ck_rhs_t *set = &cache->keySets[l];
    uint64_t n = set->map ? ck_rhs_count(set) : 0;
    if (n == 0) continue;
    uint64_t skip = 0;
    if ((int64_t)n > samples) {
      uint64_t step = n / (uint64_t)samples;
      if (step > 128) step = 128;
      skip = (uint64_t)rand() % (step + 1);
    }
    ck_rhs_iterator_t it = CK_RHS_ITERATOR_INITIALIZER;
    void *o;
    int64_t taken = 0;
    while (taken < samples && ck_rhs_next(set, &it, &o)) {
      insert(p, candidateOf((int32_t)l, o));
      taken++;
      for (uint64_t s = 0; s < skip && ck_rhs_next(set, &it, &o); s++) {
      }
    }
  }
}

void fillRandom(veskCacheRecord *cache, Pool *p, uint32_t links) {
  static uint32_t dbpos;
  int filled = 0;
  uint32_t misses = 0;
  while (filled < VESK_EVICT_POOL && misses < links) {
    uint32_t l = dbpos++ % links;
    ck_rhs_t *set = &cache->keySets[l];
    uint64_t n = set->map ? ck_rhs_count(set) : 0;
    void *o;
    ck_rhs_iterator_t it = CK_RHS_ITERATOR_INITIALIZER;
    /* The map is at most half full, so 2n slots lie inside it and spread the picks over more of
     * it than n would; past the last entry the walk starts again at slot 0. */
    if (n) it.offset = (unsigned long)((uint64_t)rand() % (2 * n));
    bool found = n && ck_rhs_next(set, &it, &o);
    if (n && !found) {
      ck_rhs_iterator_init(&it);
      found = ck_rhs_next(set, &it, &o);
    }
    if (!found) {
      misses++;
      continue;
    }
    misses = 0;
    p->slot[filled++] = candidateOf((int32_t)l, o);
  }
}

}  // namespace

size_t veskCacheEvictKeys(veskCacheRecord *cache, int64_t samples, int32_t policy) {
  Pool p;
  memset(&p, 0, sizeof p);
  uint32_t links = __atomic_load_n(&cache->linkCount, __ATOMIC_ACQUIRE);
  if (policy == VESK_EVICT_NONE || links == 0) return 0;
  if (samples < 1) samples = 1;
  p.now = veskLruTime();
  if (policy == VESK_EVICT_LRU) {
    fillLru(cache, &p, links, samples);
  } else if (policy == VESK_EVICT_RANDOM) {
    fillRandom(cache, &p, links);
  } else {
    veskFatal("%s: unknown eviction policy %d", __func__, (int)policy);
  }
  size_t removed = 0;
  for (int i = 0; i < VESK_EVICT_POOL && p.slot[i].keyRef; i++) {
    /* Copy the key out: a removal earlier in this loop may already have retired the entry
     * (picked twice), but retired memory stays valid until the next collection. */
    veskKeyPair k = *p.slot[i].keyRef;
    if (veskCacheDel(cache, (uint64_t)p.slot[i].linkIndex, k.bytes, k.length) == 0) removed++;
  }
  veskCountShared(VESK_STAT_EVICTED, (uint32_t)removed);
  return removed;
}

uint64_t veskEvictionThreshold(int64_t maxMemory, int32_t pct) {
  if (maxMemory <= 0) return UINT64_MAX;
  if (pct < 1 || pct > 100) pct = 100;
  return (uint64_t)maxMemory / 100u * (uint64_t)pct + (uint64_t)maxMemory % 100u * (uint64_t)pct / 100u;
}

size_t veskEvictionCron(veskCacheRecord *cache) {
  size_t removed = 0;
  uint64_t limit = veskCacheLimit();
  /* Stores make their own room; this catches a policy switched on after the cache filled. */
  while (cache->bytes - cache->retiredBytes > limit) {
    size_t n = veskCacheEvictKeys(cache, veskCfgVals.evictionSampleKeys, veskCfgVals.evictionPolicy);
    if (n == 0) break;
    removed += n;
  }
  return removed;
}

/* Whatever the percentage, the heap's reserve stays for traffic. */
uint64_t veskCacheLimit(void) {
  uint64_t size = veskCfgVals.maxMemory > 0 ? (uint64_t)veskCfgVals.maxMemory : veskShSize();
  int32_t pct = veskCfgVals.maxMemoryPct > 0 ? veskCfgVals.maxMemoryPct : 100;
  uint64_t share = veskEvictionThreshold((int64_t)size, pct), reserve = veskShReserve(size);
  if (size <= reserve) return 0;
  return share < size - reserve ? share : size - reserve;
}

/* The share counts the bytes the cache's blocks hold; the heap as a whole must also keep its
 * reserve in carved granules, which slab fragmentation and replies in flight eat into. */
static bool heapHasRoom(uint64_t need) {
  uint64_t active = 0;
  veskShAllocated(nullptr, &active, nullptr, nullptr);
  uint64_t size = veskShSize();
  return active + need + veskShReserve(size) <= size;
}

/* Rounds a store may evict for a heap short of room while the cache is within its share. */
static constexpr int kTightRounds = 4;

bool veskCacheMakeRoom(veskCacheRecord *cache, uint64_t need) {
  uint64_t limit = veskCacheLimit();
  if (cache->bytes + need <= limit && heapHasRoom(need)) return true;
  /* A value larger than the whole share would only empty the cache and still not fit. */
  if (need > limit) return false;
  int32_t policy = veskCfgVals.evictionPolicy;
  int64_t samples = veskCfgVals.evictionSampleKeys;
  if (policy != VESK_EVICT_NONE) {
    /* Retired entries are gone for the readers to come; their bytes return at the collection
     * below, or at the next one once the readers that may hold them have moved on. */
    while (cache->bytes - cache->retiredBytes + need > limit && veskCacheEvictKeys(cache, samples, policy) > 0) {
    }
    /* Traffic comes first: a heap short of its reserve gives up a few rounds of entries per
     * store, which over a run of stores shrinks the cache until the reserve is free again. */
    for (int i = 0; i < kTightRounds && !heapHasRoom(need) && veskCacheEvictKeys(cache, samples, policy) > 0; i++)
      veskCacheGC(cache);
  }
  if (cache->retiredBytes) veskCacheGC(cache);
  return cache->bytes + need <= limit && heapHasRoom(need);
}
