/* Key records and member maps: building them from server replies, cloning, measuring and freeing.
 * Everything that allocates runs on the cache worker on records no reader can see yet; lookups
 * and lengths are safe on published records from any process. */
#include "keys.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "clock.h"
#include "command_table.h"
#include "fatal.h"
#include "request.h"
#include "shared_heap.h"

namespace {

// Backs payload.bytes of veskEmptyStringKey, so a reader of that record gets a valid pointer to a
// NUL-terminated string of length 0. The sentinel is static, so veskKeyFree never reaches this
// byte.
char gEmpty[1] = {0};

// The static bit makes veskKeyFree skip a record, veskKeyClone return it as it is and
// veskKeyHeapBytes count it as 0. The complete bit says there is nothing more to learn about the
// value.
constexpr uint8_t kSC = VESK_KEYF_STATIC | VESK_KEYF_COMPLETE;

// The zeroed payload leaves slots, order and lengths empty, so a hash or set sentinel has no table
// to probe. Sentinels are recognized by address, so a byte copy of one would be taken for an
// ordinary record.
veskKeyRecord makeSentinel(uint32_t type, uint8_t flags) {
  veskKeyRecord r;
  memset(&r, 0, sizeof r);
  r.type = type;
  r.flags = flags;
  return r;
}

veskKeyRecord *newRecord(uint32_t type, uint8_t flags) {
  veskKeyRecord *r = (veskKeyRecord *)veskSharedCalloc(1, sizeof(veskKeyRecord));
  if (!r) return nullptr;
  r->type = type;
  r->flags = flags;
  // Eviction computes idle time as now minus this stamp. Left at the zero that calloc gives, a
  // record just stored would look like the most idle one in the sample.
  r->lru = veskLruTime();
  return r;
}

// The flags decide ownership: the string bit must be set only once value.str holds a valid string,
// and the name is freed unless the entry is marked as borrowing it.
void freeEntry(veskMapEntry *e) {
  if (!e) return;
  if (!(e->flags & VESK_MAPF_NAME_NOT_OWNED)) veskSharedFree(e->name);
  if (e->flags & VESK_MAPF_STRING) veskStringFree(e->value.str, true);
  veskSharedFree(e);
}

// Frees the entries along with the array. The order array of a record points at the same entries,
// so whoever frees it must free the array alone.
void freeSlots(veskMapEntry **slots, uint32_t capacity) {
  if (!slots) return;
  for (uint32_t i = 0; i < capacity; i++) freeEntry(slots[i]);
  veskSharedFree(slots);
}

/* A new entry owning a copy of the name; no value. */
veskMapEntry *newEntry(const char *name, size_t length, uint32_t flags) {
  // nameLength has 32 bits. UINT32_MAX itself is refused too, the same bound the lookups apply.
  if (length >= UINT32_MAX) return nullptr;
  veskMapEntry *e = (veskMapEntry *)veskSharedCalloc(1, sizeof(veskMapEntry));
  if (!e) return nullptr;
  e->name = (char *)veskSharedAlloc(length + 1);
  if (!e->name) {
    veskSharedFree(e);
    return nullptr;
  }
  // The name of an empty member may come with a null pointer, which memcpy must not be given even
  // for zero bytes.
  if (length) memcpy(e->name, name, length);
  e->name[length] = 0;
  e->nameLength = (uint32_t)length;
  e->flags = flags;
  return e;
}

/* Slot of the entry named so, or of the first empty slot on its probe path. */
uint32_t probe(veskMapEntry *const *slots, uint32_t capacity, const char *name, size_t length) {
  // Linear probing with wrap-around: in a map of 18 slots, a name hashing to 17 that finds another
  // name there goes on to slot 0. An empty slot ends the search, so emptying one slot in the
  // middle of a path would hide the entries behind it; the code here frees slots only as a whole
  // table. A result equal to capacity means neither a match nor room, and must be checked before
  // indexing.
  uint32_t i = (uint32_t)(veMapHash(name, length) % capacity);
  for (uint32_t n = 0; n < capacity; n++) {
    veskMapEntry *e = slots[i];
    if (!e || (e->nameLength == length && (length == 0 || memcmp(e->name, name, length) == 0))) return i;
    i = i + 1 == capacity ? 0 : i + 1;
  }
  return capacity; /* full: cannot happen below 85% load */
}

int allocSlots(veskKeyRecord *r, uint64_t capacity) {
  // Capacity stays below UINT32_MAX so that it fits the 32-bit field, with capacity itself left
  // over as the "no slot" answer of probe. The field is set after the allocation succeeds, so
  // slots and capacity agree.
  if (capacity == 0 || capacity >= UINT32_MAX) return -1;
  r->payload.slots = (veskMapEntry **)veskSharedCalloc(capacity, sizeof(veskMapEntry *));
  if (!r->payload.slots) return -1;
  r->capacity = (uint32_t)capacity;
  return 0;
}

bool isMapType(const veskKeyRecord *r) { return r->type == VESK_KEY_HASH || r->type == VESK_KEY_SET; }

/* The reply's string view (bytes may be null for nil). */
bool replyBytes(const veskReply *r, const char **bytes, size_t *len) {
  // Integer, nil and nested replies have no text to use as a member name, so fillMap gives up on a
  // reply that has one in a name's place.
  switch (r->type) {
    case VESK_REPLY_STRING:
    case VESK_REPLY_STATUS:
    case VESK_REPLY_VERB:
    case VESK_REPLY_BIGNUM:
    case VESK_REPLY_DOUBLE:
      *bytes = r->str;
      *len = r->len;
      return true;
    default: return false;
  }
}

// Pairs the requested fields with their replies. In HMGET key a b, argv[2] goes with element[0]
// and argv[3] with element[1]; a reply with too few elements fails. Fields stored before a failure
// stay in r, so both callers throw the record away on -1.
int putFields(veskKeyRecord *r, const veskKeyRequest *req, const veskReply *reply) {
  if (req->cmd == VESK_CMD_HGET) {
    if (req->argc < 3) return -1;
    return veskHashPutReplyEx(r, req->argv[2], req->argvlen[2], reply);
  }
  if (req->cmd != VESK_CMD_HMGET || reply->type != VESK_REPLY_ARRAY) return -1;
  for (uint32_t i = 2; i < req->argc; i++) {
    if (i - 2 >= reply->elements) return -1;
    if (veskHashPutReplyEx(r, req->argv[i], req->argvlen[i], reply->element[i - 2]) != 0) return -1;
  }
  return 0;
}

}  // namespace

