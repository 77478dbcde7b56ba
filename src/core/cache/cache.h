/* The shared cache record: per-link key sets read by any process and written only by the cache
 * worker, protected by epoch-based reclamation (ck_epoch). This unit holds the epoch domain and the
 * pool of reader slots each PHP request registers at start-up. */
#ifndef VESK_CACHE_H
#define VESK_CACHE_H

#include "vesk_ck.h"
#include <stddef.h>
#include <stdint.h>
extern "C" {
#include <ck_rhs.h>
}

#define VESK_MAX_LINKS 64

/* A reader slot is one epoch record, registered in the epoch domain once at start-up and never
 * unregistered: an idle slot is simply inactive, which the domain's scan skips. Who holds a slot is
 * kept apart, in readerOwners, so that taking one is a single compare-and-swap with no moment at
 * which a slot is taken but unowned. */
struct veskReaderSlot {
  ck_epoch_record_t record; /* must stay first */
};

struct veskCacheRecord {
  /* readerOwners[i]: owner token (owner.h) of the process holding readerSlots[i], 0 when free.
   * A PHP process takes a slot with a compare-and-swap 0 -> its token (acquire) and gives it back
   * by forcing the record inactive and then storing 0 (release); the worker does the same for a
   * slot whose owner died, with a compare-and-swap from the dead token. The array is contiguous so
   * that a search for a free slot reads few cache lines. */
  uint64_t *readerOwners;
  uint64_t readerReclaimed; /* slots taken back from dead owners; the worker adds */
  uint64_t readerExhausted; /* requests that found no free slot; any process adds */
  void *links[VESK_MAX_LINKS];           /* veskLink records by link index */
  ck_rhs_t keySets[VESK_MAX_LINKS];      /* cached keys, one set per link index */
  ck_rhs_t linkRegistry;                 /* links by link key, compared exactly */
  uint32_t linkCount;                    /* published with release after links[i] and keySets[i] */
  ck_epoch_t epoch;
  ck_epoch_record_t workerRecord; /* every deferred free is queued here, by the worker only */
  veskReaderSlot *readerSlots;
  uint64_t readerSlotCount;
  /* The cache's share of the heap, written by the worker only (any process may read it for
   * stats): heap bytes of every entry not yet freed (live or retired) and of the key sets' maps,
   * and of those the retired entries still waiting out their grace period. */
  uint64_t bytes;
  uint64_t retiredBytes;
};

/* Start-up: n reader slots. 0 or -1. */
int veskCacheInit(veskCacheRecord *cache, uint64_t n);
/* PHP process: a free slot, now owned by this process, or null (counted in readerExhausted)
 * when every slot is held. */
veskReaderSlot *veskCacheRegisterReader(veskCacheRecord *cache);
/* PHP process: gives a slot it holds back. Ends any read section the request left open (a fatal
 * error can longjmp out of one), so reclamation never stalls on a finished request. */
void veskCacheUnregisterReader(veskCacheRecord *cache, veskReaderSlot *slot);
/* Worker: takes back the slots of owners that died, even inside a read section (the record is
 * forced inactive, so it no longer holds the epoch back). Returns how many it took back. Quick
 * (thorough false): one kill(pid, 0) per slot in use, which finds an owner whose pid is gone; a
 * zombie or a recycled pid passes it. Thorough: the full check of owner.h, about 10 us a slot. */
uint32_t veskCacheReapReaders(veskCacheRecord *cache, bool thorough);
/* Worker's cron: a quick pass at most every 100 ms, every tenth of them thorough. A reaped
 * php-fpm child's slot thus comes back within 100 ms, a zombie's within a second. */
void veskCacheReapCron(veskCacheRecord *cache);
/* Any process: slots held right now (a loose count). */
uint64_t veskCacheReadersInUse(const veskCacheRecord *cache);

/* Read sections on a slot; they nest. Every pointer taken from the cache is valid only inside. */
inline void veskEpochBeginOn(veskReaderSlot *slot) { ck_epoch_begin(&slot->record, nullptr); }
inline void veskEpochEndOn(veskReaderSlot *slot) { ck_epoch_end(&slot->record, nullptr); }

/* Worker: runs the callbacks of retired entries whose grace period has passed. */
bool veskCacheGC(veskCacheRecord *cache);

struct veskKeyRecord;

/* One cached key. The key sets store &keyBytes as their object: (keyBytes, keyLength) has the
 * veskKeyPair layout and `value` sits just before it. `deadline` is the coarse-clock millisecond
 * (veskCoarseMs) from which the entry is a miss, 0 for a key without a TTL; the worker sets it
 * before it publishes the entry and never changes it, so a reader needs no ordering beyond the
 * set's own publication. */
struct veskCacheEntry {
  uint64_t deadline;
  veskKeyRecord *value;
  char *keyBytes; /* as sent to the server (prefix included), NUL-terminated shared copy */
  uint32_t keyLength;
  uint32_t charge; /* heap bytes of the entry, its key copy and its record, counted in `bytes` */
  ck_epoch_entry_t retire;
};

/* The entry a key set's object belongs to: sets store the address of keyBytes, whose (bytes,
 * length) pair is the veskKeyPair they hash and compare. */
inline veskCacheEntry *veskCacheEntryOf(void *object) {
  return (veskCacheEntry *)((char *)object - offsetof(veskCacheEntry, keyBytes));
}

