/* The query side of the shared cache: each cacheable read looks its keys up in the link's key set
 * and, when the cached records know enough, answers the call without the server.
 *
 * Two rules shape every function here. First, nothing that can run user code happens inside a
 * read section: unserializing may call __wakeup or an autoloader, which may call vesk again or
 * end in a fatal error. So the section only copies bytes out into PHP strings, and decoding runs
 * after veskEpochEnd. Second, a cached answer is the answer the server path would have given
 * (same types, same order, same nil rule), so callers cannot tell which path answered. */
#include <stdio.h>

#include "encoding.h"
#include "keys.h"
#include "options.h"
#include "queries.h"
#include "vesk_shared.h"

/* ---- the query set ------------------------------------------------------------------------- */

void veskQuerySetInit(veskQuerySet *set, veskClient *client, uint32_t command, uint32_t raw) {
  memset(set, 0, sizeof *set);
  set->keyType = veskCmdToKeyType(command);
  set->command = command;
  set->client = client;
  set->raw = raw;
  set->keys = set->keyInline;
  set->keyCapacity = 1;
  set->values = set->valueInline;
  set->valueCapacity = 1;
  set->number2 = -1;
}

void veskQuerySetInitZStr(veskQuerySet *set, veskClient *client, uint32_t command, zend_string *key) {
  veskQuerySetInit(set, client, command, 0);
  veskQuerySetAddKey(set, key);
}

/* Doubles an array that started inline; request memory, so a failure is the engine's bailout. */
template <typename T>
static void veskGrow(T **items, uint32_t *capacity, T *inlineItems) {
  uint32_t n = *capacity * 2;
  T *grown = (T *)safe_emalloc(n, sizeof(T), 0);
  memcpy(grown, *items, *capacity * sizeof(T));
  if (*items != inlineItems) efree(*items);
  *items = grown;
  *capacity = n;
}

void veskQuerySetAddKey(veskQuerySet *set, zend_string *key) {
  if (set->keyCount == set->keyCapacity) veskGrow(&set->keys, &set->keyCapacity, set->keyInline);
  set->keys[set->keyCount++] = set->raw ? zend_string_copy(key) : veskPrefixKeyZStr(key, set->client->options.prefix);
}

void veskQuerySetAddKeyZVal(veskQuerySet *set, zval *key) {
  zend_string *tmp;
  zend_string *s = zval_get_tmp_string(key, &tmp);
  veskQuerySetAddKey(set, s);
  zend_tmp_string_release(tmp);
}

static veskQueryValue *veskQuerySetNextValue(veskQuerySet *set) {
  if (set->valueCount == set->valueCapacity) veskGrow(&set->values, &set->valueCapacity, set->valueInline);
  veskQueryValue *v = &set->values[set->valueCount++];
  memset(v, 0, sizeof *v);
  return v;
}

void veskQuerySetAddMem(veskQuerySet *set, zend_string *member) {
  veskQueryValue *v = veskQuerySetNextValue(set);
  v->str = zend_string_copy(member);
  v->bytes = ZSTR_VAL(member);
  v->length = ZSTR_LEN(member);
  set->argKind = VESK_QUERY_ARGS_MEMBERS;
}

void veskQuerySetAddVal(veskQuerySet *set, zval *value) {
  veskQueryValue *v = veskQuerySetNextValue(set);
  char *bytes = nullptr;
  size_t length = 0;
  /* veskPack may point into the value's own string: keep a reference so the bytes outlive it. */
  if (Z_TYPE_P(value) == IS_STRING) v->str = zend_string_copy(Z_STR_P(value));
  v->owned = (uint32_t)veskPack(set->raw ? &veskDefaultOptions : &set->client->options, &bytes, &length, value);
  v->bytes = bytes ? bytes : "";
  v->length = length;
  set->argKind = VESK_QUERY_ARGS_VALUES;
}

static void veskQuerySetFree(veskQuerySet *set) {
  for (uint32_t i = 0; i < set->keyCount; i++) zend_string_release(set->keys[i]);
  for (uint32_t i = 0; i < set->valueCount; i++) {
    veskQueryValue *v = &set->values[i];
    if (v->owned) efree((void *)v->bytes);
    if (v->str) zend_string_release(v->str);
  }
  if (set->keys != set->keyInline) efree(set->keys);
  if (set->values != set->valueInline) efree(set->values);
  set->keyCount = set->valueCount = 0;
}