veskKeyRecord veskNilKey = makeSentinel(VESK_KEY_NIL, kSC);
// Unlike the other sentinels it lacks the complete bit: it records that a key exists and says
// nothing of its value.
veskKeyRecord veskExistsKey = makeSentinel(VESK_KEY_NIL, VESK_KEYF_STATIC | VESK_KEYF_EXISTS);
veskKeyRecord veskZeroKey = makeSentinel(VESK_KEY_INTEGER, kSC);
veskKeyRecord veskEmptyStringKey = [] {
  veskKeyRecord r = makeSentinel(VESK_KEY_STRING, kSC);
  r.payload.bytes = gEmpty;
  return r;
}();
veskKeyRecord veskEmptyArrayKey = makeSentinel(VESK_KEY_LIST, kSC);
veskKeyRecord veskEmptyHashKey = makeSentinel(VESK_KEY_HASH, kSC);
veskKeyRecord veskEmptySetKey = makeSentinel(VESK_KEY_SET, kSC);
veskKeyRecord veskEmptyZSetKey = makeSentinel(VESK_KEY_ZSET, kSC);

const char *veskKeyTypeToString(uint32_t type) {
  switch (type) {
    case VESK_KEY_NIL: return "nil";
    case VESK_KEY_STRING: return "string";
    case VESK_KEY_INTEGER: return "integer";
    case VESK_KEY_HASH: return "hash";
    case VESK_KEY_SET: return "set";
    case VESK_KEY_LIST: return "list";
    case VESK_KEY_ZSET: return "zset";
  }
  veskFatal("%s: unknown key type %u", __func__, type);
}

veskKeyRecord *veskGetNullKey(uint32_t type) {
  switch (type) {
    case VESK_KEY_NIL:
    case VESK_KEY_STRING: return &veskNilKey;
    case VESK_KEY_INTEGER: return &veskZeroKey;
    // The four collection types share one "empty" record, because the sentinel may be stored
    // before anyone asks for a particular type. veskNullCollectionCast later turns it into the
    // sentinel of the collection wanted.
    case VESK_KEY_HASH:
    case VESK_KEY_SET:
    case VESK_KEY_LIST:
    case VESK_KEY_ZSET: return &veskEmptyArrayKey;
  }
  veskFatal("%s: unknown key type %u", __func__, type);
}

