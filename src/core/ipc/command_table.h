/* The core side of the command table: the supported commands by id with their names and the
 * fields a server reports about each in its COMMAND reply, plus the per-link copies and the
 * records learned from a server. The PHP-facing functions of each command (builder, queries,
 * reply converter) live in the binding in a parallel array indexed by the same id. */
#ifndef VESK_COMMAND_TABLE_H
#define VESK_COMMAND_TABLE_H

#include <stddef.h>
#include <stdint.h>

#include "resp3.h"
#include "shared_strings.h"

struct veskCacheRecord;
struct veskKeyRequest;

/* Cache-update callback of a command, run on the worker once the reply is filed: (cache, link
 * index, the request copy, reply). Non-zero: the value could not be stored. */
typedef int (*veskCacheCbFn)(veskCacheRecord *cache, uint32_t link, veskKeyRequest *request, veskReply *reply);

/* Every supported command, in id order. X(NAME) for each. The first 98 are alphabetical, and so
 * are the ones added after them. */
#define VESK_COMMANDS(X)                                                                                              \
  X(APPEND) X(DBSIZE) X(DECR) X(DECRBY) X(DEL) X(EVAL) X(EVALSHA) X(EXISTS) X(EXPIRE) X(EXPIREAT) X(FLUSHALL)        \
  X(FLUSHDB) X(GET) X(GETBIT) X(GETRANGE) X(HDEL) X(HEXISTS) X(HGET) X(HGETALL) X(HINCRBY) X(HINCRBYFLOAT) X(HKEYS) \
  X(HLEN) X(HMGET) X(HMSET) X(HSET) X(HSETNX) X(HSTRLEN) X(HVALS) X(INCR) X(INCRBY) X(INCRBYFLOAT) X(INFO)          \
  X(LINDEX) X(LINSERT) X(LLEN) X(LPOP) X(LPUSH) X(LPUSHX) X(LRANGE) X(LREM) X(LSET) X(LTRIM) X(MGET) X(MSET)        \
  X(MSETNX) X(PING) X(PSETEX) X(PTTL) X(RENAME) X(RENAMENX) X(RPOP) X(RPUSH) X(RPUSHX) X(SADD) X(SCARD) X(SET)      \
  X(SETBIT) X(SETEX) X(SETNX) X(SETRANGE) X(SISMEMBER) X(SMEMBERS) X(SMISMEMBER) X(SMOVE) X(SPOP) X(SRANDMEMBER)   \
  X(SREM) X(STRLEN) X(TTL) X(UNLINK) X(ZADD) X(ZCARD) X(ZCOUNT) X(ZDIFF) X(ZDIFFSTORE) X(ZINCRBY) X(ZINTER)         \
  X(ZINTERSTORE) X(ZLEXCOUNT) X(ZMSCORE) X(ZPOPMAX) X(ZPOPMIN) X(ZRANGE) X(ZRANGEBYLEX) X(ZRANGEBYSCORE) X(ZRANK)   \
  X(ZREM) X(ZREMRANGEBYLEX) X(ZREMRANGEBYRANK) X(ZREMRANGEBYSCORE) X(ZREVRANGE) X(ZREVRANGEBYLEX)                   \
  X(ZREVRANGEBYSCORE) X(ZREVRANK) X(ZSCORE) X(ZUNION) X(ZUNIONSTORE)                                               \
  VESK_COMMANDS_ADDED(X)

/* Commands added after the first 98, in their own alphabetical order from id 98 on, so the ids of
 * the first 98 never move. */
#define VESK_COMMANDS_ADDED(X)                                                                                        \
  X(BITCOUNT) X(BITOP) X(BITPOS) X(CLIENT) X(CONFIG) X(COPY) X(DUMP) X(ECHO) X(EVALSHA_RO) X(EVAL_RO) X(EXPIRETIME)  \
  X(GEOADD) X(GEODIST) X(GEOHASH) X(GEOPOS) X(GEORADIUS) X(GEORADIUSBYMEMBER) X(GEOSEARCH) X(GEOSEARCHSTORE)         \
  X(GETDEL) X(GETEX) X(GETSET) X(HRANDFIELD) X(HSCAN) X(KEYS) X(LCS) X(LMOVE) X(LMPOP) X(LPOS) X(OBJECT) X(PERSIST)  \
  X(PEXPIRE) X(PEXPIREAT) X(PEXPIRETIME) X(PFADD) X(PFCOUNT) X(PFMERGE) X(RANDOMKEY) X(RESTORE) X(RPOPLPUSH)         \
  X(SCAN) X(SCRIPT) X(SDIFF) X(SDIFFSTORE) X(SINTER) X(SINTERCARD) X(SINTERSTORE) X(SORT) X(SORT_RO) X(SSCAN)        \
  X(SUNION) X(SUNIONSTORE) X(SWAPDB) X(TIME) X(TOUCH) X(TYPE) X(XACK) X(XADD) X(XAUTOCLAIM) X(XCLAIM) X(XDEL)        \
  X(XGROUP) X(XINFO) X(XLEN) X(XPENDING) X(XRANGE) X(XREAD) X(XREADGROUP) X(XREVRANGE) X(XTRIM) X(ZMPOP)             \
  X(ZRANDMEMBER) X(ZRANGESTORE) X(ZSCAN)

