/* Cache callbacks: what a reply to a missed read teaches the cache, and which keys a write's
 * reply makes stale. Everything here runs on the cache worker; new records are built privately
 * and published with one store, so readers see either the old record or the new one. */
#include "cache_updates.h"
#include "cache_writes.h"

#include <stdlib.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include "cache.h"
#include "clock.h"
#include "command_table.h"
#include "connection.h"
#include "fatal.h"
#include "keys.h"
#include "links.h"
#include "shared_heap.h"
#include "vesk_shared.h"

/* Worker only. Held by the read and by each PTTL queued for it; the last to let go frees it. */
struct veskFillTtl {
  uint32_t refs;
  uint32_t count;  /* PTTLs queued */
  uint32_t got;    /* integer answers so far */
  uint32_t failed; /* an answer that was not an integer */
  uint32_t link;
  uint64_t sentUs; /* veskMonoUs before the send */
  uint64_t seq;    /* veskCacheDropSeq of the link at the first answer */
  int64_t ttl[1];  /* count answers, in ms */
};

namespace {

/* Stores r under argument `arg` (the fill's key arg - 1) with the deadline its TTL gives; a
 * record whose deadline has already passed is not stored. 0, VESK_CACHE_FULL, or -1 when the
 * record could not be built or stored (r is freed unless stored). */
int storeKey(veskCacheRecord *cache, uint32_t link, const veskKeyRequest *req, uint32_t arg, veskKeyRecord *r,
             bool replace) {
  if (!r) return -1;
  uint64_t deadline = veskFillDeadline(req, arg - 1);
  if (deadline && deadline <= veskCoarseMs()) {
    veskKeyFree(r);
    return 0;
  }
  int rc = replace ? veskCacheSetUntil(cache, link, req->argv[arg], req->argvlen[arg], r, deadline)
                   : veskCachePutUntil(cache, link, req->argv[arg], req->argvlen[arg], r, deadline);
  if (rc != 0) veskKeyFree(r);
  return rc;
}

/* 0, VESK_CACHE_FULL, or -1 when the record could not be built or stored. */
int storeOrFree(veskCacheRecord *cache, uint32_t link, const veskKeyRequest *req, veskKeyRecord *r) {
  return storeKey(cache, link, req, 1, r, true);
}

bool hasKey(const veskKeyRequest *req) { return req->argc >= 2; }

uint32_t veskLenCmdToType(int32_t cmd) {
  switch (cmd) {
    case VESK_CMD_HLEN: return VESK_KEY_HASH;
    case VESK_CMD_LLEN: return VESK_KEY_LIST;
    case VESK_CMD_SCARD: return VESK_KEY_SET;
    case VESK_CMD_STRLEN: return VESK_KEY_STRING;
    case VESK_CMD_ZCARD: return VESK_KEY_ZSET;
  }
  veskFatal("%s: command %d has no length type", __func__, (int)cmd);
}

/* Decimal argument of fewer than 42 bytes. */
bool argLong(const veskKeyRequest *req, uint32_t i, long *out) {
  if (i >= req->argc || req->argvlen[i] >= 42) return false;
  char text[42];
  memcpy(text, req->argv[i], req->argvlen[i]);
  text[req->argvlen[i]] = 0;
  *out = strtol(text, nullptr, 10);
  return true;
}

}  // namespace

int veskFullCacheCb(veskCacheRecord *cache, uint32_t link, veskKeyRequest *req, veskReply *reply) {
  if (!hasKey(req) || req->cmd < 0) return -1;
  return storeOrFree(cache, link, req, veskKeyFromReply(veskCmdToKeyType((uint32_t)req->cmd), VESK_KEYF_COMPLETE, reply));
}

int veskMgetCacheCb(veskCacheRecord *cache, uint32_t link, veskKeyRequest *req, veskReply *reply) {
  if (reply->type != VESK_REPLY_ARRAY || reply->elements + 1 < req->argc) return -1;
  for (uint32_t i = 1; i < req->argc; i++) {
    const veskReply *e = reply->element[i - 1];
    if (e->type != VESK_REPLY_STRING && e->type != VESK_REPLY_NIL) return -1;
    /* MGET answers nil for a key of another type too, so nil proves nothing: such a key stays
     * uncached rather than cached as missing (which would answer HGETALL with an empty array). */
    if (e->type == VESK_REPLY_NIL) continue;
    veskKeyRecord *r = veskKeyFromReply(VESK_KEY_STRING, VESK_KEYF_COMPLETE, e);
    if (!r) return -1;
    if (int rc = storeKey(cache, link, req, i, r, true)) return rc;
  }
  return 0;
}