void veskQuerySetRelease(veskQuerySet *set, int hit) {
  veskQuerySetFree(set);
  uint32_t *stats = VESK_G(requestStats);
  stats[VESK_STAT_REQUESTS]++;
  stats[hit ? VESK_STAT_HITS : VESK_STAT_MISSES]++;
}

bool veskTryCache(zval *return_value, veskQueryFn queryFn, uint32_t id, veskQuerySet *set) {
  /* Reads queued in a pipeline or transaction are answered by the server, in their place. */
  if (!queryFn || (set->client && set->client->batch)) {
    veskQuerySetFree(set); /* not counted: no lookup happened */
    return false;
  }
  int hit = veskQueryAsk(return_value, queryFn, id, set);
  veskQuerySetRelease(set, hit);
  return hit != 0;
}

int veskQueryAsk(zval *return_value, veskQueryFn queryFn, uint32_t id, veskQuerySet *set) {
  /* Encoding a member may have thrown: the call goes on to fail in its builder. */
  return EG(exception) || (set->client && set->client->batch) ? 0 : queryFn(return_value, id, set);
}

/* ---- reading records (inside a section) ---------------------------------------------------- */

static void veskNilValue(zval *out, const veskClient *client) {
  if (client->options.phpredisCompat) ZVAL_FALSE(out);
  else ZVAL_NULL(out);
}

static int veskLookup(veskQuerySet *set, uint32_t i, veskKeyRecord **out) {
  zend_string *k = set->keys[i];
  return veskCacheGetType(veskCache(), (uint64_t)set->client->link, ZSTR_VAL(k), ZSTR_LEN(k), set->keyType, out);
}

/* A key cached with another type: the server would answer WRONGTYPE, which is false in the
 * compatible mode and an exception otherwise. Only the former can be answered here, and it
 * leaves the last error the server's reply would have left. */
static int veskOtherType(zval *out, const veskQuerySet *set) {
  if (!set->client->options.phpredisCompat) return 0;
  static const char kWrongType[] = "WRONGTYPE Operation against a key holding the wrong kind of value";
  veskClient *client = set->client;
  if (client->lastError) zend_string_release(client->lastError);
  client->lastError = zend_string_init(kWrongType, sizeof kWrongType - 1, 0);
  ZVAL_FALSE(out);
  return 1;
}

/* What a record proves about the key's existence: 1 exists, 0 does not, -1 unknown. Empty
 * collections do not exist on the server; a partly known collection exists only when some
 * member is known to be there (a record filled from a nil HGET or a miss of SISMEMBER says
 * nothing about the key). */
int veskRecordExistence(const veskKeyRecord *r) {
  if (r == &veskExistsKey) return 1;
  if (veskIsNilCollection(r)) return 0;
  if (r->type == VESK_KEY_STRING || r->type == VESK_KEY_INTEGER) return 1;
  if (veskKeyIsStatic(r)) return -1;
  uint8_t flags = veskKeyFlags(r);
  if (flags & VESK_KEYF_LENGTH_KNOWN) return r->realLength > 0;
  if (!(flags & VESK_KEYF_OWNED)) return -1;
  if (flags & VESK_KEYF_COMPLETE) return r->count > 0;
  if (r->type == VESK_KEY_LIST) return r->count > 0 ? 1 : -1;
  if (r->type != VESK_KEY_HASH && r->type != VESK_KEY_SET) return -1;
  for (uint32_t i = 0; i < r->capacity; i++) {
    const veskMapEntry *e = r->payload.slots[i];
    if (e && !(e->flags & (VESK_MAPF_NON_MEMBER | VESK_MAPF_NIL)) &&
        (e->flags & (VESK_MAPF_MEMBER | VESK_MAPF_STRING | VESK_MAPF_INT | VESK_MAPF_DOUBLE)))
      return 1;
  }
  return -1;
}

/* A map value as the server would have sent it, bytes still encoded. nilRule: how the
 * command's server path shows a nil field (HGET: the nil rule; HMGET: false, as phpredis). */