veskKeyRecord *veskGetNullCollectionKey(uint32_t type) {
  if (type == VESK_KEY_LIST) return &veskEmptyArrayKey;
  if (type == VESK_KEY_HASH) return &veskEmptyHashKey;
  return &veskEmptySetKey;
}

veskKeyRecord *veskNullCollectionCast(veskKeyRecord *r, uint32_t type) {
  // Compares the address, not the content: a list record that merely has no items is not cast, and
  // null tells the caller that r is no shared empty collection.
  return r == &veskEmptyArrayKey ? veskGetNullCollectionKey(type) : nullptr;
}

veskKeyRecord *veskGetExistsKey(int flag) { return flag ? &veskExistsKey : &veskNilKey; }

int veskKeyExists(const veskKeyRecord *r) { return r == &veskNilKey ? 1 : 0; }

// A record of type nil counts whatever its address, the exists marker included. For collections
// only the sentinel itself counts: a hash from veskHashCreate with no entries yet means "nothing
// known", not "empty".
bool veskIsNilCollection(const veskKeyRecord *r) {
  switch (r->type) {
    case VESK_KEY_NIL: return true;
    case VESK_KEY_HASH: return r == &veskEmptyHashKey;
    case VESK_KEY_SET: return r == &veskEmptySetKey;
    case VESK_KEY_LIST: return r == &veskEmptyArrayKey;
    case VESK_KEY_ZSET: return r == &veskEmptyZSetKey;
    case VESK_KEY_STRING:
    case VESK_KEY_INTEGER: return false;
  }
  veskFatal("%s: unknown key type %u", __func__, r->type);
}

uint32_t veskCmdToKeyType(uint32_t cmd) {
  switch (cmd) {
    // These two commands work on a key of any type, so they ask for none in particular. A command
    // missing from this switch ends in veskFatal, so a newly cached read command needs its case
    // here.
    case VESK_CMD_EXISTS: case VESK_CMD_TYPE: return VESK_KEY_NIL;
    case VESK_CMD_GET: case VESK_CMD_GETBIT: case VESK_CMD_GETRANGE: case VESK_CMD_MGET: case VESK_CMD_STRLEN:
      return VESK_KEY_STRING;
    case VESK_CMD_HEXISTS: case VESK_CMD_HGET: case VESK_CMD_HGETALL: case VESK_CMD_HKEYS: case VESK_CMD_HLEN:
    case VESK_CMD_HMGET: case VESK_CMD_HSTRLEN: case VESK_CMD_HVALS:
      return VESK_KEY_HASH;
    case VESK_CMD_SCARD: case VESK_CMD_SISMEMBER: case VESK_CMD_SMEMBERS: case VESK_CMD_SMISMEMBER: return VESK_KEY_SET;
    case VESK_CMD_LINDEX: case VESK_CMD_LLEN: case VESK_CMD_LRANGE: return VESK_KEY_LIST;
    case VESK_CMD_ZCARD: return VESK_KEY_ZSET;
  }
  veskFatal("%s: command %d reads no key type", __func__, (int)cmd);
}

/* ---- member maps ---------------------------------------------------------------------------- */

uint64_t veMapHash(const char *bytes, size_t length) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (size_t i = 0; i < length; i++) {
    h ^= (uint64_t)(int64_t)(int8_t)bytes[i];
    h *= 0x100000001b3ull;
  }
  return h;
}

// Slots for n members at 85% load, rounded down but at least n + 1, so a probe always meets an
// empty slot: 0 gives 1, 4 gives 5 (4.7 cut to 4, then raised). Rounding down can still mean one
// growth: 10 gives 11, and the tenth insert makes 10/11, above 0.85, which doubles the map to 22.
uint64_t veskGetMapSize(uint64_t n) {
  uint64_t c = (uint64_t)((double)n / 0.85);
  return c == n ? c + 1 : c;
}

/* Stores e into slots[i] (empty, or replaced) and grows the map past 85% load. Growth failing
 * leaves e inserted: -1. */