int veskExistsCacheCb(veskCacheRecord *cache, uint32_t link, veskKeyRequest *req, veskReply *reply) {
  if (reply->type != VESK_REPLY_INTEGER) return 0;
  long long keys = (long long)req->argc - 1;
  if (reply->integer != 0 && reply->integer != keys) return 0;
  veskKeyRecord *marker = veskGetExistsKey(reply->integer != 0);
  for (uint32_t i = 1; i < req->argc; i++) storeKey(cache, link, req, i, marker, false);
  return 0;
}

int veskMemExistsCacheCb(veskCacheRecord *cache, uint32_t link, veskKeyRequest *req, veskReply *reply) {
  if (req->argc < 3 || req->cmd < 0) return -1;
  uint32_t type = veskCmdToKeyType((uint32_t)req->cmd);
  veskKeyRecord *old = nullptr;
  int r = veskCacheGetType(cache, link, req->argv[1], req->argvlen[1], type, &old);
  veskKeyRecord *n;
  if (r == VESK_CACHE_HIT && (veskKeyFlags(old) & VESK_KEYF_OWNED) && !veskKeyIsStatic(old)) {
    n = veskKeyClone(old);
  } else {
    n = veskKeyCreate(type, 0);
    if (n && r == VESK_CACHE_HIT) {
      int64_t len = veskKeyRealLen(old);
      if (len >= 0) veskKeySetLen(n, (uint64_t)len);
    }
  }
  if (!n) return -1;
  int rc = 0;
  if (req->cmd == VESK_CMD_SMISMEMBER) {
    if (reply->type != VESK_REPLY_ARRAY || reply->elements + 2 < req->argc) rc = -1;
    for (uint32_t i = 2; rc == 0 && i < req->argc; i++) {
      const veskReply *e = reply->element[i - 2];
      if (e->type != VESK_REPLY_INTEGER) rc = -1;
      else rc = veskKeyFlagExists(n, req->argv[i], req->argvlen[i], e->integer);
    }
  } else {
    rc = reply->type == VESK_REPLY_INTEGER ? veskKeyFlagExists(n, req->argv[2], req->argvlen[2], reply->integer) : -1;
  }
  if (rc != 0) {
    veskKeyFree(n);
    return -1;
  }
  return storeOrFree(cache, link, req, n);
}

int veskMemCacheCb(veskCacheRecord *cache, uint32_t link, veskKeyRequest *req, veskReply *reply) {
  if (req->argc < 3) return -1;
  veskKeyRecord *old = nullptr;
  int r = veskCacheGetType(cache, link, req->argv[1], req->argvlen[1], VESK_KEY_HASH, &old);
  veskKeyRecord *n;
  if (r == VESK_CACHE_HIT && (veskKeyFlags(old) & VESK_KEYF_OWNED) && !veskKeyIsStatic(old)) {
    n = veskMergeHashMems(req, old, reply);
  } else {
    n = veskCreateHashMems(req, reply);
    if (n && r == VESK_CACHE_HIT) {
      int64_t len = veskKeyRealLen(old);
      if (len >= 0) veskKeySetLen(n, (uint64_t)len);
    }
  }
  return storeOrFree(cache, link, req, n);
}

int veskCacheLen(veskCacheRecord *cache, uint32_t link, veskKeyRequest *req, veskReply *reply) {
  if (reply->type != VESK_REPLY_INTEGER || !hasKey(req)) return -1;
  veskKeyRecord *r = veskCacheGet(cache, link, req->argv[1], req->argvlen[1]);
  if (r) {
    if (!veskKeyIsStatic(r) && reply->integer >= 0) veskKeySetLen(r, (uint64_t)reply->integer);
    return 0;
  }
  if (reply->integer < 0 || reply->integer > 0xFFFFFFFFll) return 0;
  /* STRLEN answers 0 for "" as for a missing key: that proves neither. */
  if (reply->integer == 0 && req->cmd == VESK_CMD_STRLEN) return 0;
  return storeOrFree(cache, link, req, veskLenKeyCreate(veskLenCmdToType(req->cmd), (uint32_t)reply->integer));
}

