/* Request execution on the cache worker. A record leaves the used ring by value; the worker's
 * shared-heap copy is the only allocation per request and travels with the command as the
 * connection's private data. Whatever happens, the record goes back to the free ring exactly once
 * and only after everything filed for it (marker, cache update) is in place: that return bumps
 * the waiter's counter, so a waiter that wakes and finds no marker knows none will come. */
#include "execute.h"

#include <ev.h>
#include <stdio.h>
#include <stdlib.h>

#include "cache.h"
#include "cache_updates.h"
#include "command_table.h"
#include "connection.h"
#include "futures.h"
#include "links.h"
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
  if (++sinceCollect < kCollectEvery && veskShReplyRoom() >= bytes) return;
  sinceCollect = 0;
  veskFuturesGC(&veskSharedData->futures);
  veskCacheGC(&veskSharedData->cache);
}

/* An error of the call alone, with the size that did not fit. */
void fileSizeError(veskKeyRequest *copy, uint32_t flag, uint64_t size) {
  veskFutureMarker *m = veskFuturesEmplaceError(&veskSharedData->futures, copy->futureId, flag, 0);
  if (m) m->payload.integer = (int64_t)size; /* unseen by the waiter until its counter moves */
  countStat(VESK_STAT_OOM);
  countStat(VESK_STAT_ERRORS);
}

bool shuttingDown() { return __atomic_load_n(&veskSharedData->shutdown, __ATOMIC_ACQUIRE) != 0; }

/* The copy allocated with veskShMalloc goes back through the ring's own return. */
void returnCopy(veskKeyRequest *copy) {
  veskSharedState *s = veskSharedData;
  veskFreeReqReturn(s->freeRequests, &s->eventCounters, copy, veskKeyRequestShrink);
}

/* A record that never got a copy is returned as it came off the ring. */
void returnRecord(veskKeyRequest *request) {
  veskSharedState *s = veskSharedData;
  veskFreeReqEnqueue(s->freeRequests, &s->eventCounters, request, veskKeyRequestShrink);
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

/* The connection's callback type differs from the record's (the record cannot name veskConn);
 * every command goes through here to the record's own reply callback. */
void replyThunk(veskConn *c, veskReply *reply, void *privdata) {
  veskKeyRequest *copy = (veskKeyRequest *)privdata;
  veskReplyCbFn cb = copy->replyCb ? copy->replyCb : veskRedisCb;
  cb(c, reply, copy);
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
    case VESK_CMD_EVALSHA: return kAny;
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
    printf("%s: Hit 'unreachable' code in %s on line %d\n", __func__, "request", __LINE__);
    fflush(stdout);
    exit(-1);
  }
  if (reply->type < 0 || reply->type > 31) return 0;
  return (expected & bit(reply->type)) != 0;
}

void veskRedisCb(void *conn, veskReply *reply, void *privdata) {
  veskSharedState *s = veskSharedData;
  veskKeyRequest *copy = (veskKeyRequest *)privdata;
  if (reply) {
    /* The server pushes the invalidation of a key this link wrote only after the write's reply:
     * drop the written keys now, before the waiter can read them back from the cache. */
    if (reply->type != VESK_REPLY_ERROR) veskCacheDropWritten(&s->cache, copy);
    if (reply->type == VESK_REPLY_TOO_BIG) {
      /* The reader passed over a reply the heap could not hold; the link reads on. */
      fileSizeError(copy, VESK_FUT_ERR_REPLY_SIZE, (uint64_t)reply->integer);
      returnCopy(copy);
      return;
    }
    int ok = veskValidateReplyType(copy->cmd, reply);
    uint64_t bytes = replyBytes(reply);
    collectFor(bytes);
    veskFutureMarker *marker = veskFuturesEmplaceReply(&s->futures, copy->futureId, reply);
    if (!marker) {
      /* Not even a marker: the waiter finds none and fails the call. */
      countStat(VESK_STAT_OOM);
      countStat(VESK_STAT_ERRORS);
    } else if (marker->error) {
      /* No room for the copy: the waiter learns why instead of an unexplained failure. */
      marker->flags |= VESK_FUT_ERR_REPLY_SIZE;
      marker->payload.integer = (int64_t)bytes;
      countStat(VESK_STAT_OOM);
      countStat(VESK_STAT_ERRORS);
    } else if (ok && copy->cacheCb) {
      /* The cache takes no more than its share: past it, the answer stands and is not cached.
       * Judged before the record is built, so a large value never takes the room replies need. */
      int rc = veskCacheMakeRoom(&s->cache, bytes) ? copy->cacheCb(&s->cache, copy->link, copy, reply) : VESK_CACHE_FULL;
      if (rc == VESK_CACHE_FULL) {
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
    if (!veskFuturesEmplaceError(&s->futures, copy->futureId, VESK_FUT_ERR_LOST, code ? code : VESK_ERR_OTHER))
      countStat(VESK_STAT_OOM);
    countStat(VESK_STAT_ERRORS);
  }
  returnCopy(copy);
}

void veskExecuteRequests(struct ev_loop *loop) {
  veskSharedState *s = veskSharedData;
  veskKeyRequest request;
  while (!shuttingDown() && veskUsedReqDequeue(s->usedRequests, &request)) {
    veskKeyRequest *copy = (veskKeyRequest *)veskShMalloc(sizeof *copy);
    if (!copy) {
      countStat(VESK_STAT_OOM);
      countStat(VESK_STAT_ERRORS);
      returnRecord(&request);
      continue;
    }
    *copy = request;
    veskConn *conn = connectionFor(loop, request.link);
    /* From here the copy is the record: it is what goes back to the ring. */
    if (!conn) {
      countStat(VESK_STAT_ERRORS);
      returnCopy(copy);
    } else if (veskConnCommandArgv(conn, replyThunk, copy, (int)copy->argc, copy->argv, copy->argvlen) != 0) {
      /* A connection that still takes commands refused this one for want of room to format it. */
      if (veskConnAcceptsCommands(conn)) {
        long long need = veskFormatCommandArgv(nullptr, 0, (int)copy->argc, copy->argv, copy->argvlen);
        fileSizeError(copy, VESK_FUT_ERR_REQUEST_SIZE, need > 0 ? (uint64_t)need : 0);
      } else {
        countStat(VESK_STAT_ERRORS);
      }
      returnCopy(copy);
    }
  }
}

void veskExecuteReallocs(struct ev_loop *) {
  veskSharedState *s = veskSharedData;
  while (veskReallocRequest *growth = veskReallocTake(&s->reallocRequests)) {
    veskReallocServe(growth);
    /* The requester may post the same record again as soon as this lands: touch it no more. */
    veskEc32Inc(&growth->counter);
  }
}

void veskExecuteCron(void) {
  veskFutures *futures = &veskSharedData->futures;
  veskFuturesGC(futures);
  veskFuturesReclaim(futures, VESK_MARKER_MAX_AGE_MS);
}
