/* Request execution on the cache worker. The worker takes every pushed record at once and sends
 * each in push order; the record itself (it sits in the shared request table) travels with the
 * command as the connection's private data, so a request costs the worker no allocation.
 * Whatever happens, the record is freed exactly once and only after everything filed for it
 * (marker, cache update) is in place: the free bumps the waiter's counter, so a waiter that wakes
 * and finds no marker knows none will come. */
#include "execute.h"

#include <ev.h>
#include <stdio.h>
#include <stdlib.h>
#include <strings.h>

#include <algorithm>

#include "cache.h"
#include "cache_updates.h"
#include "coalesce.h"
#include "command_table.h"
#include "connection.h"
#include "fatal.h"
#include "futures.h"
#include "links.h"
#include "log.h"
#include "owner.h"
#include "queues.h"
#include "shared_heap.h"
#include "vesk_shared.h"

namespace {

void countStat(int which) { __atomic_add_fetch(&veskSharedData->stats[which], 1, __ATOMIC_RELAXED); }

/* Heap bytes a reply takes, near enough to judge whether a copy or a cached record of it fits. */
uint64_t replyBytes(const veskReply *r) {
  uint64_t n = sizeof *r + r->len + r->elements * sizeof(veskReply *);
  for (size_t i = 0; i < r->elements && r->element; i++) n += replyBytes(r->element[i]);
  return n;
}

/* Markers their waiters retired are freed only by a futures collection, and between two cron
 * ticks a busy server retires thousands: collecting every kCollectEvery replies, and whenever
 * the heap runs short of room for the next copy, keeps them from crowding out live traffic. */
constexpr uint32_t kCollectEvery = 256;
uint32_t sinceCollect; /* worker only */

void collectFor(uint64_t bytes) {
  bool short_ = veskShReplyRoom() < bytes;
  if (++sinceCollect < kCollectEvery && !short_) return;
  sinceCollect = 0;
  /* Short of room, a process stopped inside a futures lookup holds nothing back for long. */
  if (short_)
    veskFuturesGCPressed(&veskSharedData->futures);
  else
    veskFuturesGC(&veskSharedData->futures);
  veskCacheGC(&veskSharedData->cache);
}

/* An error of the call alone, with the size that did not fit. */
void fileSizeError(veskKeyRequest *request, uint32_t flag, uint64_t size) {
  veskFutureMarker *m = veskFuturesEmplaceError(&veskSharedData->futures, request->futureId, flag, 0);
  if (m) {
    m->payload.integer = (int64_t)size; /* unseen by the waiter until its counter moves */
    m->sender = veskRequestSlotOf(request)->owner;
  }
  countStat(VESK_STAT_OOM);
  countStat(VESK_STAT_ERRORS);
}

bool shuttingDown() { return __atomic_load_n(&veskSharedData->shutdown, __ATOMIC_ACQUIRE) != 0; }

void freeRecord(veskKeyRequest *request) {
  veskFillTtlRelease(request);
  veskRequestFree(&veskSharedData->requests, request, veskKeyRequestShrink);
}

/* ASKING holds for the one command after it: a fill's PTTL must not come between. */
bool isAsking(const veskKeyRequest *request) {
  return request->cmd == -1 && request->argc == 1 && request->argvlen[0] == 6 &&
         strncasecmp(request->argv[0], "ASKING", 6) == 0;
}

/* The link's connection, ready to take a request behind its handshake, or null: no such link, or
 * no connection to be had now. A link whose last connection failed gets a new one here (throttled):
 * the request waits behind the new handshake, and fails with it if it fails. A command timeout that
 * a PHP process stored in the link's settings reaches the live connection here. */
veskConn *connectionFor(struct ev_loop *loop, uint32_t index) {
  veskLink *link = veskCacheGetLinkByDb(veskCache(), index);
  if (!link || !veskLinkEnsureReady(loop, link)) return nullptr;
  if (link->state == VESK_LINK_READY && link->async) {
    veskTimeout want;
    want.sec = __atomic_load_n(&link->settings.commandTimeout.sec, __ATOMIC_ACQUIRE);
    want.usec = __atomic_load_n(&link->settings.commandTimeout.usec, __ATOMIC_RELAXED);
    if (want.sec != link->appliedTimeout.sec || want.usec != link->appliedTimeout.usec) {
      struct timeval tv = {(time_t)want.sec, (suseconds_t)want.usec};
      veskConnSetTimeout(link->async, tv);
      link->appliedTimeout = want;
    }
  }
  return link->async;
}

/* Scripts (EVAL, EVALSHA, FCALL) may write keys they do not declare,
 * which the worker cannot drop from the cache at their reply: only the server's invalidation
 * pushes name them, and the server sends the pushes a link's own write caused right after that
 * write's reply. The worker queues a PING behind every script on the same connection; its reply
 * comes after those pushes, and only then is the script's record freed, waking its caller, who
 * therefore reads its own writes. Inside a transaction the PING goes after EXEC instead (one
 * inside would be queued by the server and change EXEC's reply). */
bool wordIs(const veskKeyRequest *r, const char *word) {
  size_t n = strlen(word);
  return r->argc > 0 && r->argvlen[0] == n && strncasecmp(r->argv[0], word, n) == 0;
}

/* The read-only forms need none: the server refuses their writes. */
bool isScript(const veskKeyRequest *r) {
  switch (r->cmd) {
    case VESK_CMD_EVAL: case VESK_CMD_EVALSHA: return true;
    case -1: return wordIs(r, "FCALL") || wordIs(r, "EVAL") || wordIs(r, "EVALSHA");
    default: return false;
  }
}

/* Connections of one take that are inside a transaction (a transaction's run never spans two
 * takes), with whether a script was queued in it. At most one per link. */
struct veskTakeMultis {
  veskConn *conn[VESK_MAX_LINKS];
  bool script[VESK_MAX_LINKS];
  size_t count;