static void veskMapValueRaw(zval *out, const veskMapEntry *e, const veskClient *client, bool nilRule) {
  if (e->flags & VESK_MAPF_STRING) {
    const veskString *s = e->value.str;
    if (s && s->bytes) ZVAL_STRINGL(out, s->bytes, s->length);
    else if (s && !s->bytes && nilRule) veskNilValue(out, client);
    else ZVAL_EMPTY_STRING(out);
  } else if (e->flags & VESK_MAPF_INT) {
    ZVAL_LONG(out, (zend_long)e->value.integer);
  } else if (e->flags & VESK_MAPF_DOUBLE) {
    ZVAL_DOUBLE(out, e->value.dval);
  } else if (nilRule) {
    veskNilValue(out, client);
  } else {
    ZVAL_FALSE(out);
  }
}

/* Entries of a map in the order a whole-value reply listed them when the record has it, else
 * in slot order (such records never answer a whole-value query). */
template <typename F>
static void veskEachEntry(const veskKeyRecord *r, F &&f) {
  if (veskKeyIsStatic(r) || !(veskKeyFlags(r) & VESK_KEYF_OWNED)) return;
  if (r->order) {
    for (uint32_t i = 0; i < r->count; i++) f(r->order[i]);
    return;
  }
  for (uint32_t i = 0; i < r->capacity; i++) {
    if (r->payload.slots[i]) f(r->payload.slots[i]);
  }
}

int veskKeyToRawZVal(const veskClient *client, zval *out, const veskKeyRecord *r) {
  switch (r->type) {
    case VESK_KEY_NIL: veskNilValue(out, client); return 0;
    case VESK_KEY_STRING:
      if (r->payload.bytes) ZVAL_STRINGL(out, r->payload.bytes, r->count);
      else ZVAL_EMPTY_STRING(out);
      return 0;
    case VESK_KEY_INTEGER: ZVAL_LONG(out, (zend_long)r->payload.integer); return 0;
    case VESK_KEY_HASH:
      array_init(out);
      veskEachEntry(r, [&](const veskMapEntry *e) {
        zval v;
        if (e->flags & VESK_MAPF_NON_MEMBER) ZVAL_NULL(&v);
        else if (e->flags & VESK_MAPF_MEMBER) ZVAL_TRUE(&v);
        else if (e->flags & (VESK_MAPF_STRING | VESK_MAPF_INT | VESK_MAPF_DOUBLE)) veskMapValueRaw(&v, e, client, true);
        else return;
        zend_symtable_str_update(Z_ARRVAL_P(out), e->name, e->nameLength, &v);
      });
      return 0;
    case VESK_KEY_SET:
      array_init(out);
      veskEachEntry(r, [&](const veskMapEntry *e) {
        if (!(e->flags & VESK_MAPF_NON_MEMBER)) add_next_index_stringl(out, e->name, e->nameLength);
      });
      return 0;
    case VESK_KEY_LIST:
      array_init_size(out, veskKeyIsStatic(r) ? 0 : r->count);
      if (!veskKeyIsStatic(r) && (veskKeyFlags(r) & VESK_KEYF_OWNED)) {
        for (uint32_t i = 0; i < r->count; i++) {
          const veskStringItem &it = r->payload.items[i];
          zval v;
          if (it.bytes) ZVAL_STRINGL(&v, it.bytes, it.length);
          else veskNilValue(&v, client);
          add_next_index_zval(out, &v);
        }
      }
      return 0;
    case VESK_KEY_ZSET:
      if (!veskKeyIsStatic(r)) return -1;
      array_init(out);
      return 0;
    default: return -1;
  }
}

/* ---- decoding (after the section) ---------------------------------------------------------- */

enum veskDecode { VESK_DECODE_NONE, VESK_DECODE_SCALAR, VESK_DECODE_ELEMENTS };

/* Whether veskUnpack could turn bytes into anything but the same string. */
static bool veskDecodes(const veskQuerySet *set) {
  if (set->raw) return false;
  const veskOptions *o = &set->client->options;
  return (o->serializer && o->serializer->unserialize) || (o->compressor && o->compressor->uncompress);
}

static void veskDecodeInPlace(const veskOptions *options, zval *zv) {
  if (Z_TYPE_P(zv) != IS_STRING) return;
  zend_string *s = Z_STR_P(zv);
  zval out;
  veskUnpack(options, &out, ZSTR_VAL(s), ZSTR_LEN(s));
  zend_string_release(s);
  ZVAL_COPY_VALUE(zv, &out);
}

/* Runs after veskEpochEnd: unserializers may run user code, which may re-enter vesk, throw or
 * end the request. The result array is private until we return, so user code cannot see it
 * half-decoded. */