int veskLrangeCacheCb(veskCacheRecord *cache, uint32_t link, veskKeyRequest *req, veskReply *reply) {
  long start, stop;
  if (req->argc < 4 || !argLong(req, 2, &start) || !argLong(req, 3, &stop)) return -1;
  if (start != 0 || reply->type != VESK_REPLY_ARRAY) return 0;
  bool complete;
  if (stop == -1) {
    complete = true;
  } else if (stop >= 0) {
    complete = reply->elements <= (size_t)stop;
  } else {
    if (reply->elements == 0) return 0;
    complete = false;
  }
  return storeOrFree(cache, link, req, veskKeyFromReply(VESK_KEY_LIST, complete ? VESK_KEYF_COMPLETE : 0, reply));
}

/* ---- the TTLs of a fill --------------------------------------------------------------------- */

uint32_t veskFillKeyCount(const veskKeyRequest *req) {
  veskCacheCbFn cb = req->cacheCb;
  if (req->argc < 2) return 0;
  if (cb == veskMgetCacheCb || cb == veskExistsCacheCb) return req->argc - 1;
  if (cb == veskFullCacheCb || cb == veskMemExistsCacheCb || cb == veskMemCacheCb || cb == veskCacheLen ||
      cb == veskLrangeCacheCb)
    return 1;
  return 0;
}

static void fillTtlUnref(veskFillTtl *t) {
  if (--t->refs == 0) veskShFree(t);
}

static void fillTtlCb(veskConn *, veskReply *reply, void *privdata) {
  veskFillTtl *t = (veskFillTtl *)privdata;
  if (!reply || reply->type != VESK_REPLY_INTEGER) {
    t->failed = 1;
  } else {
    if (t->got == 0) t->seq = veskCacheDropSeq(t->link);
    if (t->got < t->count) t->ttl[t->got++] = reply->integer;
  }
  fillTtlUnref(t);
}

void veskFillTtlSend(veskConn *c, veskKeyRequest *req, uint64_t sentUs, bool afterAsking) {
  req->fillTtl = nullptr;
  uint32_t n = veskFillKeyCount(req);
  if (n == 0 || n > VESK_FILL_TTL_MAX_KEYS || afterAsking) return;
  veskFillTtl *t = (veskFillTtl *)veskShMalloc(sizeof(veskFillTtl) + (n - 1) * sizeof(int64_t));
  if (!t) return;
  *t = veskFillTtl{1, 0, 0, 0, req->link, sentUs, 0, {0}};
  for (uint32_t i = 0; i < n; i++) {
    const char *argv[2] = {"PTTL", req->argv[1 + i]};
    size_t lens[2] = {4, req->argvlen[1 + i]};
    if (veskConnCommandArgv(c, fillTtlCb, t, 2, argv, lens) != 0) {
      t->failed = 1;
      break;
    }
    t->refs++;
    t->count++;
  }
  req->fillTtl = t;
}

bool veskFillTtlReady(const veskKeyRequest *req) {
  if (veskFillKeyCount(req) == 0) return true;
  const veskFillTtl *t = req->fillTtl;
  return t && !t->failed && t->got == t->count && t->count == veskFillKeyCount(req) &&
         t->seq == veskCacheDropSeq(t->link);
}

void veskFillTtlRelease(veskKeyRequest *req) {
  if (!req->fillTtl) return;
  fillTtlUnref(req->fillTtl);
  req->fillTtl = nullptr;
}

uint64_t veskFillDeadline(const veskKeyRequest *req, uint32_t i) {
  const veskFillTtl *t = req->fillTtl;
  if (!t || i >= t->got || t->ttl[i] < 0) return 0;
  /* One tick of the coarse clock (a hit's reading lags by up to one) and a millisecond for PTTL's
   * rounding come off; 1 at the least, since 0 means none. Beyond 30 years, 30 years. */
  static const uint64_t lagUs = veskCoarseLagUs() + 1000;
  uint64_t ms = t->ttl[i] < 1000000000000ll ? (uint64_t)t->ttl[i] : 1000000000000ull;
  uint64_t at = t->sentUs + ms * 1000u;
  return at > lagUs + 1000 ? (at - lagUs) / 1000u : 1;
}