enum veskCommandId : uint32_t {
#define VESK_CMD_ENUM(name) VESK_CMD_##name,
  VESK_COMMANDS(VESK_CMD_ENUM)
#undef VESK_CMD_ENUM
  VESK_COMMAND_COUNT
};

/* The id of a record learned only from a server's COMMAND reply. */
#define VESK_CMD_LEARNED 0xFFFFFFFFu

/* Command flags as the server reports them. */
#define VESK_CMD_FLAG_WRITE 0x1u
#define VESK_CMD_FLAG_FAST 0x2u
#define VESK_CMD_FLAG_READONLY 0x4u
#define VESK_CMD_FLAG_DENYOOM 0x8u
#define VESK_CMD_FLAG_NOSCRIPT 0x10u
#define VESK_CMD_FLAG_STALE 0x20u
#define VESK_CMD_FLAG_LOADING 0x40u
#define VESK_CMD_FLAG_RANDOM 0x80u
#define VESK_CMD_FLAG_ADMIN 0x100u
#define VESK_CMD_FLAG_MOVABLEKEYS 0x200u
#define VESK_CMD_FLAG_SCRIPT 0x400u
#define VESK_CMD_FLAG_PUBSUB 0x800u
#define VESK_CMD_FLAG_SLOWLOG 0x1000u
#define VESK_CMD_FLAG_MONITOR 0x2000u
#define VESK_CMD_FLAG_NO_AUTH 0x4000u
#define VESK_CMD_FLAG_ASKING 0x8000u
#define VESK_CMD_FLAG_BLOCKING 0x10000u

/* ACL categories (the server sends them as "@name"). */
#define VESK_ACL_SLOW 0x1u
#define VESK_ACL_WRITE 0x2u
#define VESK_ACL_FAST 0x4u
#define VESK_ACL_READ 0x8u
#define VESK_ACL_KEYSPACE 0x10u
#define VESK_ACL_DANGEROUS 0x20u
#define VESK_ACL_SORTEDSET 0x40u
#define VESK_ACL_LIST 0x80u
#define VESK_ACL_ADMIN 0x100u
#define VESK_ACL_STRING 0x200u
#define VESK_ACL_SET 0x400u
#define VESK_ACL_HASH 0x800u
#define VESK_ACL_STREAM 0x1000u
#define VESK_ACL_GEO 0x2000u
#define VESK_ACL_BLOCKING 0x4000u
#define VESK_ACL_CONNECTION 0x8000u
#define VESK_ACL_BITMAP 0x10000u
#define VESK_ACL_PUBSUB 0x20000u
#define VESK_ACL_TRANSACTION 0x40000u
#define VESK_ACL_HYPERLOGLOG 0x80000u
#define VESK_ACL_SCRIPTING 0x100000u

/* One command. `name` must stay the second field and keep veskString's (bytes, length) prefix:
 * the per-link command set stores &record->name as its object. Table records hold static
 * upper-case names (not owned); learned records own a copy of the name as the server spelled it.
 * Of the server-reported fields only arity is consulted (raw commands check argument counts). */
struct veskCommand {
  uint32_t id;
  veskString name;
  veskCacheCbFn cacheCb; /* worker-side cache update, or null */
  uint32_t flags;
  uint32_t aclCategories;
  int32_t arity; /* > 0 exact word count, < 0 minus the minimum, 0 not reported yet */
  int64_t firstKey;
  int64_t lastKey;
  int64_t keyStep;
};

/* The static table, record N at position N. Written only before links exist (module start-up
 * may set cacheCb fields); links copy it when they are created. */
extern veskCommand veskCommandTable[VESK_COMMAND_COUNT];

/* Caller passes an id below VESK_COMMAND_COUNT. */
inline veskCommand *veskGetCommandById(uint32_t id) { return &veskCommandTable[id]; }
/* The static name of id and its length; null (and *length 0) for an id out of range. */
const char *veskCmdToString(uint32_t id, size_t *length);
/* 0 with *id when text names a table command (exact length, ASCII case ignored), else -1. */
int veskStringToCmd(uint32_t *id, const char *text, size_t length);
/* Orders the static table by id (it is defined in that order, so this changes nothing). */
void veskCommandsInit(void);
int veskCompareCommand(const void *a, const void *b);
/* A copy of all records in one new shared-heap block (worker), *count = VESK_COMMAND_COUNT; null
 * on no memory. */
veskCommand *veskCommandsGetTable(uint32_t *count);

/* One element of a COMMAND reply: 1 when it is an array of at least seven elements whose first
 * seven are string, integer, set, integer, integer, integer, set. */
int veskCommandValidateReply(const veskReply *entry);
/* -1 for an invalid entry, else veskStringToCmd on its name. */
int veskCommandReplyToCmd(uint32_t *id, const veskReply *entry);
/* Refreshes arity, key positions, flags and categories from a valid entry: 0, or -1 (record
 * unchanged) for an invalid one. */
int veskCommandInitReply(veskCommand *record, const veskReply *entry);
/* A new learned record from a valid entry (worker): null when invalid or out of memory. */
veskCommand *veskCommandCreateReply(const veskReply *entry);
/* Frees an owned name (static names stay) and clears its pointer; frees the record too when
 * freeRecord is set. */
void veskCommandFree(veskCommand *record, bool freeRecord);

#endif
