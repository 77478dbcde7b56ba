/* The method table of Vesk\Vesk apart from the options and value helpers (options.cc): each
 * command method serves the server command of its own name, upper-cased, through
 * the blocking command path with that command's id; the methods that set up connections, run
 * raw commands, manage listeners and report statistics forward to their own implementations. */
#include "command_table.h"
#include "commands.h"
#include "surface.h"

/* The command methods in method-table order, as (method, command). The id comes from the
 * command table by the command's name, so a method without a record does not compile. */
#define VESK_COMMAND_METHODS(X) \
  X(info, INFO) \
  X(flushdb, FLUSHDB) \
  X(flushall, FLUSHALL) \
  X(dbsize, DBSIZE) \
  X(ping, PING) \
  X(ttl, TTL) \
  X(pttl, PTTL) \
  X(exists, EXISTS) \
  X(eval, EVAL) \
  X(evalsha, EVALSHA) \
  X(get, GET) \
  X(getrange, GETRANGE) \
  X(setrange, SETRANGE) \
  X(getbit, GETBIT) \
  X(setbit, SETBIT) \
  X(append, APPEND) \
  X(set, SET) \
  X(setex, SETEX) \
  X(psetex, PSETEX) \
  X(setnx, SETNX) \
  X(mget, MGET) \
  X(mset, MSET) \
  X(msetnx, MSETNX) \
  X(rename, RENAME) \
  X(renamenx, RENAMENX) \
  X(del, DEL) \
  X(unlink, UNLINK) \
  X(expire, EXPIRE) \
  X(expireat, EXPIREAT) \
  X(lrange, LRANGE) \
  X(lpush, LPUSH) \
  X(rpush, RPUSH) \
  X(lpushx, LPUSHX) \
  X(rpushx, RPUSHX) \
  X(lset, LSET) \
  X(lpop, LPOP) \
  X(rpop, RPOP) \
  X(lrem, LREM) \
  X(lindex, LINDEX) \
  X(linsert, LINSERT) \
  X(ltrim, LTRIM) \
  X(hget, HGET) \
  X(hstrlen, HSTRLEN) \
  X(hgetall, HGETALL) \
  X(hkeys, HKEYS) \
  X(hvals, HVALS) \
  X(hmget, HMGET) \
  X(hmset, HMSET) \
  X(hexists, HEXISTS) \
  X(hsetnx, HSETNX) \
  X(hset, HSET) \
  X(hdel, HDEL) \
  X(hincrby, HINCRBY) \
  X(hincrbyfloat, HINCRBYFLOAT) \
  X(incr, INCR) \
  X(decr, DECR) \
  X(incrby, INCRBY) \
  X(decrby, DECRBY) \
  X(incrbyfloat, INCRBYFLOAT) \
  X(smembers, SMEMBERS) \
  X(sismember, SISMEMBER) \
  X(smismember, SMISMEMBER) \
  X(srem, SREM) \
  X(sadd, SADD) \
  X(smove, SMOVE) \
  X(spop, SPOP) \
  X(srandmember, SRANDMEMBER) \
  X(scard, SCARD) \
  X(strlen, STRLEN) \
  X(hlen, HLEN) \
  X(llen, LLEN) \
  X(zadd, ZADD) \
  X(zrange, ZRANGE) \
  X(zrevrange, ZREVRANGE) \
  X(zrangebyscore, ZRANGEBYSCORE) \
  X(zrevrangebyscore, ZREVRANGEBYSCORE) \
  X(zrangebylex, ZRANGEBYLEX) \
  X(zrevrangebylex, ZREVRANGEBYLEX) \
  X(zrank, ZRANK) \
  X(zrevrank, ZREVRANK) \
  X(zrem, ZREM) \
  X(zremrangebylex, ZREMRANGEBYLEX) \
  X(zremrangebyrank, ZREMRANGEBYRANK) \
  X(zremrangebyscore, ZREMRANGEBYSCORE) \
  X(zcard, ZCARD) \
  X(zcount, ZCOUNT) \
  X(zdiff, ZDIFF) \
  X(zdiffstore, ZDIFFSTORE) \
  X(zincrby, ZINCRBY) \
  X(zlexcount, ZLEXCOUNT) \
  X(zmscore, ZMSCORE) \
  X(zscore, ZSCORE) \
  X(zinter, ZINTER) \
  X(zinterstore, ZINTERSTORE) \
  X(zunion, ZUNION) \
  X(zunionstore, ZUNIONSTORE) \
  X(zpopmin, ZPOPMIN) \
  X(zpopmax, ZPOPMAX) \
  X(bitcount, BITCOUNT) \
  X(bitop, BITOP) \
  X(bitpos, BITPOS) \
  X(client, CLIENT) \
  X(config, CONFIG) \
  X(copy, COPY) \
  X(dump, DUMP) \
  X(echo, ECHO) \
  X(evalsha_ro, EVALSHA_RO) \
  X(eval_ro, EVAL_RO) \
  X(expiretime, EXPIRETIME) \
  X(geoadd, GEOADD) \
  X(geodist, GEODIST) \
  X(geohash, GEOHASH) \
  X(geopos, GEOPOS) \
  X(georadius, GEORADIUS) \
  X(georadiusbymember, GEORADIUSBYMEMBER) \
  X(geosearch, GEOSEARCH) \
  X(geosearchstore, GEOSEARCHSTORE) \
  X(getdel, GETDEL) \
  X(getex, GETEX) \
  X(getset, GETSET) \
  X(hrandfield, HRANDFIELD) \
  X(hscan, HSCAN) \
  X(keys, KEYS) \
  X(lcs, LCS) \
  X(lmove, LMOVE) \
  X(lmpop, LMPOP) \
  X(lpos, LPOS) \
  X(object, OBJECT) \
  X(persist, PERSIST) \
  X(pexpire, PEXPIRE) \
  X(pexpireat, PEXPIREAT) \
  X(pexpiretime, PEXPIRETIME) \
  X(pfadd, PFADD) \
  X(pfcount, PFCOUNT) \
  X(pfmerge, PFMERGE) \
  X(randomkey, RANDOMKEY) \
  X(restore, RESTORE) \
  X(rpoplpush, RPOPLPUSH) \
  X(scan, SCAN) \
  X(script, SCRIPT) \
  X(sdiff, SDIFF) \
  X(sdiffstore, SDIFFSTORE) \
  X(sinter, SINTER) \
  X(sintercard, SINTERCARD) \
  X(sinterstore, SINTERSTORE) \
  X(sort, SORT) \
  X(sort_ro, SORT_RO) \
  X(sscan, SSCAN) \
  X(sunion, SUNION) \
  X(sunionstore, SUNIONSTORE) \
  X(swapdb, SWAPDB) \
  X(time, TIME) \
  X(touch, TOUCH) \
  X(type, TYPE) \
  X(xack, XACK) \
  X(xadd, XADD) \
  X(xautoclaim, XAUTOCLAIM) \
  X(xclaim, XCLAIM) \
  X(xdel, XDEL) \
  X(xgroup, XGROUP) \
  X(xinfo, XINFO) \
  X(xlen, XLEN) \
  X(xpending, XPENDING) \
  X(xrange, XRANGE) \
  X(xread, XREAD) \
  X(xreadgroup, XREADGROUP) \
  X(xrevrange, XREVRANGE) \
  X(xtrim, XTRIM) \
  X(zmpop, ZMPOP) \
  X(zrandmember, ZRANDMEMBER) \
  X(zrangestore, ZRANGESTORE) \
  X(zscan, ZSCAN)

