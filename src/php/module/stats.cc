/* Vesk\Vesk::stats(): a loose snapshot of the shared machinery as any process sees it - request
 * records by state, cache counters, heap figures, links and the instance's identity. Nothing here
 * locks except the per-link information copy; numbers read from different structures may disagree
 * by whatever moved in between, which is fine for monitoring. */
#include <fnmatch.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "commands.h"
#include "zend_exceptions.h"
#include "conn_requests.h"
#include "invalidation.h"
#include "keys.h"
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
    int64_t since = __atomic_load_n(&l->since, __ATOMIC_RELAXED);
    int64_t lastReady = __atomic_load_n(&l->lastReady, __ATOMIC_RELAXED);
    add_assoc_double(one, "since", (double)since / 1000.0);
    if (lastReady) add_assoc_double(one, "last_connected", (double)lastReady / 1000.0);
    else add_assoc_null(one, "last_connected");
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
  /* Futures read sections: words given back for dead holders, sections revoked under a holder
   * paused past vesk.reader_grace_ms, lookups repeated after one, and markers filed now. */
  const veskFutures *fut = &veskSharedData->futures;
  add_assoc_long(&usage, "futures_readers_reclaimed", (zend_long)__atomic_load_n(&fut->readersReclaimed, __ATOMIC_RELAXED));
  add_assoc_long(&usage, "futures_revoked", (zend_long)__atomic_load_n(&fut->stuckReaders, __ATOMIC_RELAXED));
  add_assoc_long(&usage, "futures_retries", (zend_long)__atomic_load_n(&fut->revokedRetries, __ATOMIC_RELAXED));
  add_assoc_long(&usage, "markers_filed", (zend_long)__atomic_load_n(&fut->filed, __ATOMIC_RELAXED));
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
  /* Links whose cache an operator flushed (flushCache), one per link and flush. */
  add_assoc_long(&stats, "flushes", (zend_long)__atomic_load_n(&veskSharedData->cacheFlushes, __ATOMIC_RELAXED));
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
    /* The server's version once an INFO reply gave one; null before. */
    if (strcmp(snap.info.serverVersion, "0.0.0") != 0) add_assoc_string(&one, "version", snap.info.serverVersion);
    else add_assoc_null(&one, "version");
    /* The parameters, set once at creation: the user name but never the password (only whether
     * one is used). */
    if (const veskLink *l = veskCacheGetLinkByDb(veskCache(), i)) {
      const veskConnBody &b = l->settings;
      add_assoc_string(&one, "scheme", b.kind == VESK_LINK_UNIX ? "unix" : b.tls.enabled ? "tls" : "tcp");
      add_assoc_stringl(&one, "host", b.host ? b.host : "", b.host ? b.hostLength : 0);
      if (b.kind == VESK_LINK_UNIX) add_assoc_null(&one, "port");
      else add_assoc_long(&one, "port", b.port);
      add_assoc_long(&one, "database", b.database);
      if (b.user && b.userLength) add_assoc_stringl(&one, "user", b.user, b.userLength);
      else add_assoc_null(&one, "user");
      add_assoc_bool(&one, "password", b.passwordKind != VESK_PASS_NONE);
    }
    add_next_index_zval(&instances, &one);
  }
  veskAddLinkHealth(&instances);
  add_assoc_zval(return_value, "instances", &instances);

  /* The instance: this process, the master (the worker's process), when the worker started, and
   * the operator's cache flushes served. No secret (salt, keys) is ever shown here. */
  array_init(&hashes);
  add_assoc_long(&hashes, "pid", (zend_long)getpid());
  add_assoc_long(&hashes, "master_pid", (zend_long)__atomic_load_n(&sh->workerPid, __ATOMIC_ACQUIRE));
  int64_t started = __atomic_load_n(&sh->startedAt, __ATOMIC_RELAXED);
  if (started) {
    add_assoc_long(&hashes, "started", (zend_long)started);
    add_assoc_long(&hashes, "uptime", (zend_long)(time(nullptr) - started));
  } else {
    add_assoc_null(&hashes, "started");
    add_assoc_null(&hashes, "uptime");
  }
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