static int veMapSetSlot(veskKeyRecord *r, uint32_t i, veskMapEntry *e) {
  bool wasEmpty = r->payload.slots[i] == nullptr;
  r->payload.slots[i] = e;
  // A replacement changes neither the count nor the load, so it can never trigger growth.
  if (!wasEmpty) return 0;
  r->count++;
  if ((double)r->count / (double)r->capacity <= 0.85) return 0;
  uint64_t cap = 2ull * r->capacity;
  if (cap >= UINT32_MAX) return -1;
  veskMapEntry **grown = (veskMapEntry **)veskSharedCalloc(cap, sizeof(veskMapEntry *));
  if (!grown) return -1;
  for (uint32_t k = 0; k < r->capacity; k++) {
    veskMapEntry *m = r->payload.slots[k];
    // Slot numbers depend on the capacity, so each entry is probed afresh. The entries themselves
    // do not move, which keeps the pointers in the order array valid.
    if (m) grown[probe(grown, (uint32_t)cap, m->name, m->nameLength)] = m;
  }
  // The old table goes at once, with no grace period, so this must run only on a record that
  // readers cannot reach yet.
  veskSharedFree(r->payload.slots);
  r->payload.slots = grown;
  r->capacity = (uint32_t)cap;
  return 0;
}

// Status 0 means the member exists, 1 that it is known not to, 2 that the record cannot tell and
// the server must be asked. With only field a in a hash, asking for b gives 2, or 1 if the hash is
// complete. Status 0 with a null result is a member mark: it exists, but no value is handed out.
veskMapEntry *veskMapGetEx(const veskKeyRecord *r, int *status, const char *member, size_t length) {
  int dummy;
  if (!status) status = &dummy;
  // Has to come before the ownership test below: the empty sentinels do not own a table and would
  // otherwise answer 2 instead of a definite 1.
  if (veskIsNilCollection(r)) {
    *status = 1;
    return nullptr;
  }
  uint8_t flags = veskKeyFlags(r);
  if (!(flags & VESK_KEYF_OWNED) || !isMapType(r) || !r->payload.slots || length >= UINT32_MAX) {
    *status = 2;
    return nullptr;
  }
  uint32_t i = probe(r->payload.slots, r->capacity, member, length);
  veskMapEntry *e = i < r->capacity ? r->payload.slots[i] : nullptr;
  if (!e) {
    *status = (flags & VESK_KEYF_COMPLETE) ? 1 : 2;
    return nullptr;
  }
  if (e->flags & VESK_MAPF_MEMBER) {
    *status = 0;
    return nullptr;
  }
  if (e->flags & VESK_MAPF_NON_MEMBER) {
    *status = 1;
    return nullptr;
  }
  *status = 0;
  return e;
}

int veMapEntrySetValReply(veskMapEntry *e, const veskReply *reply) {
  switch (reply->type) {
    case VESK_REPLY_STRING:
    case VESK_REPLY_STATUS:
    case VESK_REPLY_VERB:
    case VESK_REPLY_BIGNUM: {
      if (reply->len >= UINT32_MAX) return -1;
      // The new string is built in full before the old value is dropped, so a failed allocation
      // leaves the entry as it was.
      veskString *s = (veskString *)veskSharedAlloc(sizeof(veskString));
      if (!s || veskStringInitEx(s, reply->str, reply->len, true, 0) != 0) {
        veskSharedFree(s);
        return -1;
      }
      if (e->flags & VESK_MAPF_STRING) veskStringFree(e->value.str, true);
      e->flags &= ~VESK_MAPF_VALUE_BITS;
      e->value.str = s;
      e->flags |= VESK_MAPF_STRING;
      return 0;
    }
    case VESK_REPLY_INTEGER:
    case VESK_REPLY_DOUBLE:
    case VESK_REPLY_NIL:
      if (e->flags & VESK_MAPF_STRING) veskStringFree(e->value.str, true);
      e->flags &= ~VESK_MAPF_VALUE_BITS;
      if (reply->type == VESK_REPLY_INTEGER) {
        e->value.integer = reply->integer;
        e->flags |= VESK_MAPF_INT;
      } else if (reply->type == VESK_REPLY_DOUBLE) {
        e->value.dval = reply->dval;
        e->flags |= VESK_MAPF_DOUBLE;
      } else {
        e->value.str = nullptr;
        e->flags |= VESK_MAPF_NIL;
      }
      return 0;
  }
  // Nested or error replies must be filtered out by the caller; one that gets here ends in
  // veskFatal rather than a failure code.
  veskFatal("%s: a member value of reply type %d", __func__, reply->type);
}