static int veskFinish(zval *out, const veskQuerySet *set, int hit, veskDecode how) {
  if (!hit || how == VESK_DECODE_NONE || !veskDecodes(set)) return hit;
  const veskOptions *options = &set->client->options;
  if (how == VESK_DECODE_SCALAR) {
    veskDecodeInPlace(options, out);
  } else if (Z_TYPE_P(out) == IS_ARRAY) {
    zval *item;
    ZEND_HASH_FOREACH_VAL(Z_ARRVAL_P(out), item) { veskDecodeInPlace(options, item); }
    ZEND_HASH_FOREACH_END();
  }
  return hit;
}

/* Every query: one section around the lookup and the copy, decoding after it. */
template <typename F>
static int veskQueryFrame(zval *out, veskQuerySet *set, veskDecode how, F &&body) {
  if (!veskEpochBegin()) return 0;
  int hit = body();
  veskEpochEnd();
  return veskFinish(out, set, hit, how);
}

/* The opening of every single-key query: a miss answers nothing, a key cached with another type
 * answers as the server's WRONGTYPE would when the record proves the key exists (a record of
 * HGET's nil or SISMEMBER's 0 may stand for a missing key, which has no type), and body(record)
 * decides the rest. */
template <typename F>
static int veskQueryKey(zval *out, veskQuerySet *set, veskDecode how, F &&body) {
  return veskQueryFrame(out, set, how, [&]() {
    veskKeyRecord *r;
    int found = veskLookup(set, 0, &r);
    if (found == VESK_CACHE_MISS) return 0;
    if (found == VESK_CACHE_OTHER_TYPE) return veskRecordExistence(r) == 1 ? veskOtherType(out, set) : 0;
    return body(r);
  });
}

/* The string bytes of a string record (nil and empty: none). */
static const char *veskStringBytes(const veskKeyRecord *r, uint64_t *length) {
  if (r->type == VESK_KEY_STRING && r->payload.bytes) {
    *length = r->count;
    return r->payload.bytes;
  }
  *length = 0;
  return "";
}

/* ---- query functions ----------------------------------------------------------------------- */

int veskExistsQueryCb(zval *out, uint32_t, veskQuerySet *set) {
  return veskQueryFrame(out, set, VESK_DECODE_NONE, [&]() {
    zend_long n = 0;
    for (uint32_t i = 0; i < set->keyCount; i++) {
      zend_string *k = set->keys[i];
      veskKeyRecord *r = veskCacheGet(veskCache(), (uint64_t)set->client->link, ZSTR_VAL(k), ZSTR_LEN(k));
      int exists = r ? veskRecordExistence(r) : -1;
      if (exists < 0) return 0;
      n += exists;
    }
    ZVAL_LONG(out, n);
    return 1;
  });
}

int veskFullQueryFn(zval *out, uint32_t id, veskQuerySet *set) {
  veskDecode how = id == VESK_CMD_GET ? VESK_DECODE_SCALAR : VESK_DECODE_ELEMENTS;
  return veskQueryKey(out, set, how, [&](veskKeyRecord *r) {
    if (!(veskKeyFlags(r) & VESK_KEYF_COMPLETE)) return 0;
    if (r->type == VESK_KEY_NIL) r = veskGetNullKey(set->keyType);
    if (id == VESK_CMD_HKEYS || id == VESK_CMD_HVALS) {
      array_init(out);
      veskEachEntry(r, [&](const veskMapEntry *e) {
        if (e->flags & VESK_MAPF_NON_MEMBER) return;
        if (id == VESK_CMD_HKEYS) add_next_index_stringl(out, e->name, e->nameLength);
        else if (e->flags & VESK_MAPF_STRING) {
          zval v;
          veskMapValueRaw(&v, e, set->client, true);
          add_next_index_zval(out, &v);
        } else add_next_index_null(out);
      });
      return 1;
    }
    if (veskKeyToRawZVal(set->client, out, r) != 0) {
      zval_ptr_dtor(out);
      ZVAL_UNDEF(out);
      return 0;
    }
    return 1;
  });
}

