/* Eviction: the cache may hold vesk.maxmemory_pct percent of vesk.maxmemory (its share, counted
 * by the cache itself). A store that would pass it, and the cron when the cache is over it, remove
 * entries in rounds of at most 32, picked by the configured policy, until the cache fits. Removed
 * entries are retired like any other removal, so memory comes back once readers' grace period has
 * passed. Worker only; allocates nothing. */
#ifndef VESK_EVICTION_H
#define VESK_EVICTION_H

#include <stddef.h>
#include <stdint.h>

struct veskCacheRecord;

#define VESK_EVICT_NONE 0
#define VESK_EVICT_LRU 1
#define VESK_EVICT_RANDOM 2
#define VESK_EVICT_POOL 32

/* Removes up to 32 entries: lru takes the most idle of up to `samples` entries per link, random
 * picks entries round-robin over the links. Returns how many were removed. */
size_t veskCacheEvictKeys(veskCacheRecord *cache, int64_t samples, int32_t policy);

/* The byte threshold the settings give: pct percent of maxMemory. */
uint64_t veskEvictionThreshold(int64_t maxMemory, int32_t pct);
/* Cron step: evicts, round after round, while the cache's live bytes are above its share.
 * Returns the entries removed. */
size_t veskEvictionCron(veskCacheRecord *cache);

#endif
