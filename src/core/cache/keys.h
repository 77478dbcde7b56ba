/* Cached values: the key record that a cache entry points at, the static sentinels that stand for
 * missing, existing, zero and empty keys, and the member map that holds a hash's fields or a
 * set's members. Records are built, cloned and freed on the cache worker while still private to
 * it; once published they are read by any process inside an epoch section and changed in place
 * only in their LRU stamp and their learned length.
 *
 * Conversion to PHP values is the binding's: it reads these records directly. What it must do so
 * that a cached answer equals the server's answer is written next to each form below, and:
 * - SMISMEMBER: the server answers integers, so a cached answer is integers 1 / 0 per member, in
 *   request order (not booleans); SISMEMBER and HEXISTS go through the same reply conversion as
 *   their server replies (bool).
 * - HGETALL, SMEMBERS, HKEYS, HVALS: walk `order`, which only complete records (the only ones
 *   these commands are answered from) carry.
 * - A query that finds a key cached with another type answers false (WRONGTYPE) without asking
 *   the server only when the record proves the key exists; a record that may stand for a missing
 *   key (HGET's nil, HEXISTS's or SISMEMBER's 0) says nothing about other types. */
#ifndef VESK_KEYS_H
#define VESK_KEYS_H

#include <stddef.h>
#include <stdint.h>

#include "resp3.h"
#include "shared_strings.h"

struct veskKeyRequest;

/* Key types, as bits so that masks can be formed. */
#define VESK_KEY_NIL 1u
#define VESK_KEY_STRING 2u
#define VESK_KEY_INTEGER 4u
#define VESK_KEY_HASH 8u
#define VESK_KEY_SET 16u
#define VESK_KEY_LIST 32u
#define VESK_KEY_ZSET 64u

/* Record flags. */
#define VESK_KEYF_STATIC 0x01u       /* a sentinel in static data: never freed or changed */
#define VESK_KEYF_COMPLETE 0x02u     /* the whole value is held: a missing member is a non-member */
#define VESK_KEYF_OWNED 0x04u        /* payload (and buffer, order) belong to the record */
#define VESK_KEYF_LENGTH_KNOWN 0x10u /* realLength is valid */
#define VESK_KEYF_EXISTS 0x80u       /* the exists marker only */

/* Map entry flags. */
#define VESK_MAPF_NAME_NOT_OWNED 0x01u
#define VESK_MAPF_STRING 0x08u     /* value.str is a shared string record */
#define VESK_MAPF_INT 0x10u        /* value.integer */
#define VESK_MAPF_DOUBLE 0x20u     /* value.dval */
#define VESK_MAPF_NIL 0x40u        /* the server answered nil for this field */
#define VESK_MAPF_MEMBER 0x80u     /* known member / field known to exist, value not held */
#define VESK_MAPF_NON_MEMBER 0x100u /* known non-member / field known not to exist */
#define VESK_MAPF_VALUE_BITS (VESK_MAPF_STRING | VESK_MAPF_INT | VESK_MAPF_DOUBLE | VESK_MAPF_NIL)
#define VESK_MAPF_MEMBER_BITS (VESK_MAPF_MEMBER | VESK_MAPF_NON_MEMBER)

struct veskMapEntry {
  char *name; /* NUL-terminated shared copy */
  uint32_t nameLength;
  uint32_t flags;
  union {
    veskString *str;
    int64_t integer;
    double dval;
  } value;
};

/* One cached key. Which fields mean something depends on the type:
 * - string: payload.bytes / count (NUL after the bytes). The bytes are as the server holds them
 *   (still serialized or compressed); the binding decodes them as it decodes a GET reply.
 * - integer: payload.integer.
 * - hash, set: payload.slots / count / capacity, an open-addressed map probed from veMapHash.
 *   Records built from a whole HGETALL or SMEMBERS reply also have `order`: the `count` entries
 *   in the order the server sent them. A binding that converts a complete record must walk
 *   `order` (not the slots) so that the array equals the server path's; field names go through
 *   the engine's symbol-table rule (numeric names become integer keys) exactly as the server path
 *   does for map replies. Records without `order` are never complete and only answer per member.
 * - list: payload.items / count over the string block `buffer`, in list order; a nil element is
 *   (null, 0).
 * - nil: no payload. veskNilKey means "no such key"; veskExistsKey (flag EXISTS) means "exists,
 *   nothing else known" and answers only EXISTS.
 * Readers may read `lru` and `realLength` only after loading `flags` with acquire ordering
 * (veskKeyFlags) since the worker adds the length to a live record. */
struct veskKeyRecord {
  uint32_t type;
  uint8_t flags;
  uint32_t realLength;
  uint32_t lru;
  union {
    char *bytes;
    veskMapEntry **slots;
    veskStringItem *items;
    int64_t integer;
  } payload;
  uint32_t count;
  uint32_t capacity;
  char *buffer;
  uint32_t bufferUsed;
  uint32_t bufferSize;
  veskMapEntry **order; /* hash, set: server order of a whole-value record, or null */
};

/* Sentinels (static, complete unless noted). */
extern veskKeyRecord veskNilKey;         /* the key does not exist */
extern veskKeyRecord veskExistsKey;      /* exists, nothing else known; flags STATIC | EXISTS */
extern veskKeyRecord veskZeroKey;        /* integer 0 */
extern veskKeyRecord veskEmptyStringKey; /* "" */
extern veskKeyRecord veskEmptyArrayKey;  /* an empty collection of a type not yet known (list) */
extern veskKeyRecord veskEmptyHashKey;
extern veskKeyRecord veskEmptySetKey;
extern veskKeyRecord veskEmptyZSetKey;

