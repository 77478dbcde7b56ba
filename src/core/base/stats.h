/* The ids of the stats() counters and the shared counters they index. The counters live in the
 * shared-state record; attaching to it points veskSharedStats at them, so lower layers count
 * without knowing the record. */
#ifndef VESK_STATS_H
#define VESK_STATS_H

#include <stdint.h>

/* Counters of stats: requests, hits, misses, empty, oom, errors (the first VESK_STAT_COUNT,
 * which PHP processes also count locally); then three only the worker counts: replies not cached
 * because the cache was at its share, entries evicted, and reads that joined an identical read in
 * flight instead of going to the server. */
enum {
  VESK_STAT_REQUESTS,
  VESK_STAT_HITS,
  VESK_STAT_MISSES,
  VESK_STAT_EMPTY,
  VESK_STAT_OOM,
  VESK_STAT_ERRORS,
  VESK_STAT_COUNT,
  VESK_STAT_CACHE_FULL = VESK_STAT_COUNT,
  VESK_STAT_EVICTED,
  VESK_STAT_COALESCED,
  VESK_STAT_SHARED_COUNT
};

/* VESK_STAT_SHARED_COUNT counters in the shared state; null without it (engine-free tests). */
extern uint32_t *veskSharedStats;

/* Adds to a shared counter; nothing without shared state (engine-free tests). */
inline void veskCountShared(int which, uint32_t n = 1) {
  if (veskSharedStats && n) __atomic_add_fetch(&veskSharedStats[which], n, __ATOMIC_RELAXED);
}

#endif