/* ---- lookups: any process, inside an epoch section (or on the worker) ------------------------- *
 * A key of 2^32 bytes or more, a link index not below linkCount, or an entry past its deadline
 * misses. A hit stamps the record's LRU clock. */
veskKeyRecord *veskCacheGet(veskCacheRecord *cache, uint64_t link, const char *key, size_t length);
/* Typed lookup: 0 miss (the exists marker always misses), 1 cached with another type (*out is
 * that record: whether it proves the key exists is the caller's question), 2 hit with *out set.
 * A nil record answers every type; the empty-collection sentinel is cast to the wanted
 * collection's own empty sentinel. */
#define VESK_CACHE_MISS 0
#define VESK_CACHE_OTHER_TYPE 1
#define VESK_CACHE_HIT 2
int veskCacheGetType(veskCacheRecord *cache, uint64_t link, const char *key, size_t length, uint32_t wanted,
                     veskKeyRecord **out);

/* ---- changes: worker only ---------------------------------------------------------------------- *
 * A record handed to a store belongs to the cache once it returns 0; on failure it is still the
 * caller's. The key bytes are always copied into the entry; `copy` is ignored. A store that
 * would take the cache past its share (veskCacheLimit) first evicts under an evicting policy;
 * when that does not make room it stores nothing and returns VESK_CACHE_FULL. */
#define VESK_CACHE_FULL (-2)
int veskCacheSetEx(veskCacheRecord *cache, uint64_t link, const char *key, size_t length, int copy,
                   veskKeyRecord *record);
/* Inserts only when the key is absent (or its entry past its deadline); -1 (nothing changed) when
 * it is present. */
int veskCachePutEx(veskCacheRecord *cache, uint64_t link, const char *key, size_t length, int copy,
                   veskKeyRecord *record);
/* The same two with the entry's deadline (veskCacheEntry; 0: none). A fill passes the deadline its
 * key's TTL gives (cache_updates.h); the Ex forms store entries that never expire. */
int veskCacheSetUntil(veskCacheRecord *cache, uint64_t link, const char *key, size_t length, veskKeyRecord *record,
                      uint64_t deadline);
int veskCachePutUntil(veskCacheRecord *cache, uint64_t link, const char *key, size_t length, veskKeyRecord *record,
                      uint64_t deadline);
/* Worker: a count that every removal request (veskCacheDel, found or not) and every flush of the
 * link moves. A fill compares it across the replies it is built from: a change means an
 * invalidation came in between, and the fill is dropped. */
uint64_t veskCacheDropSeq(uint64_t link);
/* 0 when an entry was removed, else -1. */
int veskCacheDel(veskCacheRecord *cache, uint64_t link, const char *key, size_t length);
/* Retires every entry of the link and leaves its set empty. Readers inside a section keep seeing
 * the old entries. Never fails: on a heap too full for a fresh map the entries are removed from
 * the old one in place. */
void veskCacheFlush(veskCacheRecord *cache, uint64_t link);
/* Worker's cron: removes entries past their deadline, looking at up to `budget` entries of each
 * link's set from where the last sweep stopped, so the room of keys that expired and are not read
 * again comes back before the server's own expiry gets to them (with many volatile keys, minutes).
 * Returns how many it removed. */
uint32_t veskCacheSweepExpired(veskCacheRecord *cache, uint32_t budget);
/* Queues an entry that is no longer reachable for destruction after the grace period. */
void veskCacheRetire(veskCacheRecord *cache, veskCacheEntry *entry);
/* Number of cached keys of a link (0 for an unknown link). */
uint64_t veskCacheCount(veskCacheRecord *cache, uint64_t link);
/* Teardown only: drops every entry and the links, waiting for readers. */
void veskCacheFree(veskCacheRecord *cache);

/* ---- the cache's share of the heap ------------------------------------------------------------ *
 * The cache may hold vesk.maxmemory_pct percent of the heap, and never the last sixteenth of it
 * (at least 1 MiB): the rest stays for requests, replies in flight, markers and the worker's own
 * structures. */
uint64_t veskCacheLimit(void);
/* Any process: the bytes counted against the share. */
uint64_t veskCacheBytes(const veskCacheRecord *cache);
/* Worker: whether `need` more bytes fit the share, evicting first (as many rounds as it takes)
 * under an evicting policy and collecting what readers no longer hold. */
bool veskCacheMakeRoom(veskCacheRecord *cache, uint64_t need);

/* What every set of the cache stores and looks up: a (bytes, 32-bit length) pair at the start of
 * its object (a veskString has this prefix). */
struct veskKeyPair {
  const char *bytes;
  uint32_t length;
};
/* SipHash-1-3 of the bytes under the run's hash key mixed with the set's seed (the "i" forms
 * lower-case each byte first). The key is derived from a per-run secret at start-up, before any
 * set exists and before any process forks. */
void veskCacheSetHashKey(const uint8_t secret[16]);
unsigned long veskCacheRhsHash(const void *pair, unsigned long seed);
unsigned long veskCacheRhsHashi(const void *pair, unsigned long seed);
bool veskCacheRhsCmp(const void *a, const void *b);
bool veskCacheRhsCmpi(const void *a, const void *b);
/* Set memory in the shared heap, with 16 bytes in front of each block for an epoch entry: a map
 * that readers may still probe (after growth or reset) is freed only after a grace period. */
extern struct ck_malloc veskCacheAllocators;
/* The same for the links' key sets, whose maps also count against the cache's share. */
extern struct ck_malloc veskCacheKeySetAllocators;

#endif