// Adds or replaces one field. The new entry is complete before the old one is freed, so a failure
// up to there leaves the map unchanged. When growth fails, -1 comes back with the entry already in
// the map, which then owns it. The order array is not updated, so r must not have one; records
// from veskHashCreate and veskKeyClone have none.
int veskHashPutReplyEx(veskKeyRecord *r, const char *name, size_t length, const veskReply *reply) {
  if (length >= UINT32_MAX || r->type != VESK_KEY_HASH || !r->payload.slots) return -1;
  uint32_t i = probe(r->payload.slots, r->capacity, name, length);
  if (i >= r->capacity) return -1;
  veskMapEntry *e = newEntry(name, length, 0);
  if (!e) return -1;
  if (veMapEntrySetValReply(e, reply) != 0) {
    freeEntry(e);
    return -1;
  }
  // The slot keeps its non-null pointer until veMapSetSlot overwrites it. That is how the
  // replacement is told from a new entry and not counted twice.
  freeEntry(r->payload.slots[i]);
  return veMapSetSlot(r, i, e);
}

int veskKeyFlagExists(veskKeyRecord *r, const char *member, size_t length, int64_t exists) {
  // A complete map needs no marks, since veskMapGetEx already reads a missing name there as "not a
  // member". Sentinels are shared and must not change.
  if (length >= UINT32_MAX || !isMapType(r) || (r->flags & (VESK_KEYF_COMPLETE | VESK_KEYF_STATIC)) ||
      !r->payload.slots)
    return -1;
  uint32_t bit = exists ? VESK_MAPF_MEMBER : VESK_MAPF_NON_MEMBER;
  uint32_t i = probe(r->payload.slots, r->capacity, member, length);
  if (i >= r->capacity) return -1;
  if (veskMapEntry *e = r->payload.slots[i]) {
    // Clears the earlier mark first, so an entry never claims to be both member and non-member. A
    // value already held stays.
    e->flags = (e->flags & ~VESK_MAPF_MEMBER_BITS) | bit;
    return 0;
  }
  veskMapEntry *e = newEntry(member, length, bit);
  if (!e) return -1;
  return veMapSetSlot(r, i, e);
}

// Returns -1 for a record that is neither hash nor set, 0 when there is no such entry, and 1 when
// there is one, marked or not.
int veskKeyUnflagExists(veskKeyRecord *r, const char *member, size_t length) {
  if (!isMapType(r)) return -1;
  if (!r->payload.slots || length >= UINT32_MAX) return 0;
  uint32_t i = probe(r->payload.slots, r->capacity, member, length);
  if (i >= r->capacity || !r->payload.slots[i]) return 0;
  r->payload.slots[i]->flags &= ~VESK_MAPF_MEMBER_BITS;
  return 1;
}

// Builds the merged hash on a clone, so readers of r never see a half-applied reply. The result is
// a new record that is not marked complete, even when r was. Null leaves r untouched.
veskKeyRecord *veskMergeHashMems(const veskKeyRequest *request, const veskKeyRecord *r, const veskReply *reply) {
  veskKeyRecord *c = veskKeyClone(r);
  if (!c) return nullptr;
  // The clone of a sentinel is the sentinel itself, which must not be written to; freeing it below
  // does nothing.
  if (c == r || c->type != VESK_KEY_HASH || putFields(c, request, reply) != 0) {
    veskKeyFree(c);
    return nullptr;
  }
  return c;
}

veskKeyRecord *veskCreateHashMems(const veskKeyRequest *request, const veskReply *reply) {
  // An HGET reply is normally no array, so it gets room for 4 fields, which veskGetMapSize turns
  // into 5 slots.
  uint64_t n = reply->type == VESK_REPLY_ARRAY && reply->elements ? reply->elements : 4;
  veskKeyRecord *r = veskHashCreate(0, n);
  if (!r) return nullptr;
  if (putFields(r, request, reply) != 0) {
    veskKeyFree(r);
    return nullptr;
  }
  return r;
}

/* ---- records -------------------------------------------------------------------------------- */

veskKeyRecord *veskKeyCreate(uint32_t type, uint8_t flags) {
  if (type != VESK_KEY_HASH && type != VESK_KEY_SET) veskFatal("%s: records of type %u are not built empty", __func__, type);
  veskKeyRecord *r = newRecord(type, flags | VESK_KEYF_OWNED);
  if (!r) return nullptr;
  // Room for 15 entries: 15/18 is 0.83, while the sixteenth makes 0.89 and doubles the table to
  // 36.
  if (allocSlots(r, 18) != 0) {
    veskSharedFree(r);
    return nullptr;
  }
  return r;
}