void veskCacheUpdatesInit(void) {
  struct {
    uint32_t id;
    veskCacheCbFn cb;
  } const table[] = {
      {VESK_CMD_EXISTS, veskExistsCacheCb},     {VESK_CMD_GET, veskFullCacheCb},
      {VESK_CMD_HEXISTS, veskMemExistsCacheCb}, {VESK_CMD_HGET, veskMemCacheCb},
      {VESK_CMD_HGETALL, veskFullCacheCb},      {VESK_CMD_HLEN, veskCacheLen},
      {VESK_CMD_HMGET, veskMemCacheCb},         {VESK_CMD_LLEN, veskCacheLen},
      {VESK_CMD_LRANGE, veskLrangeCacheCb},     {VESK_CMD_MGET, veskMgetCacheCb},
      {VESK_CMD_SCARD, veskCacheLen},           {VESK_CMD_SISMEMBER, veskMemExistsCacheCb},
      {VESK_CMD_SMEMBERS, veskFullCacheCb},     {VESK_CMD_SMISMEMBER, veskMemExistsCacheCb},
      {VESK_CMD_STRLEN, veskCacheLen},          {VESK_CMD_ZCARD, veskCacheLen},
      {VESK_CMD_SWAPDB, veskSwapdbCacheCb},     {VESK_CMD_COPY, veskCopyCacheCb},
      {VESK_CMD_XGROUP, veskXgroupCacheCb},
  };
  for (const auto &t : table) veskCommandTable[t.id].cacheCb = t.cb;
}

/* ---- read your own writes ------------------------------------------------------------------- */

int veskCacheDropWrittenBy(veskCacheRecord *cache, const veskCommand *rec, const veskKeyRequest *req) {
  if (!rec || req->argc < 1) return 0;
  uint32_t flags = rec->flags;
  bool movable = (flags & VESK_CMD_FLAG_MOVABLEKEYS) != 0;
  /* Scripts and other movable-key commands that are not read-only may write what they name. */
  bool write = (flags & VESK_CMD_FLAG_WRITE) || (movable && !(flags & VESK_CMD_FLAG_READONLY));
  bool unknown = rec->arity == 0 && flags == 0; /* the server has not described it (yet) */
  if (!write && !unknown) return 0;
  if (rec->id == VESK_CMD_FLUSHDB || rec->id == VESK_CMD_FLUSHALL || (write && !movable && rec->firstKey <= 0)) {
    veskCacheFlush(cache, req->link);
    return -1;
  }
  int dropped = 0;
  if (movable || unknown) {
    /* Positions cannot be known: every argument may name a key. */
    for (uint32_t i = 1; i < req->argc; i++) dropped += veskCacheDel(cache, req->link, req->argv[i], req->argvlen[i]) == 0;
    return dropped;
  }
  int64_t last = rec->lastKey < 0 ? (int64_t)req->argc + rec->lastKey : rec->lastKey;
  int64_t step = rec->keyStep > 0 ? rec->keyStep : 1;
  for (int64_t i = rec->firstKey; i <= last && i < (int64_t)req->argc; i += step)
    dropped += veskCacheDel(cache, req->link, req->argv[i], req->argvlen[i]) == 0;
  return dropped;
}

int veskCacheDropWritten(veskCacheRecord *cache, const veskKeyRequest *req) {
  veskLink *l = veskCacheGetLinkByDb(cache, req->link);
  if (!l || req->argc < 1) return 0;
  const veskCommand *rec = nullptr;
  if (req->cmd >= 0 && (uint32_t)req->cmd < l->commandCount)
    rec = &l->commands[req->cmd];
  else
    rec = veskCacheGetCommand(cache, req->link, req->argv[0], req->argvlen[0]);
  /* EXEC drops nothing itself: a transaction reaches the link as one run, and each queued write
   * dropped its keys when its QUEUED reply came, with nothing between that and EXEC that could
   * fill them again. */
  if (!rec) {
    /* A command the server never described: its keys cannot be known. */
    veskCacheFlush(cache, req->link);
    return -1;
  }
  return veskCacheDropWrittenBy(cache, rec, req);
}