  size_t find(veskConn *c) const {
    for (size_t i = 0; i < count; i++)
      if (conn[i] == c) return i;
    return count;
  }
  /* Whether the record, sent now on c, needs a marker behind it. */
  bool markerFor(veskConn *c, const veskKeyRequest *r) {
    size_t at = find(c);
    bool inside = at < count;
    if (r->cmd == -1 && wordIs(r, "MULTI")) {
      if (!inside && count < VESK_MAX_LINKS) conn[count] = c, script[count++] = false;
      return false;
    }
    if (!inside) return isScript(r);
    if (r->cmd == -1 && (wordIs(r, "EXEC") || wordIs(r, "DISCARD"))) {
      bool marker = script[at] && wordIs(r, "EXEC");
      conn[at] = conn[count - 1], script[at] = script[count - 1], count--;
      return marker;
    }
    script[at] = script[at] || isScript(r);
    return false;
  }
};

void markerThunk(veskConn *, veskReply *reply, void *privdata) {
  veskKeyRequest *request = (veskKeyRequest *)privdata;
  /* Lost before the pushes came: the link's cache may hold what the script replaced, and the loss
   * flushes it only after this callback. */
  if (!reply) veskCacheFlush(&veskSharedData->cache, request->link);
  request->awaitsMarker = 0;
  freeRecord(request);
}

/* The connection's callback type differs from the record's (the record cannot name veskConn);
 * every command goes through here to the record's own reply callback. */
void replyThunk(veskConn *c, veskReply *reply, void *privdata) {
  veskKeyRequest *request = (veskKeyRequest *)privdata;
  veskReplyCbFn cb = request->replyCb ? request->replyCb : veskRedisCb;
  cb(c, reply, request);
}

/* Expected reply types by command, as bit masks of 1 << type. */
constexpr uint32_t bit(int type) { return 1u << type; }
constexpr uint32_t kAny = ~0u;
constexpr uint32_t kInt = bit(VESK_REPLY_INTEGER);
constexpr uint32_t kArray = bit(VESK_REPLY_ARRAY);
constexpr uint32_t kStatus = bit(VESK_REPLY_STATUS);
constexpr uint32_t kString = bit(VESK_REPLY_STRING);
constexpr uint32_t kNil = bit(VESK_REPLY_NIL);

uint32_t expectedTypes(int32_t cmd) {
  if (cmd == -1) return kAny;
  if (cmd < 0 || cmd >= (int32_t)VESK_COMMAND_COUNT) return 0;
  /* No default: the compiler names any command left out. */
  switch ((veskCommandId)cmd) {
    case VESK_CMD_EVAL:
    case VESK_CMD_EVALSHA:
    case VESK_CMD_EVAL_RO:
    case VESK_CMD_EVALSHA_RO: return kAny;
    case VESK_CMD_APPEND: case VESK_CMD_DBSIZE: case VESK_CMD_DECR: case VESK_CMD_DECRBY: case VESK_CMD_DEL:
    case VESK_CMD_EXISTS: case VESK_CMD_EXPIRE: case VESK_CMD_EXPIREAT: case VESK_CMD_GETBIT: case VESK_CMD_HDEL:
    case VESK_CMD_HEXISTS: case VESK_CMD_HINCRBY: case VESK_CMD_HLEN: case VESK_CMD_HSET: case VESK_CMD_HSETNX:
    case VESK_CMD_HSTRLEN: case VESK_CMD_INCR: case VESK_CMD_INCRBY: case VESK_CMD_LINSERT: case VESK_CMD_LLEN:
    case VESK_CMD_LPUSH: case VESK_CMD_LPUSHX: case VESK_CMD_LREM: case VESK_CMD_MSETNX: case VESK_CMD_PTTL:
    case VESK_CMD_RENAMENX: case VESK_CMD_RPUSH: case VESK_CMD_RPUSHX: case VESK_CMD_SADD: case VESK_CMD_SCARD:
    case VESK_CMD_SETBIT: case VESK_CMD_SETNX: case VESK_CMD_SETRANGE: case VESK_CMD_SISMEMBER: case VESK_CMD_SMOVE:
    case VESK_CMD_SREM: case VESK_CMD_STRLEN: case VESK_CMD_TTL: case VESK_CMD_UNLINK: case VESK_CMD_ZCARD:
    case VESK_CMD_ZCOUNT: case VESK_CMD_ZDIFFSTORE: case VESK_CMD_ZINTERSTORE: case VESK_CMD_ZLEXCOUNT:
    case VESK_CMD_ZRANK: case VESK_CMD_ZREM: case VESK_CMD_ZREMRANGEBYLEX: case VESK_CMD_ZREMRANGEBYRANK:
    case VESK_CMD_ZREMRANGEBYSCORE: case VESK_CMD_ZREVRANK: case VESK_CMD_ZUNIONSTORE: return kInt;
    case VESK_CMD_HKEYS: case VESK_CMD_HMGET: case VESK_CMD_HVALS: case VESK_CMD_LRANGE: case VESK_CMD_MGET:
    case VESK_CMD_SMISMEMBER: case VESK_CMD_ZDIFF: case VESK_CMD_ZINTER: case VESK_CMD_ZMSCORE:
    case VESK_CMD_ZPOPMAX: case VESK_CMD_ZPOPMIN: case VESK_CMD_ZRANGE: case VESK_CMD_ZRANGEBYLEX:
    case VESK_CMD_ZRANGEBYSCORE: case VESK_CMD_ZREVRANGE: case VESK_CMD_ZREVRANGEBYLEX:
    case VESK_CMD_ZREVRANGEBYSCORE: case VESK_CMD_ZUNION: return kArray;
    case VESK_CMD_FLUSHALL: case VESK_CMD_FLUSHDB: case VESK_CMD_HMSET: case VESK_CMD_LSET: case VESK_CMD_LTRIM:
    case VESK_CMD_MSET: case VESK_CMD_PSETEX: case VESK_CMD_RENAME: case VESK_CMD_SET: case VESK_CMD_SETEX:
      return kStatus;
    case VESK_CMD_GET: case VESK_CMD_HGET: case VESK_CMD_LINDEX: case VESK_CMD_LPOP: case VESK_CMD_RPOP:
      return kString | kNil;
    case VESK_CMD_GETRANGE: case VESK_CMD_HINCRBYFLOAT: case VESK_CMD_INCRBYFLOAT: return kString;
    case VESK_CMD_SPOP: case VESK_CMD_SRANDMEMBER: return kString | kNil | bit(VESK_REPLY_SET);
    case VESK_CMD_ZINCRBY: case VESK_CMD_ZSCORE: return bit(VESK_REPLY_DOUBLE);
    case VESK_CMD_ZADD: return bit(VESK_REPLY_DOUBLE) | kInt;
    case VESK_CMD_PING: return kStatus | kString;
    case VESK_CMD_INFO: return bit(VESK_REPLY_VERB);
    case VESK_CMD_SMEMBERS: return bit(VESK_REPLY_SET);
    case VESK_CMD_HGETALL: return bit(VESK_REPLY_MAP);
    /* The added commands: any reply but an error (their few cache callbacks need no more). */
    case VESK_CMD_BITCOUNT: case VESK_CMD_BITOP: case VESK_CMD_BITPOS: case VESK_CMD_CLIENT: case VESK_CMD_CONFIG:
    case VESK_CMD_COPY: case VESK_CMD_DUMP: case VESK_CMD_ECHO:
    case VESK_CMD_EXPIRETIME: case VESK_CMD_GEOADD: case VESK_CMD_GEODIST: case VESK_CMD_GEOHASH:
    case VESK_CMD_GEOPOS: case VESK_CMD_GEORADIUS: case VESK_CMD_GEORADIUSBYMEMBER: case VESK_CMD_GEOSEARCH:
    case VESK_CMD_GEOSEARCHSTORE: case VESK_CMD_GETDEL: case VESK_CMD_GETEX: case VESK_CMD_GETSET:
    case VESK_CMD_HRANDFIELD: case VESK_CMD_HSCAN: case VESK_CMD_KEYS: case VESK_CMD_LCS: case VESK_CMD_LMOVE:
    case VESK_CMD_LMPOP: case VESK_CMD_LPOS: case VESK_CMD_OBJECT: case VESK_CMD_PERSIST: case VESK_CMD_PEXPIRE:
    case VESK_CMD_PEXPIREAT: case VESK_CMD_PEXPIRETIME: case VESK_CMD_PFADD: case VESK_CMD_PFCOUNT:
    case VESK_CMD_PFMERGE: case VESK_CMD_RANDOMKEY: case VESK_CMD_RESTORE: case VESK_CMD_RPOPLPUSH:
    case VESK_CMD_SCAN: case VESK_CMD_SCRIPT: case VESK_CMD_SDIFF: case VESK_CMD_SDIFFSTORE: case VESK_CMD_SINTER:
    case VESK_CMD_SINTERCARD: case VESK_CMD_SINTERSTORE: case VESK_CMD_SORT: case VESK_CMD_SORT_RO:
    case VESK_CMD_SSCAN: case VESK_CMD_SUNION: case VESK_CMD_SUNIONSTORE: case VESK_CMD_SWAPDB: case VESK_CMD_TIME:
    case VESK_CMD_TOUCH: case VESK_CMD_TYPE: case VESK_CMD_XACK: case VESK_CMD_XADD: case VESK_CMD_XAUTOCLAIM:
    case VESK_CMD_XCLAIM: case VESK_CMD_XDEL: case VESK_CMD_XGROUP: case VESK_CMD_XINFO: case VESK_CMD_XLEN:
    case VESK_CMD_XPENDING: case VESK_CMD_XRANGE: case VESK_CMD_XREAD: case VESK_CMD_XREADGROUP:
    case VESK_CMD_XREVRANGE: case VESK_CMD_XTRIM: case VESK_CMD_ZMPOP: case VESK_CMD_ZRANDMEMBER:
    case VESK_CMD_ZRANGESTORE: case VESK_CMD_ZSCAN:
      return kAny & ~bit(VESK_REPLY_ERROR);
    case VESK_COMMAND_COUNT: break;
  }
  return 0;
}

}  // namespace