int veskGetBitQueryFn(zval *out, uint32_t, veskQuerySet *set) {
  /* The server refuses offsets outside 0 .. 2^32 - 1 before it looks at the key. */
  if (set->number1 < 0 || set->number1 > (int64_t)UINT32_MAX) return 0;
  return veskQueryKey(out, set, VESK_DECODE_NONE, [&](veskKeyRecord *r) {
    if (!(veskKeyFlags(r) & VESK_KEYF_COMPLETE)) return 0;
    uint64_t n;
    const char *bytes = veskStringBytes(r, &n);
    uint64_t byte = (uint64_t)(set->number1 >> 3);
    zend_long bit = 0;
    if (byte < n) bit = ((unsigned char)bytes[byte] >> (7 - (set->number1 & 7))) & 1;
    ZVAL_LONG(out, bit);
    return 1;
  });
}

int veskGetrangeQueryFn(zval *out, uint32_t, veskQuerySet *set) {
  /* Decoded like the server path's reply, which unpacks whatever text comes back. */
  return veskQueryKey(out, set, VESK_DECODE_SCALAR, [&](veskKeyRecord *r) {
    if (!(veskKeyFlags(r) & VESK_KEYF_COMPLETE)) return 0;
    uint64_t length;
    const char *bytes = veskStringBytes(r, &length);
    int64_t n = (int64_t)length, start = set->number1, end = set->number2;
    if (n == 0 || (start < 0 && end < 0 && start > end)) {
      ZVAL_EMPTY_STRING(out);
      return 1;
    }
    if (start < 0) start += n;
    if (end < 0) end += n;
    if (start < 0) start = 0;
    if (end < 0) end = 0;
    if (end > n - 1) end = n - 1;
    if (start > end) ZVAL_EMPTY_STRING(out);
    else ZVAL_STRINGL(out, bytes + start, (size_t)(end - start + 1));
    return 1;
  });
}

static int veskPrintedLength(const veskMapEntry *e) {
  char buf[64];
  if (e->flags & VESK_MAPF_STRING) return e->value.str ? (int)e->value.str->length : 0;
  if (e->flags & VESK_MAPF_INT) return snprintf(buf, sizeof buf, "%lld", (long long)e->value.integer);
  if (e->flags & VESK_MAPF_DOUBLE) return snprintf(buf, sizeof buf, "%.17g", e->value.dval);
  return 0;
}

int veskHgetQueryFn(zval *out, uint32_t id, veskQuerySet *set) {
  if (set->valueCount < 1) return 0;
  return veskQueryKey(out, set, id == VESK_CMD_HGET ? VESK_DECODE_SCALAR : VESK_DECODE_NONE, [&](veskKeyRecord *r) {
    int status;
    const veskMapEntry *e = veskMapGetEx(r, &status, set->values[0].bytes, set->values[0].length);
    switch (id) {
      case VESK_CMD_HEXISTS:
        if (status == 2) return 0;
        ZVAL_BOOL(out, status == 0 && !(e && (e->flags & VESK_MAPF_NIL)));
        return 1;
      case VESK_CMD_HGET:
        if (e) veskMapValueRaw(out, e, set->client, true);
        else if (status == 1) veskNilValue(out, set->client);
        else return 0;
        return 1;
      default: /* HSTRLEN */
        if (e) ZVAL_LONG(out, veskPrintedLength(e));
        else if (status == 1) ZVAL_LONG(out, 0);
        else return 0;
        return 1;
    }
  });
}

int veskHmgetQueryFn(zval *out, uint32_t, veskQuerySet *set) {
  return veskQueryKey(out, set, VESK_DECODE_ELEMENTS, [&](veskKeyRecord *r) {
    /* Decide before building anything: one unknown field sends the whole call. */
    for (uint32_t i = 0; i < set->valueCount; i++) {
      int status;
      const veskMapEntry *e = veskMapGetEx(r, &status, set->values[i].bytes, set->values[i].length);
      if (status == 2 || (status == 0 && !e)) return 0;
    }
    array_init_size(out, set->valueCount);
    for (uint32_t i = 0; i < set->valueCount; i++) {
      int status;
      const veskMapEntry *e = veskMapGetEx(r, &status, set->values[i].bytes, set->values[i].length);
      zval v;
      if (e) veskMapValueRaw(&v, e, set->client, false);
      else ZVAL_FALSE(&v);
      zend_symtable_str_update(Z_ARRVAL_P(out), set->values[i].bytes, set->values[i].length, &v);
    }
    return 1;
  });
}

int veskSetIsMemQueryFn(zval *out, uint32_t, veskQuerySet *set) {
  if (set->valueCount < 1) return 0;
  return veskQueryKey(out, set, VESK_DECODE_NONE, [&](veskKeyRecord *r) {
    int status;
    veskMapGetEx(r, &status, set->values[0].bytes, set->values[0].length);
    if (status == 2) return 0;
    ZVAL_BOOL(out, status == 0);
    return 1;
  });
}