#define VESK_COMMAND_METHOD(name, NAME) \
  PHP_METHOD(Vesk_Vesk, name) { veskCommandMethod(INTERNAL_FUNCTION_PARAM_PASSTHRU, VESK_CMD_##NAME); }
VESK_COMMAND_METHODS(VESK_COMMAND_METHOD)
#undef VESK_COMMAND_METHOD

/* ...and no record is without a method, or served by two. */
#define VESK_COMMAND_ID(name, NAME) VESK_CMD_##NAME,
static constexpr uint32_t veskMethodCommandIds[] = {VESK_COMMAND_METHODS(VESK_COMMAND_ID)};
#undef VESK_COMMAND_ID
static constexpr bool veskEveryCommandOnce() {
  bool seen[VESK_COMMAND_COUNT] = {};
  for (uint32_t id : veskMethodCommandIds) {
    if (id >= VESK_COMMAND_COUNT || seen[id]) return false;
    seen[id] = true;
  }
  return sizeof veskMethodCommandIds / sizeof veskMethodCommandIds[0] == VESK_COMMAND_COUNT;
}
static_assert(veskEveryCommandOnce(), "every command record needs exactly one command method");

#define VESK_FORWARD_METHOD(name, fn) \
  PHP_METHOD(Vesk_Vesk, name) { fn(INTERNAL_FUNCTION_PARAM_PASSTHRU); }

VESK_FORWARD_METHOD(__construct, veskConstructMethod)
VESK_FORWARD_METHOD(connect, veskConnectMethod)
VESK_FORWARD_METHOD(select, veskSelectMethod)
VESK_FORWARD_METHOD(auth, veskAuthMethod)
VESK_FORWARD_METHOD(refreshHandles, veskRefreshHandlesMethod)
VESK_FORWARD_METHOD(rawCommand, veskRawCommandMethod)
VESK_FORWARD_METHOD(listen, veskListenMethod)
VESK_FORWARD_METHOD(onFlushed, veskOnFlushedMethod)
VESK_FORWARD_METHOD(onInvalidated, veskOnInvalidatedMethod)
VESK_FORWARD_METHOD(dispatchEvents, veskDispatchEventsMethod)
VESK_FORWARD_METHOD(stats, veskStatsMethod)
VESK_FORWARD_METHOD(cacheKeys, veskCacheKeysMethod)
VESK_FORWARD_METHOD(flushCache, veskFlushCacheMethod)
VESK_FORWARD_METHOD(pconnect, veskConnectMethod)
VESK_FORWARD_METHOD(isConnected, veskIsConnectedMethod)
VESK_FORWARD_METHOD(close, veskCloseMethod)
VESK_FORWARD_METHOD(getHost, veskGetHostMethod)
VESK_FORWARD_METHOD(getPort, veskGetPortMethod)
VESK_FORWARD_METHOD(getDbNum, veskGetDbNumMethod)
VESK_FORWARD_METHOD(getTimeout, veskGetTimeoutMethod)
VESK_FORWARD_METHOD(getAuth, veskGetAuthMethod)
VESK_FORWARD_METHOD(multi, veskMultiMethod)
VESK_FORWARD_METHOD(pipeline, veskPipelineMethod)
VESK_FORWARD_METHOD(exec, veskExecMethod)
VESK_FORWARD_METHOD(discard, veskDiscardMethod)
VESK_FORWARD_METHOD(watch, veskWatchMethod)
VESK_FORWARD_METHOD(unwatch, veskUnwatchMethod)
VESK_FORWARD_METHOD(blPop, veskBlpopMethod)
VESK_FORWARD_METHOD(brPop, veskBrpopMethod)
VESK_FORWARD_METHOD(bzPopMin, veskBzpopminMethod)
VESK_FORWARD_METHOD(bzPopMax, veskBzpopmaxMethod)
VESK_FORWARD_METHOD(brpoplpush, veskBrpoplpushMethod)
VESK_FORWARD_METHOD(blmove, veskBlmoveMethod)
VESK_FORWARD_METHOD(blmpop, veskBlmpopMethod)
VESK_FORWARD_METHOD(bzmpop, veskBzmpopMethod)
VESK_FORWARD_METHOD(subscribe, veskSubscribeMethod)
VESK_FORWARD_METHOD(psubscribe, veskPsubscribeMethod)
VESK_FORWARD_METHOD(unsubscribe, veskUnsubscribeMethod)
VESK_FORWARD_METHOD(punsubscribe, veskPunsubscribeMethod)
VESK_FORWARD_METHOD(publish, veskPublishMethod)

#undef VESK_FORWARD_METHOD