int veskValidateReplyType(int32_t cmd, const veskReply *reply) {
  if (!reply) return 0;
  uint32_t expected = expectedTypes(cmd);
  if (!expected) {
    /* Ids come from the command table or are -1; anything else is a programming error. */
    veskFatal("%s: command id %d is not in the command table", __func__, (int)cmd);
  }
  if (reply->type < 0 || reply->type > 31) return 0;
  return (expected & bit(reply->type)) != 0;
}

uint64_t veskWorkerServed;

namespace {

/* Files the reply (or the connection's failure) for one record and frees it. A record that joined
 * another's read (fill false) gets its own copy of the same reply; the cache is the leader's. */
void serveReply(void *conn, veskReply *reply, veskKeyRequest *request, bool fill) {
  veskSharedState *s = veskSharedData;
  uint64_t sender = veskRequestSlotOf(request)->owner;
  if (reply) {
    /* The server pushes the invalidation of a key this link wrote only after the write's reply:
     * drop the written keys now, before the waiter can read them back from the cache. */
    if (fill && reply->type != VESK_REPLY_ERROR) veskCacheDropWritten(&s->cache, request);
    if (reply->type == VESK_REPLY_TOO_BIG) {
      /* The reader passed over a reply the heap could not hold; the link reads on. */
      fileSizeError(request, VESK_FUT_ERR_REPLY_SIZE, (uint64_t)reply->integer);
      if (!request->awaitsMarker) freeRecord(request);
      return;
    }
    int ok = veskValidateReplyType(request->cmd, reply);
    uint64_t bytes = replyBytes(reply);
    collectFor(bytes);
    veskFutureMarker *marker = veskFuturesEmplaceReply(&s->futures, request->futureId, reply);
    if (marker) marker->sender = sender;
    if (!marker) {
      /* Not even a marker: the waiter finds none and fails the call. */
      countStat(VESK_STAT_OOM);
      countStat(VESK_STAT_ERRORS);
    } else if (marker->error) {
      /* No room for the copy: the waiter learns why instead of an unexplained failure. */
      marker->flags |= VESK_FUT_ERR_REPLY_SIZE;
      marker->payload.integer = (int64_t)bytes;
      static veskLogLimit heapFull;
      veskLogLimited(&heapFull, 60, VESK_LOG_WARNING, "the shared heap is full: a reply of %zu bytes was not delivered (vesk.maxmemory %lld)",
                     (size_t)bytes, (long long)veskCfgVals.maxMemory);
      countStat(VESK_STAT_OOM);
      countStat(VESK_STAT_ERRORS);
    } else if (fill && ok && request->cacheCb && veskFillTtlReady(request)) {
      /* The cache takes no more than its share: past it, the answer stands and is not cached.
       * Judged before the record is built, so a large value never takes the room replies need. */
      int rc = veskCacheMakeRoom(&s->cache, bytes) ? request->cacheCb(&s->cache, request->link, request, reply)
                                                   : VESK_CACHE_FULL;
      if (rc == VESK_CACHE_FULL) {
        static veskLogLimit cacheFull;
        veskLogLimited(&cacheFull, 60, VESK_LOG_WARNING, "the cache is full: replies are answered and not cached (vesk.maxmemory %lld, vesk.maxmemory_pct %d, vesk.eviction_policy %s)",
                       (long long)veskCfgVals.maxMemory, (int)veskCfgVals.maxMemoryPct,
                       veskCfgVals.evictionPolicy == 0 ? "noeviction" : veskCfgVals.evictionPolicy == 1 ? "lru" : "random");
        countStat(VESK_STAT_CACHE_FULL);
      } else if (rc != 0) {
        /* Filed but unseen by its waiter until the counter moves below. */
        countStat(VESK_STAT_OOM);
        marker->flags |= VESK_MARKER_CACHE_FAILED;
      }
    }
  } else {
    /* The connection failed (or was closed) with the command outstanding. A close on request
     * leaves no code: report it as a generic server-side failure rather than none. */
    int code = conn ? veskConnErrorCode((veskConn *)conn) : 0;
    veskFutureMarker *marker =
        veskFuturesEmplaceError(&s->futures, request->futureId, VESK_FUT_ERR_LOST, code ? code : VESK_ERR_OTHER);
    if (marker) marker->sender = sender;
    else countStat(VESK_STAT_OOM);
    countStat(VESK_STAT_ERRORS);
  }
  if (!request->awaitsMarker) freeRecord(request);
}

}  // namespace