veskKeyRecord *veskHashCreate(uint8_t flags, uint64_t n) {
  if (n > 4294967294ull) return nullptr;
  veskKeyRecord *r = newRecord(VESK_KEY_HASH, flags | VESK_KEYF_OWNED);
  if (!r) return nullptr;
  if (allocSlots(r, veskGetMapSize(n)) != 0) {
    veskSharedFree(r);
    return nullptr;
  }
  return r;
}

// A record that knows a length and nothing else: without the owned and complete bits,
// veskKeyRealLen returns the length, veskKeyLocalLen returns 0 and member lookups answer 2. Length
// 0 becomes the nil sentinel, as the server keeps no empty collections.
veskKeyRecord *veskLenKeyCreate(uint32_t type, uint32_t length) {
  if (length == 0) return &veskNilKey;
  veskKeyRecord *r = newRecord(type, 0);
  if (!r) return nullptr;
  r->realLength = length;
  r->flags |= VESK_KEYF_LENGTH_KNOWN;
  return r;
}

/* Fills a hash or set from a whole-value reply (maps alternate names and values; a RESP2-style
 * flat array does too). The order array keeps the server's order for conversion. */
static int fillMap(veskKeyRecord *r, const veskReply *reply) {
  bool hash = r->type == VESK_KEY_HASH;
  uint64_t n = reply->elements;
  if (n > 4294967294ull || (hash && n % 2)) return -1;
  uint64_t members = hash ? n / 2 : n;
  // Sized by elements, not members, so a hash gets about twice the slots it needs: 6 elements are
  // 3 fields in 7 slots.
  if (allocSlots(r, veskGetMapSize(n)) != 0) return -1;
  r->flags |= VESK_KEYF_OWNED;
  if (!(r->order = (veskMapEntry **)veskSharedCalloc(members ? members : 1, sizeof(veskMapEntry *)))) return -1;
  uint32_t held = 0;
  for (uint64_t i = 0; i < n; i += hash ? 2 : 1) {
    const char *bytes;
    size_t len;
    if (!replyBytes(reply->element[i], &bytes, &len) || len >= UINT32_MAX) return -1;
    uint32_t slot = probe(r->payload.slots, r->capacity, bytes, len);
    if (slot >= r->capacity) return -1;
    veskMapEntry *e = newEntry(bytes, len, 0);
    if (!e) return -1;
    if (hash && veMapEntrySetValReply(e, reply->element[i + 1]) != 0) {
      freeEntry(e);
      return -1;
    }
    if (r->payload.slots[slot]) { /* a repeated name: keep the later value, one entry */
      // The order array still points at the entry about to be freed, so it is redirected first.
      // The flat reply a 1 b 2 a 3 ends as a=3, b=2 in that order, with a count of 2.
      for (uint32_t k = 0; k < held; k++)
        if (r->order[k] == r->payload.slots[slot]) r->order[k] = e;
      freeEntry(r->payload.slots[slot]);
      r->payload.slots[slot] = e;
      continue;
    }
    r->order[held++] = e;
    if (veMapSetSlot(r, slot, e) != 0) return -1;
  }
  return 0;
}

