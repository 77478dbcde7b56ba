/* The method table of Vesk\Vesk apart from the options and value helpers (options.cc): each
 * command method serves the server command of its own name, upper-cased, through
 * the blocking command path with that command's id; the methods that set up connections, run
 * raw commands, manage listeners and report statistics forward to their own implementations. */
#include "command_table.h"
#include "commands.h"
#include "options.h"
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

// The second column is pasted onto VESK_CMD_, so X(get, GET) defines a method get that passes
// VESK_CMD_GET to veskCommandMethod. Both spellings are listed because the preprocessor cannot
// change the case of a name.
#define VESK_COMMAND_METHOD(name, NAME) \
  PHP_METHOD(Vesk_Vesk, name) { veskCommandMethod(INTERNAL_FUNCTION_PARAM_PASSTHRU, VESK_CMD_##NAME); }
VESK_COMMAND_METHODS(VESK_COMMAND_METHOD)
#undef VESK_COMMAND_METHOD

/* ...and no record is without a method, or served by two. */
#define VESK_COMMAND_ID(name, NAME) VESK_CMD_##NAME,
static constexpr uint32_t veskMethodCommandIds[] = {VESK_COMMAND_METHODS(VESK_COMMAND_ID)};
#undef VESK_COMMAND_ID
// Runs at compile time over the ids taken from the method list. Distinct ids below
// VESK_COMMAND_COUNT, as many as there are records, must cover every record. With three records,
// ids 0, 2, 2 fail at the second 2, while ids 0, 2 pass the loop and fail the final count, 2
// against 3.
static constexpr bool veskEveryCommandOnce() {
  bool seen[VESK_COMMAND_COUNT] = {};
  for (uint32_t id : veskMethodCommandIds) {
    // The range test stands first so that seen is not indexed past its end.
    if (id >= VESK_COMMAND_COUNT || seen[id]) return false;
    seen[id] = true;
  }
  return sizeof veskMethodCommandIds / sizeof veskMethodCommandIds[0] == VESK_COMMAND_COUNT;
}
static_assert(veskEveryCommandOnce(), "every command record needs exactly one command method");

// Hands the whole call frame on, so the target parses the PHP arguments itself and writes the
// return value; nothing is checked here.
#define VESK_FORWARD_METHOD(name, fn) \
  PHP_METHOD(Vesk_Vesk, name) { fn(INTERNAL_FUNCTION_PARAM_PASSTHRU); }

// The two names need not correspond: connect and pconnect both end in veskConnectMethod, so a
// change there alters both methods.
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

/* ---- server commands sent the way rawCommand sends them ---------------------------------- */

/* Runs Vesk\\Vesk's rawCommand with argv (which this function releases). */
static void veskRawForward(zend_execute_data *execute_data, zval *return_value, zval *argv, uint32_t argc) {
  // Looked up on the first call and reused afterwards. The key is lower case because PHP stores
  // methods under lower-cased names. Since the entry comes from vesk_ce and not from the object's
  // class, a subclass that overrides rawCommand does not change what is called here.
  static zend_function *raw;
  if (!raw) raw = (zend_function *)zend_hash_str_find_ptr(&vesk_ce->function_table, ZEND_STRL("rawcommand"));
  // ZEND_THIS expands to an expression on execute_data, so the parameter must keep exactly that
  // name.
  zend_call_known_instance_method(raw, Z_OBJ_P(ZEND_THIS), return_value, argc, argv);
  // Only the references held by the elements are dropped. The array memory remains the caller's,
  // which frees it with efree after this function returns.
  for (uint32_t i = 0; i < argc; i++) zval_ptr_dtor(&argv[i]);
}

/* WORD, then the rest of the method's arguments, arrays spread. */
static void veskRawWordAndArgs(zend_execute_data *execute_data, zval *return_value, const char *word, zval *args, uint32_t argc) {
  // The first pass counts slots so that one allocation is enough; the 1 is for the word itself.
  // For command("GETKEYS", ["GET", "a"]) the sum is 1 + 1 + 2 = 4. An empty array adds nothing.
  uint32_t n = 1;
  for (uint32_t i = 0; i < argc; i++) n += Z_TYPE(args[i]) == IS_ARRAY ? zend_hash_num_elements(Z_ARRVAL(args[i])) : 1;
  // safe_emalloc checks the multiplication for overflow, and request memory that cannot be had
  // ends the request, so no null test follows.
  zval *argv = (zval *)safe_emalloc(n, sizeof(zval), 0);
  uint32_t k = 0;
  // Makes a string of its own from the word, so the release loop in veskRawForward can treat this
  // slot like the others.
  ZVAL_STRING(&argv[k++], word);
  for (uint32_t i = 0; i < argc; i++) {
    if (Z_TYPE(args[i]) != IS_ARRAY) {
      // Takes an extra reference, which veskRawForward gives back; the method's own arguments keep
      // theirs.
      ZVAL_COPY(&argv[k++], &args[i]);
      continue;
    }
    zval *e;
    // Values go in array order and their keys are dropped. Spreading is one level deep: an element
    // that is itself an array takes one slot as it is, matching the count above.
    ZEND_HASH_FOREACH_VAL(Z_ARRVAL(args[i]), e) { ZVAL_COPY(&argv[k++], e); } ZEND_HASH_FOREACH_END();
  }
  veskRawForward(execute_data, return_value, argv, k);
  efree(argv);
}

// Both arguments are parsed as integers before anything is sent, so a value PHP cannot convert
// raises an error here instead of reaching the server.
PHP_METHOD(Vesk_Vesk, wait) {
  zend_long replicas, timeout;
  ZEND_PARSE_PARAMETERS_START(2, 2)
    Z_PARAM_LONG(replicas)
    Z_PARAM_LONG(timeout)
  ZEND_PARSE_PARAMETERS_END();
  // A stack array is enough: integers hold no reference, and veskRawWordAndArgs copies them into
  // its own array, so nothing needs releasing afterwards.
  zval args[2];
  ZVAL_LONG(&args[0], replicas);
  ZVAL_LONG(&args[1], timeout);
  veskRawWordAndArgs(execute_data, return_value, "WAIT", args, 2);
}

// Arguments are optional. With none, argc is 0, both passes of veskRawWordAndArgs are skipped and
// the bare word COMMAND is sent.
PHP_METHOD(Vesk_Vesk, command) {
  zval *args = nullptr;
  uint32_t argc = 0;
  ZEND_PARSE_PARAMETERS_START(0, -1)
    Z_PARAM_VARIADIC('*', args, argc)
  ZEND_PARSE_PARAMETERS_END();
  veskRawWordAndArgs(execute_data, return_value, "COMMAND", args, argc);
}

// At least one argument is required, so a bare acl() raises an argument error and sends nothing.
PHP_METHOD(Vesk_Vesk, acl) {
  zval *args = nullptr;
  uint32_t argc = 0;
  ZEND_PARSE_PARAMETERS_START(1, -1)
    Z_PARAM_VARIADIC('+', args, argc)
  ZEND_PARSE_PARAMETERS_END();
  veskRawWordAndArgs(execute_data, return_value, "ACL", args, argc);
}

/* PUBSUB CHANNELS [pattern] | NUMSUB [channels] | NUMPAT: NUMSUB as channel => count. */
PHP_METHOD(Vesk_Vesk, pubsub) {
  zval *args = nullptr;
  uint32_t argc = 0;
  ZEND_PARSE_PARAMETERS_START(1, -1)
    Z_PARAM_VARIADIC('+', args, argc)
  ZEND_PARSE_PARAMETERS_END();
  // Compared without regard to case, so "numsub" counts too. The type test must come first,
  // because the string macros are valid only on a string.
  bool numsub = Z_TYPE(args[0]) == IS_STRING && zend_binary_strcasecmp(Z_STRVAL(args[0]), Z_STRLEN(args[0]), "NUMSUB", 6) == 0;
  veskRawWordAndArgs(execute_data, return_value, "PUBSUB", args, argc);
  // The other subcommands, and a NUMSUB reply that is not an array, such as false, are returned
  // just as rawCommand left them.
  if (!numsub || Z_TYPE_P(return_value) != IS_ARRAY) return;
  zval out;
  array_init(&out);
  // The reply is a flat list of alternating channels and counts, and name holds the channel until
  // its count arrives. ["a", 2, "b", 0] becomes ["a" => 2, "b" => 0]. A last name without a count
  // would be dropped.
  zval *name = nullptr, *e;
  ZEND_HASH_FOREACH_VAL(Z_ARRVAL_P(return_value), e) {
    if (!name) {
      name = e;
      continue;
    }
    zend_string *k = zval_get_string(name);
    // The element still belongs to the reply, so the new array needs its own reference before the
    // reply is destroyed. The TRY form passes over plain integers, which have no reference count.
    Z_TRY_ADDREF_P(e);
    // The symtable form follows PHP's array key rules: a channel named "123" gets the integer key
    // 123. A channel that appears twice keeps its last count.
    zend_symtable_update(Z_ARRVAL(out), k, e);
    zend_string_release(k);
    name = nullptr;
  } ZEND_HASH_FOREACH_END();
  // The reply can go only now, since name and e pointed into it. The new array then moves into
  // return_value without a change of reference count.
  zval_ptr_dtor(return_value);
  ZVAL_COPY_VALUE(return_value, &out);
}

/* ZINTERCARD numkeys key... [LIMIT n], keys prefixed. */
PHP_METHOD(Vesk_Vesk, zInterCard) {
  HashTable *keys;
  // -1 stands for no limit given. Any negative argument likewise leaves LIMIT out, while 0 is sent
  // as LIMIT 0.
  zend_long limit = -1;
  ZEND_PARSE_PARAMETERS_START(1, 2)
    Z_PARAM_ARRAY_HT(keys)
    Z_PARAM_OPTIONAL
    Z_PARAM_LONG(limit)
  ZEND_PARSE_PARAMETERS_END();
  veskClient *client;
  // The client is needed for its key prefix. Failing here comes before the allocation, so there is
  // nothing to free.
  if (veskGetSyncedObject(&client, ZEND_THIS) != 0) RETURN_FALSE;
  uint32_t n = zend_hash_num_elements(keys);
  // The four extra slots are the command word, the key count, LIMIT and its number. Two keys with
  // limit 5 fill all 2 + 4 = 6; without a limit two stay unused, which is why k and not the
  // allocated size is passed on.
  zval *argv = (zval *)safe_emalloc(n + 4, sizeof(zval), 0);
  uint32_t k = 0;
  ZVAL_STRING(&argv[k++], "ZINTERCARD");
  ZVAL_LONG(&argv[k++], (zend_long)n);
  zval *e;
  ZEND_HASH_FOREACH_VAL(keys, e) {
    zend_string *key = zval_get_string(e);
    // The prefixed key is a reference of its own that argv takes over and veskRawForward releases.
    // The temporary key can therefore be released at once, even when there is no prefix and both
    // are the same string.
    ZVAL_STR(&argv[k++], veskPrefixKeyZStr(key, client->options.prefix));
    zend_string_release(key);
  } ZEND_HASH_FOREACH_END();
  if (limit >= 0) {
    ZVAL_STRING(&argv[k++], "LIMIT");
    ZVAL_LONG(&argv[k++], limit);
  }
  veskRawForward(execute_data, return_value, argv, k);
  efree(argv);
}

/* The read-only forms: GEORADIUS's arguments and replies under the _RO name (STORE is the
 * server's to refuse). */
PHP_METHOD(Vesk_Vesk, georadius_ro) {
  // The id stays VESK_CMD_GEORADIUS, so the call is handled as that command, and only this shared
  // variable carries the other name. It must be set before the call.
  veskGeoSendAs = "GEORADIUS_RO";
  veskCommandMethod(INTERNAL_FUNCTION_PARAM_PASSTHRU, VESK_CMD_GEORADIUS);
  // Cleared so that the name does not stay set for later calls. A PHP exception is only pending
  // state and does not unwind C++ code, so this line is also reached when the command threw.
  veskGeoSendAs = nullptr;
}

// Follows the same order as georadius_ro: set the name, run the ordinary command's id, clear the
// name.
PHP_METHOD(Vesk_Vesk, georadiusbymember_ro) {
  veskGeoSendAs = "GEORADIUSBYMEMBER_RO";
  veskCommandMethod(INTERNAL_FUNCTION_PARAM_PASSTHRU, VESK_CMD_GEORADIUSBYMEMBER);
  veskGeoSendAs = nullptr;
}
