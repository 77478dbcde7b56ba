/* Vesk\Vesk::stats(): a loose snapshot of the shared machinery as any process sees it - request
 * records by state, cache counters, heap figures, links and the instance's identity. Nothing here
 * locks except the per-link information copy; numbers read from different structures may disagree
 * by whatever moved in between, which is fine for monitoring. */
#include <stdio.h>

#include "commands.h"
#include "conn_requests.h"
#include "invalidation.h"
#include "links.h"
#include "shared_heap.h"
#include "vesk_shared.h"

/* Request records by state. "used" are records pushed and not yet taken by the worker; the
 * counts come from one pass over the table while records move, so they may disagree by one. */
static void veskAddRequests(zval *usage, const veskRequestTable *table) {
  veskRequestCounts c;
  veskRequestTableCounts(table, &c);
  add_assoc_long(usage, "free_requests_len", (zend_long)c.free);
  add_assoc_long(usage, "free_requests_capacity", (zend_long)table->count);
  add_assoc_long(usage, "used_requests_len", (zend_long)c.submitted);
  add_assoc_long(usage, "used_requests_capacity", (zend_long)table->count);
  add_assoc_long(usage, "held_requests", (zend_long)c.held);
  add_assoc_long(usage, "inflight_requests", (zend_long)c.worker);
  add_assoc_long(usage, "reclaimed_requests", (zend_long)__atomic_load_n(&table->reclaimed, __ATOMIC_RELAXED));
  add_assoc_long(usage, "exhausted_requests", (zend_long)__atomic_load_n(&table->exhausted, __ATOMIC_RELAXED));
}

/* runId as a 36-character UUID (8-4-4-4-12 lower-case hex), no terminating NUL. */
void veskFmtUuid(char out[36]) {
  static const char hex[] = "0123456789abcdef";
  const uint8_t *id = VESK_G(runId);
  size_t o = 0;
  for (int i = 0; i < 16; i++) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out[o++] = '-';
    out[o++] = hex[id[i] >> 4];
    out[o++] = hex[id[i] & 15];
  }
}

/* Link health for monitoring, added to each "instances" entry by index: "state" is "connected"
 * once the handshake (tracking included) is done, "connecting" before a first failure,
 * "reconnecting" after a lost connection or a failed attempt the worker retries, and "error"
 * when the last failure was the parameters' fault (credentials, database, TLS files), which
 * fails again on every attempt. "tracking" is "on" only with the handshake done: a lost
 * connection loses its tracking. The state and error words are single loads of fields only the
 * worker writes, so the two may be one transition apart. */
static void veskAddLinkHealth(zval *instances) {
  zval *one;
  uint64_t index = 0;
  ZEND_HASH_FOREACH_VAL(Z_ARRVAL_P(instances), one) {
    const veskLink *l = veskCacheGetLinkByDb(veskCache(), index++);
    if (!l || Z_TYPE_P(one) != IS_ARRAY) break;
    int32_t state = __atomic_load_n(&l->state, __ATOMIC_ACQUIRE);
    int32_t error = __atomic_load_n(&l->error, __ATOMIC_RELAXED);
    int32_t sslError = __atomic_load_n(&l->sslError, __ATOMIC_RELAXED);
    bool failed = error != 0 || sslError != 0;
    const char *name = state == VESK_LINK_READY ? "connected"
                       : !failed                ? "connecting"
                       : __atomic_load_n(&l->configError, __ATOMIC_RELAXED) ? "error"
                                                                            : "reconnecting";
    add_assoc_string(one, "state", name);
    add_assoc_string(one, "tracking", state == VESK_LINK_READY ? "on" : "off");
    if (failed) {
      char text[256];
      veskLinkFormatError(l, text, sizeof text);
      add_assoc_string(one, "last_error", text);
    } else {
      add_assoc_null(one, "last_error");
    }
  }
  ZEND_HASH_FOREACH_END();
}