veskKeyRecord *veskKeyFromReply(uint32_t type, uint8_t flags, const veskReply *reply) {
  if (!reply) return nullptr;
  bool complete = (flags & VESK_KEYF_COMPLETE) != 0;
  bool aggregate = reply->type == VESK_REPLY_ARRAY || reply->type == VESK_REPLY_MAP || reply->type == VESK_REPLY_SET;
  // These shortcuts come before any look at the wanted type and return shared sentinels, so a
  // caller must not write to a result without checking for the static bit.
  if (reply->type == VESK_REPLY_STRING && reply->len == 0) return complete ? &veskEmptyStringKey : &veskNilKey;
  // An empty whole collection means the key does not exist. An empty part of one, such as a range
  // past the end, does not prove that, so it gets the empty-collection sentinel instead.
  if (aggregate && reply->elements == 0) return complete ? &veskNilKey : &veskEmptyArrayKey;
  if (reply->type == VESK_REPLY_INTEGER && reply->integer == 0) return &veskZeroKey;
  if (reply->type == VESK_REPLY_NIL) return &veskNilKey;
  if (type == VESK_KEY_ZSET) veskFatal("%s: sorted sets are not cached whole", __func__);

  veskKeyRecord *r = nullptr;
  switch (type) {
    case VESK_KEY_STRING:
      if (reply->type != VESK_REPLY_STRING || reply->len >= UINT32_MAX) return nullptr;
      if (!(r = newRecord(type, flags))) return nullptr;
      if (!(r->payload.bytes = (char *)veskSharedAlloc(reply->len + 1))) break;
      memcpy(r->payload.bytes, reply->str, reply->len);
      r->payload.bytes[reply->len] = 0;
      r->count = (uint32_t)reply->len;
      // Set only once the bytes are in place: on the failure path above, veskKeyFree then frees
      // just the record.
      r->flags |= VESK_KEYF_OWNED;
      return r;
    case VESK_KEY_INTEGER:
      if (reply->type != VESK_REPLY_INTEGER) return nullptr;
      if (!(r = newRecord(type, flags | VESK_KEYF_COMPLETE))) return nullptr;
      r->payload.integer = reply->integer;
      return r;
    case VESK_KEY_HASH:
    case VESK_KEY_SET:
      if (!aggregate) return nullptr;
      if (!(r = newRecord(type, flags))) return nullptr;
      if (fillMap(r, reply) == 0) return r;
      break;
    case VESK_KEY_LIST: {
      if (reply->type != VESK_REPLY_ARRAY) return nullptr;
      if (!(r = newRecord(type, flags))) return nullptr;
      veskStringArray a;
      if (veskCopyReplyElements(&a, reply) != VESK_PACK_OK) break;
      // The items and the block holding their bytes now belong to the record, and veskKeyFree
      // releases both.
      r->payload.items = a.items;
      r->count = a.count;
      r->buffer = a.block;
      r->bufferUsed = a.blockUsed;
      r->bufferSize = a.blockSize;
      r->flags |= VESK_KEYF_OWNED;
      if (complete) {
        r->realLength = r->count;
        r->flags |= VESK_KEYF_LENGTH_KNOWN;
      } else {
        // Only a placeholder: without the length-known bit, veskKeyRealLen answers -1 and does not
        // read it.
        r->realLength = 0xFFFFFFFFu;
      }
      return r;
    }
    default: return nullptr;
  }
  veskKeyFree(r);
  return nullptr;
}

static veskString *copyString(const veskString *s) {
  veskString *c = (veskString *)veskSharedAlloc(sizeof(veskString));
  if (!c) return nullptr;
  if (veskStringDup(c, s) != 0) {
    veskSharedFree(c);
    return nullptr;
  }
  return c;
}

// Deep copy of a hash or set; other non-static records give null. The copy loses the complete and
// length-known bits and the order array, so a name missing from it counts as unknown until it is
// filled in.
veskKeyRecord *veskKeyClone(const veskKeyRecord *r) {
  if (r->flags & VESK_KEYF_STATIC) return (veskKeyRecord *)r;
  // Key types are single bits, so a value with two bits set is as invalid as one out of range.
  if (r->type < VESK_KEY_NIL || r->type > VESK_KEY_ZSET || (r->type & (r->type - 1))) veskFatal("%s: unknown key type %u", __func__, r->type);
  if (!isMapType(r) || !r->payload.slots) return nullptr;
  veskKeyRecord *c = newRecord(r->type, VESK_KEYF_OWNED);
  if (!c) return nullptr;
  if (allocSlots(c, r->capacity) != 0) {
    veskSharedFree(c);
    return nullptr;
  }
  for (uint32_t i = 0; i < r->capacity; i++) {
    const veskMapEntry *e = r->payload.slots[i];
    if (!e) continue;
    // The name is copied, so the copy owns it whatever the source said. The string bit stays off
    // until the string copy is attached; otherwise the failure path would free a string that is
    // not there.
    veskMapEntry *n = newEntry(e->name, e->nameLength, e->flags & ~(VESK_MAPF_NAME_NOT_OWNED | VESK_MAPF_STRING));
    if (!n) goto fail;
    // With the same capacity, the same index lies on the same probe path, so no hashing is needed.
    c->payload.slots[i] = n;
    c->count++;
    if (e->flags & VESK_MAPF_STRING) {
      if (!(n->value.str = copyString(e->value.str))) goto fail;
      n->flags |= VESK_MAPF_STRING;
    } else {
      n->value = e->value;
    }
  }
  return c;
fail:
  veskKeyFree(c);
  return nullptr;
}