/* ---- Vesk\Vesk::cacheKeys(): what the cache holds, for an operator ---------------------------- *
 * Walks the key sets inside read sections of at most kWalkChunk entries each, so a large cache
 * holds reclamation back for a short while only; between sections the walk goes on at the same
 * offset, which may see an entry twice or miss one that moved meanwhile (a loose view, as stats()
 * is). Nothing inside a section can bail out: rows are copied with malloc and become PHP values
 * only after the walk. Ranked by size (the entry's charge) or by last hit (the LRU stamp every hit
 * writes anyway): a hit costs nothing more for this. */
namespace {

constexpr uint32_t kWalkChunk = 1024;
constexpr uint32_t kValueMax = 1024; /* bytes of a string value shown */

enum veskKeyOrder { VESK_ORDER_WALK, VESK_ORDER_SIZE, VESK_ORDER_HIT };

struct veskKeyRow {
  uint32_t link, bytes, idle, type, keyLength, valueLength; /* idle: seconds since the last hit */
  uint8_t flags;
  bool truncated;
  int64_t integer, length;
  char *key, *value;
};

/* The LRU clock counts seconds of a millisecond clock that wraps at 2^32: it wraps at this. */
constexpr uint32_t kLruWrap = UINT32_MAX / 1000u + 1u;
/* Seconds since a stamp; never-stamped (static) records count as idle forever. */
uint32_t veskIdleSince(const veskKeyRecord *rec, uint32_t now) {
  if (veskKeyIsStatic(rec)) return UINT32_MAX;
  uint32_t lru = __atomic_load_n(&rec->lru, __ATOMIC_RELAXED);
  return lru <= now ? now - lru : now + kLruWrap - lru;
}

struct veskKeyWalk {
  uint32_t now; /* the LRU clock at the walk's start */
  veskKeyOrder order;
  uint32_t limit, n;
  veskKeyRow *rows; /* a heap whose top is the weakest row kept when ranked */
  bool values;
};

/* Whether a ranks above b. */
bool veskRowAbove(veskKeyOrder order, const veskKeyRow &a, const veskKeyRow &b) {
  return order == VESK_ORDER_HIT ? a.idle < b.idle : a.bytes > b.bytes;
}

void veskRowFree(veskKeyRow *r) {
  free(r->key);
  free(r->value);
  r->key = r->value = nullptr;
}

void veskHeapDown(veskKeyWalk *w, uint32_t i) {
  for (;;) {
    uint32_t l = 2 * i + 1, r = l + 1, weakest = i;
    if (l < w->n && veskRowAbove(w->order, w->rows[weakest], w->rows[l])) weakest = l;
    if (r < w->n && veskRowAbove(w->order, w->rows[weakest], w->rows[r])) weakest = r;
    if (weakest == i) return;
    veskKeyRow t = w->rows[i];
    w->rows[i] = w->rows[weakest];
    w->rows[weakest] = t;
    i = weakest;
  }
}

void veskHeapUp(veskKeyWalk *w, uint32_t i) {
  while (i > 0) {
    uint32_t p = (i - 1) / 2;
    if (!veskRowAbove(w->order, w->rows[p], w->rows[i])) return;
    veskKeyRow t = w->rows[i];
    w->rows[i] = w->rows[p];
    w->rows[p] = t;
    i = p;
  }
}

/* Inside a section: the entry's figures and copies of its key (and value). False when malloc
 * failed. */
bool veskRowFill(veskKeyRow *row, uint32_t link, const veskCacheEntry *e, const veskKeyRecord *rec, bool values,
                 uint32_t now) {
  *row = veskKeyRow{};
  row->link = link;
  row->bytes = e->charge;
  row->flags = veskKeyFlags(rec);
  row->type = rec->type;
  row->idle = veskIdleSince(rec, now);
  row->length = veskKeyRealLen(rec);
  if (!(row->key = (char *)malloc(e->keyLength + 1))) return false;
  memcpy(row->key, e->keyBytes, e->keyLength);
  row->keyLength = e->keyLength;
  if (!values) return true;
  /* A string known only by its length (STRLEN) holds no bytes: it shows none. */
  if (rec->type == VESK_KEY_STRING && rec->payload.bytes) {
    uint32_t n = rec->count < kValueMax ? rec->count : kValueMax;
    if (!(row->value = (char *)malloc(n + 1))) return false;
    if (n) memcpy(row->value, rec->payload.bytes, n);
    row->valueLength = n;
    row->truncated = rec->count > n;
  } else if (rec->type == VESK_KEY_INTEGER) {
    row->integer = rec->payload.integer;
  }
  return true;
}

/* Inside a section: offers one entry to the walk. False once an unranked walk has all it wants. */
bool veskWalkOffer(veskKeyWalk *w, uint32_t link, void *object, const char *match) {
  const veskCacheEntry *e = veskCacheEntryOf(object);
  const veskKeyRecord *rec = __atomic_load_n(&e->value, __ATOMIC_ACQUIRE);
  if (!rec || (match && fnmatch(match, e->keyBytes, 0) != 0)) return true;
  veskKeyRow probe{};
  probe.bytes = e->charge;
  probe.idle = veskIdleSince(rec, w->now);
  if (w->n == w->limit) {
    if (w->order == VESK_ORDER_WALK) return false;
    if (!veskRowAbove(w->order, probe, w->rows[0])) return true;
    veskRowFree(&w->rows[0]);
    if (!veskRowFill(&w->rows[0], link, e, rec, w->values, w->now)) veskRowFree(&w->rows[0]); /* shown without it */
    veskHeapDown(w, 0);
    return true;
  }
  veskKeyRow *row = &w->rows[w->n];
  if (!veskRowFill(row, link, e, rec, w->values, w->now)) {
    veskRowFree(row);
    return true;
  }
  w->n++;
  if (w->order != VESK_ORDER_WALK) veskHeapUp(w, w->n - 1);
  return w->order != VESK_ORDER_WALK || w->n < w->limit;
}

int veskRowCompare(const void *a, const void *b, void *order) {
  const veskKeyRow *x = (const veskKeyRow *)a, *y = (const veskKeyRow *)b;
  veskKeyOrder o = *(veskKeyOrder *)order;
  return veskRowAbove(o, *x, *y) ? -1 : veskRowAbove(o, *y, *x) ? 1 : 0;
}

const char *veskRowType(const veskKeyRow &r) {
  if (r.flags & VESK_KEYF_EXISTS) return "exists";
  return r.type == VESK_KEY_NIL ? "none" : veskKeyTypeToString(r.type);
}

}  // namespace