void veskStatsMethod(INTERNAL_FUNCTION_PARAMETERS) {
  ZEND_PARSE_PARAMETERS_NONE();
  char startError[256];
  veskEnsureWorker(startError, sizeof startError); /* the CLI's lazy start; without it the figures stay empty */
  array_init(return_value);
  if (!veskSharedData) return;

  zval usage, stats, memory, instances, hashes;
  array_init(&usage);
  veskAddRequests(&usage, &veskSharedData->requests);
  add_assoc_long(&usage, "reclaimed_markers",
                 (zend_long)__atomic_load_n(&veskSharedData->futures.reclaimedDead, __ATOMIC_RELAXED));
  add_assoc_long(&usage, "free_connection_slots", (zend_long)veskConnSlotsFree());
  add_assoc_long(&usage, "reclaimed_connection_slots", (zend_long)veskConnSlotsReclaimed());
  /* Reader slots: held now, out of how many, taken back from processes that died holding one, and
   * requests that found none free (they ran without the cache); entries retired and not yet freed
   * (a count that only stays up while some reader is inside a section). */
  const veskCacheRecord *cache = veskCache();
  add_assoc_long(&usage, "reader_slots_used", (zend_long)veskCacheReadersInUse(cache));
  add_assoc_long(&usage, "reader_slots_capacity", (zend_long)cache->readerSlotCount);
  add_assoc_long(&usage, "reader_slots_reclaimed", (zend_long)__atomic_load_n(&cache->readerReclaimed, __ATOMIC_RELAXED));
  add_assoc_long(&usage, "reader_slots_exhausted", (zend_long)__atomic_load_n(&cache->readerExhausted, __ATOMIC_RELAXED));
  add_assoc_long(&usage, "retired_pending", (zend_long)__atomic_load_n(&cache->workerRecord.n_pending, __ATOMIC_RELAXED));
  /* The worker's tallies: turns that took requests and the requests taken (their ratio is the
   * batch a wake-up serves), times it blocked, eventfd writes by pushers, futex wakes of waiters. */
  const veskSharedState *sh = veskSharedData;
  add_assoc_long(&usage, "worker_takes", (zend_long)__atomic_load_n(&sh->workerTakes, __ATOMIC_RELAXED));
  add_assoc_long(&usage, "worker_taken", (zend_long)__atomic_load_n(&sh->workerTaken, __ATOMIC_RELAXED));
  add_assoc_long(&usage, "worker_sleeps", (zend_long)__atomic_load_n(&sh->workerSleeps, __ATOMIC_RELAXED));
  add_assoc_long(&usage, "wake_writes", (zend_long)__atomic_load_n(&sh->wakeWrites, __ATOMIC_RELAXED));
  add_assoc_long(&usage, "futex_wakes", (zend_long)__atomic_load_n(&sh->workerFutexWakes, __ATOMIC_RELAXED));
  add_assoc_zval(return_value, "usage", &usage);

  /* This process's counters join the shared ones only at request end; add them here so a
   * request sees its own lookups. */
  static const struct {
    const char *name;
    int stat;
  } order[] = {{"requests", VESK_STAT_REQUESTS}, {"misses", VESK_STAT_MISSES}, {"hits", VESK_STAT_HITS},
               {"errors", VESK_STAT_ERRORS},     {"empty", VESK_STAT_EMPTY},   {"oom", VESK_STAT_OOM}};
  const uint32_t *shared = veskSharedStatPtr();
  array_init(&stats);
  for (const auto &o : order) {
    uint32_t v = __atomic_load_n(&shared[o.stat], __ATOMIC_RELAXED) + VESK_G(requestStats)[o.stat];
    add_assoc_long(&stats, o.name, (zend_long)v);
  }
  /* Counted by the worker only: replies answered but not cached because the cache was at its
   * share, entries evicted, and reads that waited for an identical read in flight. */
  add_assoc_long(&stats, "cache_full", (zend_long)__atomic_load_n(&shared[VESK_STAT_CACHE_FULL], __ATOMIC_RELAXED));
  add_assoc_long(&stats, "evicted", (zend_long)__atomic_load_n(&shared[VESK_STAT_EVICTED], __ATOMIC_RELAXED));
  add_assoc_long(&stats, "coalesced", (zend_long)__atomic_load_n(&shared[VESK_STAT_COALESCED], __ATOMIC_RELAXED));
  add_assoc_zval(return_value, "stats", &stats);

  array_init(&memory);
  add_assoc_long(&memory, "total", (zend_long)veskShSize());
  add_assoc_long(&memory, "limit", (zend_long)veskShCappedSize());
  add_assoc_long(&memory, "unused", (zend_long)veskShAvailable());
  static const char *const memNames[4] = {"allocated", "active", "resident", "arena"};
  for (int i = 0; i < 4; i++) {
    add_assoc_long(&memory, memNames[i],
                   (zend_long)__atomic_load_n(&veskSharedData->memoryStats[i], __ATOMIC_RELAXED));
  }
  /* What the cache holds (live entries, retired ones not yet freed, its key sets) and its share. */
  add_assoc_long(&memory, "cache", (zend_long)veskCacheBytes(veskCache()));
  add_assoc_long(&memory, "cache_limit", (zend_long)veskCacheLimit());
  add_assoc_zval(return_value, "memory", &memory);

  array_init(&instances);
  /* The snapshot is a few hundred bytes; one per link, taken under the link's info lock. */
  for (uint64_t i = 0; i < VESK_MAX_LINKS; i++) {
    veskLinkInfoSnapshot snap;
    if (veskCacheCopyDbInfo(veskCache(), i, &snap) != 0) break;
    zval one;
    array_init(&one);
    add_assoc_stringl(&one, "key", snap.key, snap.keyLength);
    add_assoc_long(&one, "keys", (zend_long)snap.cachedKeys);
    add_assoc_string(&one, "version", snap.info.serverVersion);
    add_next_index_zval(&instances, &one);
  }
  veskAddLinkHealth(&instances);
  add_assoc_zval(return_value, "instances", &instances);

  array_init(&hashes);
  add_assoc_long(&hashes, "pid", (zend_long)getpid());
  char salt[32];
  static const char hex[] = "0123456789abcdef";
  for (int i = 0; i < 16; i++) {
    salt[2 * i] = hex[VESK_G(salt)[i] >> 4];
    salt[2 * i + 1] = hex[VESK_G(salt)[i] & 15];
  }
  add_assoc_stringl(&hashes, "salt", salt, sizeof salt);
  char uuid[36];
  veskFmtUuid(uuid);
  add_assoc_stringl(&hashes, "runid", uuid, sizeof uuid);
  add_assoc_zval(return_value, "hashes", &hashes);

  /* Listening: queues held by processes now, given back for dead holders, and the bound's work. */
  if (const veskInvalidationPool *pool = veskInvalidations()) {
    zval inv;
    array_init(&inv);
    add_assoc_long(&inv, "queues", (zend_long)pool->queueCount);
    add_assoc_long(&inv, "queues_in_use", (zend_long)veskInvalidationsInUse(pool));
    add_assoc_long(&inv, "queues_reclaimed", (zend_long)__atomic_load_n(&pool->reclaimed, __ATOMIC_RELAXED));
    add_assoc_long(&inv, "queue_limit", (zend_long)pool->limit);
    add_assoc_long(&inv, "overflows", (zend_long)__atomic_load_n(&pool->overflows, __ATOMIC_RELAXED));
    add_assoc_long(&inv, "overflow_dropped", (zend_long)__atomic_load_n(&pool->dropped, __ATOMIC_RELAXED));
    add_assoc_zval(return_value, "invalidations", &inv);
  }
}