int veskSetMIsMemberQueryFn(zval *out, uint32_t, veskQuerySet *set) {
  return veskQueryKey(out, set, VESK_DECODE_NONE, [&](veskKeyRecord *r) {
    for (uint32_t i = 0; i < set->valueCount; i++) {
      int status;
      veskMapGetEx(r, &status, set->values[i].bytes, set->values[i].length);
      if (status == 2) return 0;
    }
    /* Integers, as the server's reply converts. */
    array_init_size(out, set->valueCount);
    for (uint32_t i = 0; i < set->valueCount; i++) {
      int status;
      veskMapGetEx(r, &status, set->values[i].bytes, set->values[i].length);
      add_next_index_long(out, status == 0 ? 1 : 0);
    }
    return 1;
  });
}

int veskMgetQueryFn(zval *out, uint32_t, veskQuerySet *set) {
  return veskQueryFrame(out, set, VESK_DECODE_ELEMENTS, [&]() {
    for (uint32_t i = 0; i < set->keyCount; i++) {
      veskKeyRecord *r;
      int found = veskLookup(set, i, &r);
      if (found == VESK_CACHE_MISS) return 0;
      if (found == VESK_CACHE_HIT && !(veskKeyFlags(r) & VESK_KEYF_COMPLETE)) return 0;
    }
    array_init_size(out, set->keyCount);
    for (uint32_t i = 0; i < set->keyCount; i++) {
      veskKeyRecord *r;
      zval v;
      if (veskLookup(set, i, &r) != VESK_CACHE_HIT || veskKeyToRawZVal(set->client, &v, r) != 0) {
        veskNilValue(&v, set->client);
      }
      add_next_index_zval(out, &v);
    }
    return 1;
  });
}

int veskQueryLenFn(zval *out, uint32_t, veskQuerySet *set) {
  return veskQueryKey(out, set, VESK_DECODE_NONE, [&](veskKeyRecord *r) {
    int64_t n = veskKeyRealLen(r);
    if (n < 0) return 0;
    ZVAL_LONG(out, (zend_long)n);
    return 1;
  });
}

/* Elements held locally (a prefix of the list unless complete). */
static uint32_t veskListHeld(const veskKeyRecord *r) {
  if (veskKeyIsStatic(r) || !(veskKeyFlags(r) & VESK_KEYF_OWNED) || r->type != VESK_KEY_LIST) return 0;
  return r->count;
}

static void veskListItemRaw(zval *out, const veskKeyRecord *r, uint32_t i, const veskClient *client) {
  const veskStringItem &it = r->payload.items[i];
  if (it.bytes) ZVAL_STRINGL(out, it.bytes, it.length);
  else veskNilValue(out, client);
}

int veskLindexQueryFn(zval *out, uint32_t, veskQuerySet *set) {
  return veskQueryKey(out, set, VESK_DECODE_SCALAR, [&](veskKeyRecord *r) {
    if (veskKeyIsStatic(r)) {
      veskNilValue(out, set->client);
      return 1;
    }
    int64_t index = set->number1;
    uint8_t flags = veskKeyFlags(r);
    int64_t n = veskKeyRealLen(r);
    if (n >= 0) {
      int64_t i = index < 0 ? index + n : index;
      if (i < 0 || i >= n) {
        veskNilValue(out, set->client);
        return 1;
      }
    }
    if (!(flags & VESK_KEYF_OWNED)) return 0;
    int64_t held = veskListHeld(r);
    if (!(flags & VESK_KEYF_COMPLETE) && (index < 0 || index >= held)) return 0;
    int64_t i = index < 0 ? index + held : index;
    if (i < 0 || i >= held) veskNilValue(out, set->client);
    else veskListItemRaw(out, r, (uint32_t)i, set->client);
    return 1;
  });
}