void veskCacheKeysMethod(INTERNAL_FUNCTION_PARAMETERS) {
  HashTable *options = nullptr;
  ZEND_PARSE_PARAMETERS_START(0, 1)
    Z_PARAM_OPTIONAL
    Z_PARAM_ARRAY_HT(options)
  ZEND_PARSE_PARAMETERS_END();

  veskKeyWalk w{};
  w.order = VESK_ORDER_WALK;
  w.limit = 20;
  zend_long onlyLink = -1, scanMax = 1000000;
  zend_string *match = nullptr;
  if (options) {
    zval *v;
    if ((v = zend_hash_str_find(options, "link", 4)) && Z_TYPE_P(v) != IS_NULL) onlyLink = zval_get_long(v);
    if ((v = zend_hash_str_find(options, "limit", 5))) w.limit = (uint32_t)MAX(1, MIN(1000, zval_get_long(v)));
    if ((v = zend_hash_str_find(options, "scan", 4))) scanMax = MAX(1, zval_get_long(v));
    if ((v = zend_hash_str_find(options, "values", 6))) w.values = zend_is_true(v);
    if ((v = zend_hash_str_find(options, "match", 5)) && Z_TYPE_P(v) == IS_STRING && Z_STRLEN_P(v)) match = Z_STR_P(v);
    if ((v = zend_hash_str_find(options, "order", 5)) && Z_TYPE_P(v) != IS_NULL) {
      zend_string *o = zval_get_string(v);
      if (zend_string_equals_literal(o, "size")) w.order = VESK_ORDER_SIZE;
      else if (zend_string_equals_literal(o, "hits")) w.order = VESK_ORDER_HIT;
      else if (ZSTR_LEN(o)) {
        zend_string_release(o);
        zend_argument_value_error(1, "option \"order\" must be \"size\", \"hits\" or empty");
        RETURN_THROWS();
      }
      zend_string_release(o);
    }
  }
  array_init(return_value);
  if (!veskSharedData) return;
  w.rows = (veskKeyRow *)ecalloc(w.limit, sizeof *w.rows);
  w.now = veskLruTime();
  if (!veskEpochBegin()) {
    efree(w.rows);
    zend_throw_exception_ex(vesk_exception_ce, 0, "%s", "No reader slot is free: the cache cannot be read now");
    RETURN_THROWS();
  }
  veskEpochEnd();

  veskCacheRecord *cache = veskCache();
  uint32_t links = __atomic_load_n(&cache->linkCount, __ATOMIC_ACQUIRE);
  uint64_t scanned = 0;
  bool complete = true, wanting = true;
  for (uint32_t link = 0; link < links && wanting; link++) {
    if (onlyLink >= 0 && (zend_long)link != onlyLink) continue;
    ck_rhs_t *set = &cache->keySets[link];
    ck_rhs_iterator_t it = CK_RHS_ITERATOR_INITIALIZER;
    bool more = true;
    while (more && wanting) {
      if ((zend_long)scanned >= scanMax) {
        complete = false;
        wanting = false;
        break;
      }
      veskEpochBegin();
      void *o;
      for (uint32_t i = 0; i < kWalkChunk && (zend_long)scanned < scanMax; i++) {
        if (!(more = ck_rhs_next(set, &it, &o))) break;
        scanned++;
        if (!veskWalkOffer(&w, link, o, match ? ZSTR_VAL(match) : nullptr)) {
          wanting = false;
          complete = false;
          break;
        }
      }
      veskEpochEnd();
    }
  }

  if (w.order != VESK_ORDER_WALK) qsort_r(w.rows, w.n, sizeof *w.rows, veskRowCompare, &w.order);
  zval keys;
  array_init_size(&keys, w.n);
  for (uint32_t i = 0; i < w.n; i++) {
    veskKeyRow &r = w.rows[i];
    if (!r.key) continue;
    zval one;
    array_init(&one);
    add_assoc_long(&one, "link", r.link);
    add_assoc_stringl(&one, "key", r.key, r.keyLength);
    add_assoc_string(&one, "type", veskRowType(r));
    add_assoc_long(&one, "bytes", r.bytes);
    /* Seconds since the key was last read from the cache (or stored); null for markers. */
    if (r.idle != UINT32_MAX) add_assoc_long(&one, "idle", r.idle);
    else add_assoc_null(&one, "idle");
    /* The server's length of a string or collection when the record knows it. */
    if (r.length >= 0 && (r.type & (VESK_KEY_STRING | VESK_KEY_HASH | VESK_KEY_SET | VESK_KEY_LIST | VESK_KEY_ZSET)))
      add_assoc_long(&one, "length", r.length);
    if (w.values) {
      if (r.value) {
        add_assoc_stringl(&one, "value", r.value, r.valueLength);
        add_assoc_bool(&one, "value_truncated", r.truncated);
      } else if (r.type == VESK_KEY_INTEGER) {
        add_assoc_long(&one, "value", r.integer);
      }
    }
    add_next_index_zval(&keys, &one);
    veskRowFree(&r);
  }
  efree(w.rows);
  add_assoc_long(return_value, "scanned", (zend_long)scanned);
  add_assoc_bool(return_value, "complete", complete);
  add_assoc_zval(return_value, "keys", &keys);
}