inline uint8_t veskKeyFlags(const veskKeyRecord *r) { return __atomic_load_n(&r->flags, __ATOMIC_ACQUIRE); }
inline bool veskKeyIsStatic(const veskKeyRecord *r) { return (r->flags & VESK_KEYF_STATIC) != 0; }

const char *veskKeyTypeToString(uint32_t type);
/* nil, string -> veskNilKey; integer -> veskZeroKey; collections -> veskEmptyArrayKey. */
veskKeyRecord *veskGetNullKey(uint32_t type);
/* list -> veskEmptyArrayKey, hash -> veskEmptyHashKey, anything else -> veskEmptySetKey. */
veskKeyRecord *veskGetNullCollectionKey(uint32_t type);
/* null unless r is veskEmptyArrayKey; then veskGetNullCollectionKey(type). */
veskKeyRecord *veskNullCollectionCast(veskKeyRecord *r, uint32_t type);
veskKeyRecord *veskGetExistsKey(int flag);
/* 1 when r is veskNilKey (the key does not exist), else 0. */
int veskKeyExists(const veskKeyRecord *r);
/* Type nil, or the empty sentinel of r's own type. */
bool veskIsNilCollection(const veskKeyRecord *r);
/* The key type a cached query of the command expects; the process ends for an uncacheable id. */
uint32_t veskCmdToKeyType(uint32_t cmd);

/* ---- building (worker) ------------------------------------------------------------------------ */

/* Empty hash or set with 18 slots, owned. Null on no memory. */
veskKeyRecord *veskKeyCreate(uint32_t type, uint8_t flags);
/* Empty hash sized for n members. */
veskKeyRecord *veskHashCreate(uint8_t flags, uint64_t n);
/* veskNilKey for length 0, else a record of the type holding only its length. */
veskKeyRecord *veskLenKeyCreate(uint32_t type, uint32_t length);
/* From a reply; pass VESK_KEYF_COMPLETE when the reply is the whole value. Empty, zero and nil
 * replies give sentinels and allocate nothing. Null when the reply has the wrong shape or memory
 * runs out (nothing is left allocated). */
veskKeyRecord *veskKeyFromReply(uint32_t type, uint8_t flags, const veskReply *reply);
/* Deep copy of a hash or set, neither complete nor length-known; a static record itself. */
veskKeyRecord *veskKeyClone(const veskKeyRecord *r);
/* Null and static records are ignored. Fields read 0xFF afterwards. */
void veskKeyFree(veskKeyRecord *r);
/* Heap bytes veskKeyFree would give back (0 for null and static records). */
uint64_t veskKeyHeapBytes(const veskKeyRecord *r);

/* ---- member maps ------------------------------------------------------------------------------ */

/* Sign-extending FNV-1a: every map operation hashes with this. */
uint64_t veMapHash(const char *bytes, size_t length);
/* Slots for n expected members: n / 0.85 truncated, plus one when that equals n. */
uint64_t veskGetMapSize(uint64_t n);
/* Reader or worker. status (may be null): 0 present, 1 known absent, 2 unknown. The entry when it
 * holds a value (or, for a set, plain membership), else null. */
veskMapEntry *veskMapGetEx(const veskKeyRecord *r, int *status, const char *member, size_t length);
/* Worker, private record: adds or replaces one field with the reply as its value. */
int veskHashPutReplyEx(veskKeyRecord *r, const char *name, size_t length, const veskReply *reply);
int veMapEntrySetValReply(veskMapEntry *e, const veskReply *reply);
/* Marks a member known present (exists non-zero) or absent. -1 on a complete record, a record
 * that is not a hash or set, or no memory. */
int veskKeyFlagExists(veskKeyRecord *r, const char *member, size_t length, int64_t exists);
/* 1 when found and its membership bits cleared, 0 not found, -1 not a hash or set. */
int veskKeyUnflagExists(veskKeyRecord *r, const char *member, size_t length);
/* HGET / HMGET: the fields of the request (argument 2 onwards) with the reply's values. */
veskKeyRecord *veskMergeHashMems(const veskKeyRequest *request, const veskKeyRecord *r, const veskReply *reply);
veskKeyRecord *veskCreateHashMems(const veskKeyRequest *request, const veskReply *reply);

/* ---- lengths ---------------------------------------------------------------------------------- */

/* Locally held count: 0 for static, nil, integer, zset and records without payload. */
uint32_t veskKeyLocalLen(const veskKeyRecord *r);
/* Server-side length: realLength when known, the local count when complete, 0 for static, else
 * -1 (unknown). */
int64_t veskKeyRealLen(const veskKeyRecord *r);
void veskKeyLens(const veskKeyRecord *r, uint32_t *local, int64_t *real);
/* Stores realLength, then the length-known bit (release): safe on a published record. -1 when
 * the length does not fit 32 bits. */
int veskKeySetLen(veskKeyRecord *r, uint64_t length);

/* The LRU stamp any reader may refresh. */
inline void veskKeyTouch(veskKeyRecord *r, uint32_t now) {
  if (!(r->flags & VESK_KEYF_STATIC)) __atomic_store_n(&r->lru, now, __ATOMIC_RELAXED);
}

#endif