int veskLrangeQueryFn(zval *out, uint32_t, veskQuerySet *set) {
  return veskQueryKey(out, set, VESK_DECODE_ELEMENTS, [&](veskKeyRecord *r) {
    int64_t start = set->number1, stop = set->number2;
    if (r->type == VESK_KEY_NIL) {
      array_init(out);
      return 1;
    }
    int64_t n = veskKeyRealLen(r);
    if (n >= 0) {
      if (start < 0) start += n;
      if (stop < 0) stop += n;
      if (start < 0) start = 0;
      if (n == 0 || start >= n || start > stop) {
        array_init(out);
        return 1;
      }
      if (stop >= n) stop = n - 1;
    } else {
      if (start < 0 || stop < 0) return 0;
      if (stop < start) {
        array_init(out);
        return 1;
      }
    }
    int64_t held = veskListHeld(r);
    if (start >= held || stop >= held) return 0;
    array_init_size(out, (uint32_t)(stop - start + 1));
    for (int64_t i = start; i <= stop; i++) {
      zval v;
      veskListItemRaw(&v, r, (uint32_t)i, set->client);
      add_next_index_zval(out, &v);
    }
    return 1;
  });
}

/* ---- raw query functions ------------------------------------------------------------------- */

static void veskRawAddKey(veskQuerySet *set, zval *arg) { veskQuerySetAddKeyZVal(set, arg); }

int veskRawKeyQueryFn(veskQuerySet *set, veskClient *client, uint32_t id, uint32_t argc, zval *args) {
  veskQuerySetInit(set, client, id, 1);
  for (uint32_t i = 0; i < argc; i++) veskRawAddKey(set, &args[i]);
  return 1;
}

int veskMkeyQueryFn(veskQuerySet *set, veskClient *client, uint32_t id, uint32_t argc, zval *args) {
  return veskRawKeyQueryFn(set, client, id, argc, args);
}

int veskRawFullQueryFn(veskQuerySet *set, veskClient *client, uint32_t id, uint32_t argc, zval *args) {
  veskQuerySetInit(set, client, id, 1);
  if (argc > 0) veskRawAddKey(set, &args[0]);
  return 1;
}

/* An argument as the server reads an integer: the exact decimal text of a signed 64-bit value
 * (no sign but '-', no leading zeros, no spaces), taken from the string the request would send. */
static bool veskRawInteger(zval *arg, int64_t *out) {
  ZVAL_DEREF(arg);
  if (Z_TYPE_P(arg) == IS_LONG) {
    *out = (int64_t)Z_LVAL_P(arg);
    return true;
  }
  zend_string *tmp;
  zend_string *s = zval_get_tmp_string(arg, &tmp);
  const char *p = ZSTR_VAL(s), *end = p + ZSTR_LEN(s);
  bool negative = p < end && *p == '-';
  if (negative) p++;
  bool ok = p < end && (*p != '0' || (end - p == 1 && !negative));
  uint64_t v = 0;
  for (; ok && p < end; p++) {
    unsigned d = (unsigned)(unsigned char)*p - '0';
    if (d > 9 || v > (UINT64_MAX - d) / 10) ok = false;
    else v = v * 10 + d;
  }
  zend_tmp_string_release(tmp);
  if (!ok || v > (negative ? (uint64_t)INT64_MAX + 1 : (uint64_t)INT64_MAX)) return false;
  *out = negative ? (int64_t)(0 - v) : (int64_t)v;
  return true;
}

int veskRawKeyLongQueryFn(veskQuerySet *set, veskClient *client, uint32_t id, uint32_t argc, zval *args) {
  veskRawFullQueryFn(set, client, id, argc, args);
  set->argKind = VESK_QUERY_ARGS_NUMBERS;
  return argc < 2 || veskRawInteger(&args[1], &set->number1);
}

int veskRawKeyLongLongQueryFn(veskQuerySet *set, veskClient *client, uint32_t id, uint32_t argc, zval *args) {
  int ok = veskRawKeyLongQueryFn(set, client, id, argc, args);
  return ok && (argc < 3 || veskRawInteger(&args[2], &set->number2));
}

int veskRawKeyMemQueryFn(veskQuerySet *set, veskClient *client, uint32_t id, uint32_t argc, zval *args) {
  veskRawFullQueryFn(set, client, id, argc, args);
  for (uint32_t i = 1; i < argc; i++) {
    zend_string *s = zval_get_string(&args[i]);
    veskQuerySetAddMem(set, s);
    zend_string_release(s);
  }
  return 1;
}

int veskRawKeyValQueryFn(veskQuerySet *set, veskClient *client, uint32_t id, uint32_t argc, zval *args) {
  veskRawFullQueryFn(set, client, id, argc, args);
  if (argc > 1) veskQuerySetAddVal(set, &args[1]);
  return 1;
}