/* Vesk\Vesk::flushCache(): drops every cached key of one link; the server is not touched. The
 * worker serves the request at its next wake-up; the call waits up to a second for it. */
void veskFlushCacheMethod(INTERNAL_FUNCTION_PARAMETERS) {
  zend_long link;
  ZEND_PARSE_PARAMETERS_START(1, 1)
    Z_PARAM_LONG(link)
  ZEND_PARSE_PARAMETERS_END();
  uint32_t links = veskSharedData ? __atomic_load_n(&veskCache()->linkCount, __ATOMIC_ACQUIRE) : 0;
  if (link < 0 || link >= (zend_long)links) {
    zend_argument_value_error(1, "must be the index of a link (0 to %d)", (int)links - 1);
    RETURN_THROWS();
  }
  if (!veskWorkerAlive()) {
    zend_throw_exception_ex(vesk_exception_ce, 0, "%s", "The cache worker is not running");
    RETURN_THROWS();
  }
  uint64_t bit = (uint64_t)1 << link;
  __atomic_fetch_or(&veskSharedData->flushRequests, bit, __ATOMIC_ACQ_REL);
  veskWakeWorker();
  struct timespec pause = {0, 1000000};
  for (int i = 0; i < 1000; i++) {
    if (!(__atomic_load_n(&veskSharedData->flushRequests, __ATOMIC_ACQUIRE) & bit)) RETURN_TRUE;
    nanosleep(&pause, nullptr);
  }
  php_error_docref(nullptr, E_WARNING, "The cache worker did not flush link %d within a second", (int)link);
  RETURN_FALSE;
}