void veskRedisCb(void *conn, veskReply *reply, void *privdata) {
  veskWorkerServed++;
  veskKeyRequest *request = (veskKeyRequest *)privdata;
  veskKeyRequest *waiter = veskCoalesceDetach(request);
  serveReply(conn, reply, request, true);
  /* Each waiter's copy is filed after the fill, so a waiter's next read finds the cache filled. */
  while (waiter) {
    veskKeyRequest *next = veskCoalesceNext(waiter);
    serveReply(conn, reply, waiter, false);
    waiter = next;
  }
}

void veskExecuteRequests(struct ev_loop *loop) {
  veskSharedState *s = veskSharedData;
  if (shuttingDown()) return;
  veskRequestSlot *next, *first = veskRequestTakeAll(&s->requests);
  if (first) {
    veskWorkerServed++;
    __atomic_store_n(&s->workerTakes, s->workerTakes + 1, __ATOMIC_RELAXED);
  }
  /* The connections this take wrote to, each sent once at the end; past the first few, the
   * write watcher sends on the next turn. */
  veskConn *touched[8];
  size_t ntouched = 0;
  /* Before anything is queued: the TTLs of this take's fills count from here. */
  uint64_t sentUs = first ? veskMonoUs() : 0;
  bool afterAsking = false;
  veskTakeMultis multis;
  multis.count = 0;
  for (veskRequestSlot *slot = first; slot; slot = next) {
    next = slot->next;
    __atomic_store_n(&s->workerTaken, s->workerTaken + 1, __ATOMIC_RELAXED);
    veskKeyRequest *request = &slot->request;
    request->fillTtl = nullptr;
    request->awaitsMarker = 0;
    bool asking = afterAsking;
    afterAsking = isAsking(request);
    if (veskCoalesceJoin(request)) continue;
    veskConn *conn = connectionFor(loop, request->link);
    if (conn && ntouched < sizeof touched / sizeof *touched &&
        std::find(touched, touched + ntouched, conn) == touched + ntouched)
      touched[ntouched++] = conn;
    if (conn) veskFillTtlSend(conn, request, sentUs, asking);
    bool marker = conn && multis.markerFor(conn, request) &&
                  (request->replyCb == nullptr || request->replyCb == veskRedisCb);
    if (!conn) {
      countStat(VESK_STAT_ERRORS);
      freeRecord(request);
    } else if (veskConnCommandArgv(conn, replyThunk, request, (int)request->argc, request->argv, request->argvlen) == 0) {
      static const char *const ping[] = {"PING"};
      /* Nothing is read between the two queuings; without room for the PING the script's own
       * reply frees the record, as any other command's does. */
      if (marker) request->awaitsMarker = veskConnCommandArgv(conn, markerThunk, request, 1, ping, nullptr) == 0;
      veskCoalesceSent(request);
    } else {
      /* A connection that still takes commands refused this one for want of room to format it. */
      if (veskConnAcceptsCommands(conn)) {
        long long need = veskFormatCommandArgv(nullptr, 0, (int)request->argc, request->argv, request->argvlen);
        fileSizeError(request, VESK_FUT_ERR_REQUEST_SIZE, need > 0 ? (uint64_t)need : 0);
      } else {
        countStat(VESK_STAT_ERRORS);
      }
      freeRecord(request);
    }
  }
  for (size_t i = 0; i < ntouched; i++) veskConnFlush(touched[i]);
}

void veskExecuteReallocs(struct ev_loop *) {
  veskSharedState *s = veskSharedData;
  while (veskReallocRequest *growth = veskReallocTake(&s->reallocRequests)) {
    veskReallocServe(growth);
    /* The requester may post the same record again as soon as this lands: touch it no more. */
    veskEc32Inc(&growth->counter);
  }
}

void veskExecuteCron(struct ev_loop *loop) {
  veskSharedState *s = veskSharedData;
  veskFuturesGC(&s->futures);
  veskFuturesReclaimDead(&s->futures, VESK_MARKER_DEAD_AGE_MS, VESK_MARKER_MAX_AGE_MS, veskOwnerAlive);
  veskFuturesReclaim(&s->futures, VESK_MARKER_MAX_AGE_MS);
  /* Whatever was pushed or posted is the worker's once these return, so a dead owner's record
   * that is still held was never handed over. */
  veskExecuteReallocs(loop);
  veskExecuteRequests(loop);
  veskRequestReclaim(&s->requests, veskKeyRequestShrink);
}