void veskKeyFree(veskKeyRecord *r) {
  if (!r || (r->flags & VESK_KEYF_STATIC)) return;
  if (r->flags & VESK_KEYF_OWNED) {
    switch (r->type) {
      case VESK_KEY_STRING: veskSharedFree(r->payload.bytes); break;
      case VESK_KEY_HASH:
      case VESK_KEY_SET:
        freeSlots(r->payload.slots, r->capacity);
        veskSharedFree(r->order);
        break;
      case VESK_KEY_LIST:
        veskSharedFree(r->payload.items);
        veskSharedFree(r->buffer);
        break;
      default: break;
    }
  } else if (isMapType(r) && r->payload.slots) {
    /* A record that failed while being built still owns what it allocated. */
    freeSlots(r->payload.slots, r->capacity);
    veskSharedFree(r->order);
  }
  // Must follow the payload frees, which read these fields. Until the block is reused, a stale
  // pointer sees a type that matches no case and flags with the static bit set.
  memset(r, 0xFF, sizeof *r);
  veskSharedFree(r);
}

// Counts what the allocator set aside, not what was asked for, so the charge matches the heap that
// comes back on free.
static uint64_t usable(const void *p) { return p ? veskShUsableSize(p) : 0; }

static uint64_t entryBytes(const veskMapEntry *e) {
  if (!e) return 0;
  uint64_t n = usable(e);
  if (!(e->flags & VESK_MAPF_NAME_NOT_OWNED)) n += usable(e->name);
  if ((e->flags & VESK_MAPF_STRING) && e->value.str) {
    n += usable(e->value.str);
    if (!(e->value.str->flags & VESK_STRING_NOT_OWNED)) n += usable(e->value.str->bytes);
  }
  return n;
}

// Has to mirror veskKeyFree: a block freed there but left out here would make the cache hold more
// than its share shows.
uint64_t veskKeyHeapBytes(const veskKeyRecord *r) {
  if (!r || (r->flags & VESK_KEYF_STATIC)) return 0;
  uint64_t n = usable(r);
  bool owned = r->flags & VESK_KEYF_OWNED;
  if (isMapType(r) && r->payload.slots) {
    n += usable(r->payload.slots) + usable(r->order);
    for (uint32_t i = 0; i < r->capacity; i++) n += entryBytes(r->payload.slots[i]);
  } else if (owned && r->type == VESK_KEY_STRING) {
    n += usable(r->payload.bytes);
  } else if (owned && r->type == VESK_KEY_LIST) {
    n += usable(r->payload.items) + usable(r->buffer);
  }
  return n;
}

/* ---- lengths -------------------------------------------------------------------------------- */

uint32_t veskKeyLocalLen(const veskKeyRecord *r) {
  if ((r->flags & VESK_KEYF_STATIC) || !(veskKeyFlags(r) & VESK_KEYF_OWNED)) return 0;
  switch (r->type) {
    case VESK_KEY_NIL:
    case VESK_KEY_INTEGER:
    case VESK_KEY_ZSET: return 0;
    case VESK_KEY_STRING:
    case VESK_KEY_HASH:
    case VESK_KEY_SET:
    case VESK_KEY_LIST: return r->count;
  }
  veskFatal("%s: unknown key type %u", __func__, r->type);
}

// The length on the server as far as it is known. An explicit length wins over the local count,
// which stands for the whole only in a complete record; -1 means the server has to be asked.
int64_t veskKeyRealLen(const veskKeyRecord *r) {
  uint8_t flags = veskKeyFlags(r);
  if (flags & VESK_KEYF_STATIC) return 0;
  if (flags & VESK_KEYF_LENGTH_KNOWN) return __atomic_load_n(&r->realLength, __ATOMIC_RELAXED);
  if (flags & VESK_KEYF_COMPLETE) return veskKeyLocalLen(r);
  return -1;
}

void veskKeyLens(const veskKeyRecord *r, uint32_t *local, int64_t *real) {
  if (local) *local = veskKeyLocalLen(r);
  if (real) *real = veskKeyRealLen(r);
}

int veskKeySetLen(veskKeyRecord *r, uint64_t length) {
  if (length > 0xFFFFFFFFull) return -1;
  // The length goes first and the flag second, both with release, so a reader that sees the flag
  // through an acquire load also sees the length. The atomic OR keeps the other flag bits.
  __atomic_store_n(&r->realLength, (uint32_t)length, __ATOMIC_RELEASE);
  __atomic_or_fetch(&r->flags, (uint8_t)VESK_KEYF_LENGTH_KNOWN, __ATOMIC_RELEASE);
  return 0;
}
