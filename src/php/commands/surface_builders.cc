/* Builders of the commands added after the first 98. Most take fixed arguments and are described
 * by a pattern of letters, so one builder reads them all; the rest read an options array into
 * words, or (SCAN and its kin) loop over replies themselves. Keys always go under the prefix and
 * values through the serializer, exactly as the first 98 do; what the cache must forget after a
 * write is decided on the worker from the server's key positions, as for every command. */
#include <strings.h>

#include "batch.h"
#include "builders.h"
#include "cache_writes.h"
#include "encoding.h"
#include "fatal.h"
#include "format.h"
#include "queries.h"
#include "replies.h"
#include "surface.h"

extern "C" {
#include "zend_exceptions.h"
}

namespace {

int word(veskKeyRequest *r, const char *w) { return veskKeyRequestAppend(r, w, strlen(w)); }

int plain(veskKeyRequest *r, zval *v) { return veskKeyRequestAppendZVal(r, nullptr, v); }

int keyOf(veskKeyRequest *r, veskClient *client, zval *v) {
  return veskKeyRequestAppendKeyZVal(r, client->options.prefix, v);
}

int packed(veskKeyRequest *r, veskClient *client, zval *v) { return veskKeyRequestAppendZVal(r, &client->options, v); }

int number(veskKeyRequest *r, int64_t n) { return veskFormatCommand(r, nullptr, "l", n); }

/* A variadic parse takes any count (the engine's parser assumes a variadic list reaches the
 * maximum), so the maximum is checked here with the engine's own error. */
bool countAtMost(uint32_t argc, uint32_t min, uint32_t max) {
  if (argc <= max) return true;
  zend_wrong_parameters_count_error(min, max);
  return false;
}

/* The engine's parameter checks for one argument of a variadic list (position n, from 1). */
bool wantString(zval *arg, uint32_t n) {
  zend_string *s;
  ZVAL_DEREF(arg);
  if (Z_TYPE_P(arg) != IS_ARRAY && Z_TYPE_P(arg) != IS_OBJECT && zend_parse_arg_str(arg, &s, false, n)) return true;
  zend_wrong_parameter_error(ZPP_ERROR_WRONG_ARG, n, nullptr, Z_EXPECTED_STRING, arg);
  return false;
}

bool wantLong(zval *arg, uint32_t n, zend_long *out) {
  bool isNull;
  ZVAL_DEREF(arg);
  if (zend_parse_arg_long(arg, out, &isNull, false, n)) return true;
  zend_wrong_parameter_error(ZPP_ERROR_WRONG_ARG, n, nullptr, Z_EXPECTED_LONG, arg);
  return false;
}

HashTable *wantArray(zval *arg, uint32_t n) {
  ZVAL_DEREF(arg);
  if (Z_TYPE_P(arg) == IS_ARRAY) return Z_ARRVAL_P(arg);
  zend_wrong_parameter_error(ZPP_ERROR_WRONG_ARG, n, nullptr, Z_EXPECTED_ARRAY, arg);
  return nullptr;
}

bool isWord(zval *v, const char *w) {
  ZVAL_DEREF(v);
  return Z_TYPE_P(v) == IS_STRING && strcasecmp(Z_STRVAL_P(v), w) == 0 && Z_STRLEN_P(v) == strlen(w);
}

bool keyIs(zend_string *k, const char *w) { return k && ZSTR_LEN(k) == strlen(w) && strcasecmp(ZSTR_VAL(k), w) == 0; }

int upperWord(veskKeyRequest *r, const char *bytes, size_t length) {
  zend_string *text = zend_string_init(bytes, length, 0);
  zend_string *up = zend_string_toupper(text);
  int rc = veskKeyRequestAppend(r, ZSTR_VAL(up), ZSTR_LEN(up));
  zend_string_release(up);
  zend_string_release(text);
  return rc;
}

/* An options array as words: a list entry "WORD" is the word; name => true the name alone
 * (false and null: nothing); name => array the name and each element; name => value the name
 * and the value, a key under the prefix when the name is one of keyNames (STORE, STOREDIST).
 * Names and list words are written upper-case. */
int catOptions(veskKeyRequest *r, veskClient *client, zval *options, const char *const *keyNames = nullptr) {
  if (!options) return 0;
  ZVAL_DEREF(options);
  if (Z_TYPE_P(options) != IS_ARRAY) return 0;
  zend_string *k;
  zend_ulong idx;
  zval *v;
  ZEND_HASH_FOREACH_KEY_VAL(Z_ARRVAL_P(options), idx, k, v) {
    (void)idx;
    ZVAL_DEREF(v);
    int rc = 0;
    if (!k) {
      if (Z_TYPE_P(v) == IS_STRING) rc = upperWord(r, Z_STRVAL_P(v), Z_STRLEN_P(v));
    } else if (Z_TYPE_P(v) == IS_TRUE) {
      rc = upperWord(r, ZSTR_VAL(k), ZSTR_LEN(k));
    } else if (Z_TYPE_P(v) == IS_FALSE || Z_TYPE_P(v) == IS_NULL) {
      continue;
    } else {
      rc = upperWord(r, ZSTR_VAL(k), ZSTR_LEN(k));
      bool isKey = false;
      for (const char *const *n = keyNames; n && *n && !isKey; n++) isKey = keyIs(k, *n);
      if (rc == 0 && Z_TYPE_P(v) == IS_ARRAY) {
        zval *e;
        ZEND_HASH_FOREACH_VAL(Z_ARRVAL_P(v), e) {
          if (rc == 0) rc = plain(r, e);
        } ZEND_HASH_FOREACH_END();
      } else if (rc == 0) {
        rc = isKey ? keyOf(r, client, v) : plain(r, v);
      }
    }
    if (rc != 0) return -1;
  } ZEND_HASH_FOREACH_END();
  return 0;
}

/* An options array's entry by name (any case), or null. */
zval *option(zval *options, const char *name) {
  if (!options) return nullptr;
  ZVAL_DEREF(options);
  if (Z_TYPE_P(options) != IS_ARRAY) return nullptr;
  zend_string *k;
  zval *v;
  ZEND_HASH_FOREACH_STR_KEY_VAL(Z_ARRVAL_P(options), k, v) {
    if (keyIs(k, name)) {
      ZVAL_DEREF(v);
      return Z_TYPE_P(v) == IS_NULL ? nullptr : v; /* 'by' => null is no BY */
    }
  } ZEND_HASH_FOREACH_END();
  return nullptr;
}

/* The keys of a variadic tail: each argument, an array argument standing for its elements (so
 * sInterStore('dst', ['a', 'b']) and sInterStore(['dst', 'a', 'b']) send the same). */
int catKeys(veskKeyRequest *r, veskClient *client, zval *args, uint32_t argc) {
  for (uint32_t i = 0; i < argc; i++) {
    zval *a = &args[i];
    ZVAL_DEREF(a);
    if (Z_TYPE_P(a) != IS_ARRAY) {
      if (keyOf(r, client, a) != 0) return -1;
      continue;
    }
    zval *e;
    ZEND_HASH_FOREACH_VAL(Z_ARRVAL_P(a), e) {
      if (keyOf(r, client, e) != 0) return -1;
    } ZEND_HASH_FOREACH_END();
  }
  return 0;
}

/* Every element of an array: as keys (with their count first when counted), packed values, or
 * plain strings. */
enum class Each { Keys, CountedKeys, Values, Plain };
int catArray(veskKeyRequest *r, veskClient *client, HashTable *ht, Each how) {
  if (how == Each::CountedKeys && number(r, zend_hash_num_elements(ht)) != 0) return -1;
  zval *e;
  ZEND_HASH_FOREACH_VAL(ht, e) {
    int rc = how == Each::Values ? packed(r, client, e) : how == Each::Plain ? plain(r, e) : keyOf(r, client, e);
    if (rc != 0) return -1;
  } ZEND_HASH_FOREACH_END();
  return 0;
}

/* Queues the call and waits for its reply here, converted without decoding (the caller shapes
 * it). False with the return value set (false, or an exception pending) when anything failed. */
bool sendAndWait(veskCall *call, zval *return_value, veskClient *client, int rc) {
  veskCallFinish(call, return_value, rc);
  if (Z_TYPE_P(return_value) != IS_PTR) {
    if (Z_TYPE_P(return_value) == _IS_ERROR) ZVAL_FALSE(return_value);
    return false;
  }
  veskPending *pending = (veskPending *)Z_PTR_P(return_value);
  ZVAL_NULL(return_value);
  veskResolveFuture(return_value, client, 1, pending, nullptr);
  zval_ptr_dtor(&pending->context);
  efree(pending);
  return !EG(exception) && Z_TYPE_P(return_value) != IS_FALSE;
}

void decodeInPlace(veskClient *client, zval *v) {
  if (Z_TYPE_P(v) != IS_STRING) return;
  zend_string *s = Z_STR_P(v);
  zval out;
  veskUnpack(&client->options, &out, ZSTR_VAL(s), ZSTR_LEN(s));
  zend_string_release(s);
  ZVAL_COPY_VALUE(v, &out);
}

/* ---- patterns ----------------------------------------------------------------------------- */

/* Letters, one per PHP argument: k key, v value (packed), s plain string, l integer, B boolean
 * that writes BIT when true; K the rest as keys (or one array of keys), V the rest as values, S
 * the rest as plain strings; A an array of keys, W an array of values, P an array of plain
 * strings. Letters after '|' are optional and written only when passed. */
const char *patternOf(uint32_t id) {
  switch (id) {
    case VESK_CMD_TYPE: case VESK_CMD_PERSIST: case VESK_CMD_EXPIRETIME: case VESK_CMD_PEXPIRETIME:
    case VESK_CMD_DUMP: case VESK_CMD_GETDEL: case VESK_CMD_XLEN:
      return "k";
    case VESK_CMD_KEYS: return "p";
    case VESK_CMD_PEXPIRE: case VESK_CMD_PEXPIREAT: return "kl|s";
    case VESK_CMD_TOUCH: case VESK_CMD_SINTER: case VESK_CMD_SUNION: case VESK_CMD_SDIFF: case VESK_CMD_SINTERSTORE:
    case VESK_CMD_SUNIONSTORE: case VESK_CMD_SDIFFSTORE: case VESK_CMD_PFCOUNT:
      return "K";
    case VESK_CMD_OBJECT: return "sk";
    case VESK_CMD_RANDOMKEY: case VESK_CMD_TIME: return "";
    case VESK_CMD_GETSET: return "kv";
    case VESK_CMD_BITOP: return "skK";
    case VESK_CMD_BITCOUNT: return "k|llB";
    case VESK_CMD_BITPOS: return "kl|llB";
    case VESK_CMD_LMOVE: return "kkss";
    case VESK_CMD_RPOPLPUSH: return "kk";
    case VESK_CMD_PFADD: return "kW";
    case VESK_CMD_PFMERGE: return "kA";
    case VESK_CMD_GEOHASH: case VESK_CMD_GEOPOS: return "kV";
    case VESK_CMD_GEODIST: return "kvv|s";
    case VESK_CMD_XDEL: return "kP";
    case VESK_CMD_XACK: return "ksP";
    case VESK_CMD_SWAPDB: return "ll";
    case VESK_CMD_ECHO: return "s";
    default: return nullptr;
  }
}

}  // namespace

void veskPatternCommand(VESK_BUILDER_PARAMS) {
  const char *pattern = patternOf(id);
  if (!pattern) veskFatal("%s: command %u has no pattern", __func__, id);
  uint32_t min = 0, max = 0;
  bool rest = false, optional = false;
  for (const char *p = pattern; *p; p++) {
    if (*p == '|') {
      optional = true;
      continue;
    }
    if (*p == 'K' || *p == 'V' || *p == 'S') rest = true;
    max++;
    if (!optional) min++;
  }
  zval *args = nullptr;
  uint32_t argc = 0;
  ZEND_PARSE_PARAMETERS_START(min, -1)
    Z_PARAM_VARIADIC('*', args, argc)
  ZEND_PARSE_PARAMETERS_END();
  if (!rest && !countAtMost(argc, min, max)) return;
  if (rest && argc == 1 && Z_TYPE(args[0]) == IS_ARRAY && zend_hash_num_elements(Z_ARRVAL(args[0])) == 0) RETURN_FALSE;

  if (queryFn && argc > 0 && wantString(&args[0], 1)) {
    veskQuerySet set;
    veskQuerySetInitZStr(&set, client, id, Z_STR(args[0]));
    if (veskTryCache(return_value, queryFn, id, &set)) return;
  }
  if (EG(exception)) RETURN_FALSE;
  veskCall call;
  if (!veskCallBegin(&call, return_value, client, id, cacheCb)) return;
  if (id == VESK_CMD_TYPE) call.request->replyCb = veskStatusTextCb;
  int rc = 0;
  uint32_t i = 0;
  bool inOptional = false;
  for (const char *p = pattern; *p && rc == 0; p++) {
    if (*p == '|') {
      inOptional = true;
      continue;
    }
    if (i >= argc) break;
    zval *a = &args[i];
    if (inOptional && Z_TYPE_P(a) == IS_NULL) { /* an optional argument given as null is left out */
      i++;
      continue;
    }
    uint32_t n = i + 1;
    zend_long l;
    HashTable *ht;
    switch (*p) {
      case 'k':
        rc = wantString(a, n) ? keyOf(call.request, client, a) : -1;
        break;
      case 'p':
        rc = wantString(a, n) ? keyOf(call.request, client, a) : -1;
        break;
      case 's':
        rc = wantString(a, n) ? plain(call.request, a) : -1;
        break;
      case 'v': rc = packed(call.request, client, a); break;
      case 'l':
        rc = wantLong(a, n, &l) ? number(call.request, (int64_t)l) : -1;
        /* bitcount(k, start): the server wants both ends, so the end is the last byte. */
        if (rc == 0 && id == VESK_CMD_BITCOUNT && i == 1 && (argc < 3 || Z_TYPE(args[2]) == IS_NULL)) rc = number(call.request, -1);
        break;
      case 'B': rc = zend_is_true(a) ? word(call.request, "BIT") : 0; break;
      case 'K': rc = catKeys(call.request, client, args + i, argc - i); i = argc; continue;
      case 'V':
      case 'S':
        for (; i < argc && rc == 0; i++) rc = *p == 'V' ? packed(call.request, client, &args[i]) : plain(call.request, &args[i]);
        continue;
      case 'A':
      case 'W':
      case 'P':
        ht = wantArray(a, n);
        rc = !ht ? -1 : catArray(call.request, client, ht, *p == 'A' ? Each::Keys : *p == 'W' ? Each::Values : Each::Plain);
        break;
    }
    i++;
  }
  veskCallFinish(&call, return_value, rc);
}

/* ---- SCAN and its kin --------------------------------------------------------------------- */

void veskScanCommand(VESK_BUILDER_PARAMS) {
  (void)queryFn;
  zend_string *key = nullptr, *pattern = nullptr, *type = nullptr;
  zval *iterator;
  zend_long count = 0;
  if (id == VESK_CMD_SCAN) {
    ZEND_PARSE_PARAMETERS_START(1, 4)
      Z_PARAM_ZVAL(iterator)
      Z_PARAM_OPTIONAL
      Z_PARAM_STR_OR_NULL(pattern)
      Z_PARAM_LONG(count)
      Z_PARAM_STR_OR_NULL(type)
    ZEND_PARSE_PARAMETERS_END();
  } else {
    ZEND_PARSE_PARAMETERS_START(2, 4)
      Z_PARAM_STR(key)
      Z_PARAM_ZVAL(iterator)
      Z_PARAM_OPTIONAL
      Z_PARAM_STR_OR_NULL(pattern)
      Z_PARAM_LONG(count)
    ZEND_PARSE_PARAMETERS_END();
  }
  zval *it = iterator;
  ZVAL_DEREF(it);
  /* A cursor back at 0 ends the iteration; null starts one. */
  zend_string *cursor;
  if (Z_TYPE_P(it) == IS_NULL) {
    cursor = zend_string_init("0", 1, 0);
  } else {
    cursor = zval_get_string(it);
    if (zend_string_equals_literal(cursor, "0")) {
      zend_string_release(cursor);
      RETURN_FALSE;
    }
  }
  zend_string *match = pattern ? zend_string_copy(pattern) : nullptr;
  zend_string *prefix = client->options.prefix;
  if (id == VESK_CMD_SCAN && (client->scanFlags & VESK_SCAN_PREFIX) && prefix && ZSTR_LEN(prefix)) {
    zend_string *p = match ? match : zend_string_init("*", 1, 0);
    match = zend_string_concat2(ZSTR_VAL(prefix), ZSTR_LEN(prefix), ZSTR_VAL(p), ZSTR_LEN(p));
    zend_string_release(p);
  }
  zval reply;
  ZVAL_UNDEF(&reply);
  bool ok = false;
  for (;;) {
    veskCall call;
    if (!veskCallBegin(&call, return_value, client, id, cacheCb)) break;
    int rc = key ? veskFormatCommand(call.request, client, "K", key) : 0;
    if (rc == 0) rc = veskFormatCommand(call.request, client, "S", cursor);
    if (rc == 0 && match) rc = veskFormatCommand(call.request, client, "sS", "MATCH", (size_t)5, match);
    if (rc == 0 && count > 0) rc = veskFormatCommand(call.request, client, "sl", "COUNT", (size_t)5, (int64_t)count);
    if (rc == 0 && type) rc = veskFormatCommand(call.request, client, "sS", "TYPE", (size_t)4, type);
    zval_ptr_dtor(&reply);
    ZVAL_UNDEF(&reply);
    if (!sendAndWait(&call, &reply, client, rc)) break;
    zval *next = Z_TYPE(reply) == IS_ARRAY ? zend_hash_index_find(Z_ARRVAL(reply), 0) : nullptr;
    zval *items = Z_TYPE(reply) == IS_ARRAY ? zend_hash_index_find(Z_ARRVAL(reply), 1) : nullptr;
    if (!next || Z_TYPE_P(next) != IS_STRING || !items || Z_TYPE_P(items) != IS_ARRAY) break;
    zend_string_release(cursor);
    cursor = zend_string_copy(Z_STR_P(next));
    ok = true;
    bool done = zend_string_equals_literal(cursor, "0");
    if (!(client->scanFlags & VESK_SCAN_RETRY) || done || zend_hash_num_elements(Z_ARRVAL_P(items)) > 0) break;
  }
  if (match) zend_string_release(match);
  if (!ok) {
    zend_string_release(cursor);
    zval_ptr_dtor(&reply);
    if (!EG(exception)) RETVAL_FALSE;
    return;
  }
  /* The iterator takes the new cursor: an integer when it fits one, else its text. */
  zend_long asLong;
  double ignored;
  if (is_numeric_string(ZSTR_VAL(cursor), ZSTR_LEN(cursor), &asLong, &ignored, false) == IS_LONG) {
    ZEND_TRY_ASSIGN_REF_LONG(iterator, asLong);
  } else {
    ZEND_TRY_ASSIGN_REF_STR(iterator, zend_string_copy(cursor));
  }
  zend_string_release(cursor);
  zval *items = zend_hash_index_find(Z_ARRVAL(reply), 1);
  HashTable *ht = Z_ARRVAL_P(items);
  if (id == VESK_CMD_SCAN) {
    RETVAL_COPY(items);
  } else if (id == VESK_CMD_SSCAN) {
    array_init_size(return_value, zend_hash_num_elements(ht));
    zval *e;
    ZEND_HASH_FOREACH_VAL(ht, e) {
      zval v;
      ZVAL_COPY(&v, e);
      decodeInPlace(client, &v);
      add_next_index_zval(return_value, &v);
    } ZEND_HASH_FOREACH_END();
  } else {
    /* field => value (HSCAN) or member => score (ZSCAN), from the flat name, value list. */
    array_init(return_value);
    zval *name = nullptr, *e;
    ZEND_HASH_FOREACH_VAL(ht, e) {
      if (!name) {
        name = e;
        continue;
      }
      zval member, v;
      ZVAL_COPY(&member, name);
      if (id == VESK_CMD_ZSCAN) {
        decodeInPlace(client, &member);
        ZVAL_DOUBLE(&v, Z_TYPE_P(e) == IS_DOUBLE ? Z_DVAL_P(e) : zval_get_double(e));
      } else {
        ZVAL_COPY(&v, e);
        decodeInPlace(client, &v);
      }
      zend_string *k = zval_get_string(&member);
      zend_symtable_update(Z_ARRVAL_P(return_value), k, &v);
      zend_string_release(k);
      zval_ptr_dtor(&member);
      name = nullptr;
    } ZEND_HASH_FOREACH_END();
  }
  zval_ptr_dtor(&reply);
}

/* ---- options arrays ----------------------------------------------------------------------- */

/* GETEX key [options]; COPY src dst [options]; RESTORE key ttl value [options]; LPOS key element
 * [options]; LCS key1 key2 [options]. */
void veskOptionsCommand(VESK_BUILDER_PARAMS) {
  (void)queryFn;
  zval *args = nullptr;
  uint32_t argc = 0;
  uint32_t fixed = id == VESK_CMD_GETEX ? 1 : id == VESK_CMD_RESTORE ? 3 : 2;
  ZEND_PARSE_PARAMETERS_START(fixed, -1)
    Z_PARAM_VARIADIC('*', args, argc)
  ZEND_PARSE_PARAMETERS_END();
  if (!countAtMost(argc, fixed, fixed + 1)) return;
  zval *options = argc > fixed ? &args[fixed] : nullptr;
  if (options && Z_TYPE_P(options) != IS_NULL && !wantArray(options, fixed + 1)) RETURN_FALSE;
  veskCall call;
  if (!veskCallBegin(&call, return_value, client, id, cacheCb)) return;
  veskKeyRequest *r = call.request;
  zend_long ttl;
  int rc = wantString(&args[0], 1) ? keyOf(r, client, &args[0]) : -1;
  switch (id) {
    case VESK_CMD_COPY:
    case VESK_CMD_LCS:
      if (rc == 0) rc = wantString(&args[1], 2) ? keyOf(r, client, &args[1]) : -1;
      break;
    case VESK_CMD_RESTORE:
      /* The value is DUMP's payload: bytes as given, never serialized. */
      if (rc == 0) rc = wantLong(&args[1], 2, &ttl) ? number(r, (int64_t)ttl) : -1;
      if (rc == 0) rc = wantString(&args[2], 3) ? plain(r, &args[2]) : -1;
      break;
    case VESK_CMD_LPOS: if (rc == 0) rc = packed(r, client, &args[1]); break;
  }
  if (rc == 0) rc = catOptions(r, client, options);
  veskCallFinish(&call, return_value, rc);
}

/* HRANDFIELD / ZRANDMEMBER key [['count' => n, 'withvalues' | 'withscores' => bool]]. The
 * context says whether pairs were asked for. */
void veskRandomFieldCommand(VESK_BUILDER_PARAMS) {
  (void)queryFn;
  zend_string *key;
  zval *options = nullptr;
  ZEND_PARSE_PARAMETERS_START(1, 2)
    Z_PARAM_STR(key)
    Z_PARAM_OPTIONAL
    Z_PARAM_ARRAY_OR_NULL(options)
  ZEND_PARSE_PARAMETERS_END();
  zval *count = option(options, "count");
  zval *with = option(options, id == VESK_CMD_HRANDFIELD ? "withvalues" : "withscores");
  /* The server takes WITHVALUES only after a count: asked for alone, it is one pair. */
  bool pairs = with && zend_is_true(with);
  veskCall call;
  if (!veskCallBegin(&call, return_value, client, id, cacheCb)) return;
  ZVAL_BOOL(&call.pending->context, pairs);
  int rc = veskFormatCommand(call.request, client, "K", key);
  if (rc == 0 && (count || pairs)) rc = number(call.request, count ? (int64_t)zval_get_long(count) : 1);
  if (rc == 0 && pairs) rc = word(call.request, id == VESK_CMD_HRANDFIELD ? "WITHVALUES" : "WITHSCORES");
  veskCallFinish(&call, return_value, rc);
}

void veskZrangestoreCommand(VESK_BUILDER_PARAMS) {
  (void)queryFn;
  zend_string *dst, *src;
  zval *start, *end, *options = nullptr;
  ZEND_PARSE_PARAMETERS_START(4, 5)
    Z_PARAM_STR(dst)
    Z_PARAM_STR(src)
    Z_PARAM_ZVAL(start)
    Z_PARAM_ZVAL(end)
    Z_PARAM_OPTIONAL
    Z_PARAM_ZVAL_OR_NULL(options)
  ZEND_PARSE_PARAMETERS_END();
  veskZrangeOptions o;
  veskFillZrangeOptions(&o, VESK_CMD_ZRANGE, options);
  veskCall call;
  if (!veskCallBegin(&call, return_value, client, id, cacheCb)) return;
  int rc = veskFormatCommand(call.request, client, "KKzz", dst, src, start, end);
  if (rc == 0 && o.by) rc = word(call.request, o.by == VESK_ZRANGE_BYSCORE ? "BYSCORE" : "BYLEX");
  if (rc == 0 && o.rev) rc = word(call.request, "REV");
  if (rc == 0 && o.limit) rc = veskFormatCommand(call.request, client, "sll", "LIMIT", (size_t)5, o.offset, o.count);
  veskCallFinish(&call, return_value, rc);
}

/* ---- geo ---------------------------------------------------------------------------------- */

namespace {

/* FROMMEMBER member, or FROMLONLAT lng lat for a [lng, lat] array. */
int catPosition(veskKeyRequest *r, veskClient *client, zval *position) {
  ZVAL_DEREF(position);
  if (Z_TYPE_P(position) != IS_ARRAY) return veskFormatCommand(r, client, "sZ", "FROMMEMBER", (size_t)10, position);
  zval *lng = zend_hash_index_find(Z_ARRVAL_P(position), 0), *lat = zend_hash_index_find(Z_ARRVAL_P(position), 1);
  if (!lng || !lat) {
    php_error_docref(nullptr, E_WARNING, "Position must be a member or an array of longitude and latitude");
    return -1;
  }
  return veskFormatCommand(r, client, "szz", "FROMLONLAT", (size_t)10, lng, lat);
}

/* BYRADIUS radius unit, or BYBOX width height unit for a [width, height] array. */
int catShape(veskKeyRequest *r, zval *shape, zend_string *unit) {
  ZVAL_DEREF(shape);
  if (Z_TYPE_P(shape) != IS_ARRAY) return veskFormatCommand(r, nullptr, "szS", "BYRADIUS", (size_t)8, shape, unit);
  zval *w = zend_hash_index_find(Z_ARRVAL_P(shape), 0), *h = zend_hash_index_find(Z_ARRVAL_P(shape), 1);
  if (!w || !h) {
    php_error_docref(nullptr, E_WARNING, "Shape must be a radius or an array of width and height");
    return -1;
  }
  return veskFormatCommand(r, nullptr, "szzS", "BYBOX", (size_t)5, w, h, unit);
}

const char *const kStoreNames[] = {"STORE", "STOREDIST", nullptr};

}  // namespace

const char *veskGeoSendAs;

void veskGeoCommand(VESK_BUILDER_PARAMS) {
  (void)queryFn;
  const char *sendAs = veskGeoSendAs;
  veskGeoSendAs = nullptr;
  zval *args = nullptr;
  uint32_t argc = 0;
  uint32_t min = id == VESK_CMD_GEOADD ? 4 : id == VESK_CMD_GEOSEARCHSTORE ? 5 : id == VESK_CMD_GEORADIUS ? 5 : 4;
  ZEND_PARSE_PARAMETERS_START(min, -1)
    Z_PARAM_VARIADIC('*', args, argc)
  ZEND_PARSE_PARAMETERS_END();
  if (id != VESK_CMD_GEOADD && !countAtMost(argc, min, min + 1)) return;
  if (!wantString(&args[0], 1)) RETURN_FALSE;
  veskCall call;
  if (sendAs ? !veskCallBeginRaw(&call, return_value, client, sendAs, strlen(sendAs))
             : !veskCallBegin(&call, return_value, client, id, cacheCb))
    return;
  veskKeyRequest *r = call.request;
  int rc = keyOf(r, client, &args[0]);
  zval *options = argc > min ? &args[min] : nullptr;
  switch (id) {
    case VESK_CMD_GEOADD: {
      /* Triples of longitude, latitude and member; a trailing array holds NX, XX, CH. */
      uint32_t n = argc - 1;
      zval *last = &args[argc - 1];
      bool trailing = Z_TYPE_P(last) == IS_ARRAY;
      if (trailing) n--;
      if (n % 3) {
        php_error_docref(nullptr, E_WARNING, "Arguments must be triples of longitude, latitude and member");
        rc = -1;
        break;
      }
      if (rc == 0 && trailing) rc = catOptions(r, client, last);
      for (uint32_t i = 1; i + 2 <= n && rc == 0; i += 3)
        rc = veskFormatCommand(r, client, "zzZ", &args[i], &args[i + 1], &args[i + 2]);
      options = nullptr;
      break;
    }
    case VESK_CMD_GEOSEARCH: {
      zend_string *unit = wantString(&args[3], 4) ? Z_STR(args[3]) : nullptr;
      if (!unit) rc = -1;
      if (rc == 0) rc = catPosition(r, client, &args[1]);
      if (rc == 0) rc = catShape(r, &args[2], unit);
      break;
    }
    case VESK_CMD_GEOSEARCHSTORE: {
      zend_string *unit = wantString(&args[4], 5) ? Z_STR(args[4]) : nullptr;
      if (!unit || !wantString(&args[1], 2)) rc = -1;
      if (rc == 0) rc = keyOf(r, client, &args[1]);
      if (rc == 0) rc = catPosition(r, client, &args[2]);
      if (rc == 0) rc = catShape(r, &args[3], unit);
      break;
    }
    case VESK_CMD_GEORADIUS:
      if (rc == 0) rc = veskFormatCommand(r, client, "zzzz", &args[1], &args[2], &args[3], &args[4]);
      break;
    case VESK_CMD_GEORADIUSBYMEMBER:
      if (rc == 0) rc = veskFormatCommand(r, client, "Zzz", &args[1], &args[2], &args[3]);
      break;
  }
  if (rc == 0 && options) rc = catOptions(r, client, options, kStoreNames);
  veskCallFinish(&call, return_value, rc);
}

/* ---- the rest ----------------------------------------------------------------------------- */

/* LMPOP keys LEFT|RIGHT [count]; ZMPOP keys MIN|MAX [count]. */
void veskMpopCommand(VESK_BUILDER_PARAMS) {
  (void)queryFn;
  HashTable *keys;
  zend_string *from;
  zend_long count = 0;
  ZEND_PARSE_PARAMETERS_START(2, 3)
    Z_PARAM_ARRAY_HT(keys)
    Z_PARAM_STR(from)
    Z_PARAM_OPTIONAL
    Z_PARAM_LONG(count)
  ZEND_PARSE_PARAMETERS_END();
  if (zend_hash_num_elements(keys) == 0) RETURN_FALSE;
  veskCall call;
  if (!veskCallBegin(&call, return_value, client, id, cacheCb)) return;
  int rc = catArray(call.request, client, keys, Each::CountedKeys);
  if (rc == 0) rc = veskFormatCommand(call.request, client, "S", from);
  if (rc == 0 && count > 0) rc = veskFormatCommand(call.request, client, "sl", "COUNT", (size_t)5, (int64_t)count);
  veskCallFinish(&call, return_value, rc);
}

/* SORT key [options]: by, limit => [offset, count], get => pattern or patterns, sort => asc or
 * desc, alpha => bool, store => key (SORT only). Patterns are sent as given. */
void veskSortCommand(VESK_BUILDER_PARAMS) {
  (void)queryFn;
  zend_string *key;
  zval *options = nullptr;
  ZEND_PARSE_PARAMETERS_START(1, 2)
    Z_PARAM_STR(key)
    Z_PARAM_OPTIONAL
    Z_PARAM_ARRAY_OR_NULL(options)
  ZEND_PARSE_PARAMETERS_END();
  veskCall call;
  if (!veskCallBegin(&call, return_value, client, id, cacheCb)) return;
  veskKeyRequest *r = call.request;
  int rc = veskFormatCommand(r, client, "K", key);
  zval *v;
  if (rc == 0 && (v = option(options, "by"))) rc = veskFormatCommand(r, client, "sz", "BY", (size_t)2, v);
  if (rc == 0 && (v = option(options, "limit"))) {
    zval *o = Z_TYPE_P(v) == IS_ARRAY ? zend_hash_index_find(Z_ARRVAL_P(v), 0) : nullptr;
    zval *c = Z_TYPE_P(v) == IS_ARRAY ? zend_hash_index_find(Z_ARRVAL_P(v), 1) : nullptr;
    if (o && c) rc = veskFormatCommand(r, client, "sll", "LIMIT", (size_t)5, (int64_t)zval_get_long(o), (int64_t)zval_get_long(c));
    else php_error_docref(nullptr, E_WARNING, "LIMIT array must be an array with two elements");
  }
  if (rc == 0 && (v = option(options, "get"))) {
    if (Z_TYPE_P(v) == IS_ARRAY) {
      zval *g;
      ZEND_HASH_FOREACH_VAL(Z_ARRVAL_P(v), g) {
        if (rc == 0) rc = veskFormatCommand(r, client, "sz", "GET", (size_t)3, g);
      } ZEND_HASH_FOREACH_END();
    } else {
      rc = veskFormatCommand(r, client, "sz", "GET", (size_t)3, v);
    }
  }
  if (rc == 0 && (v = option(options, "sort"))) {
    if (isWord(v, "asc") || isWord(v, "desc")) rc = upperWord(r, Z_STRVAL_P(v), Z_STRLEN_P(v));
  }
  if (rc == 0 && (v = option(options, "alpha")) && zend_is_true(v)) rc = word(r, "ALPHA");
  if (rc == 0 && id == VESK_CMD_SORT && (v = option(options, "store")))
    rc = veskFormatCommand(r, client, "s", "STORE", (size_t)5) == 0 ? keyOf(r, client, v) : -1;
  veskCallFinish(&call, return_value, rc);
}

/* SINTERCARD keys [limit]: the keys counted first, LIMIT when the limit is not negative. */
void veskSintercardCommand(VESK_BUILDER_PARAMS) {
  (void)queryFn;
  HashTable *keys;
  zend_long limit = -1;
  ZEND_PARSE_PARAMETERS_START(1, 2)
    Z_PARAM_ARRAY_HT(keys)
    Z_PARAM_OPTIONAL
    Z_PARAM_LONG(limit)
  ZEND_PARSE_PARAMETERS_END();
  if (zend_hash_num_elements(keys) == 0) RETURN_FALSE;
  veskCall call;
  if (!veskCallBegin(&call, return_value, client, id, cacheCb)) return;
  int rc = catArray(call.request, client, keys, Each::CountedKeys);
  if (rc == 0 && limit >= 0) rc = veskFormatCommand(call.request, client, "sl", "LIMIT", (size_t)5, (int64_t)limit);
  veskCallFinish(&call, return_value, rc);
}

void veskInfoCommand(VESK_BUILDER_PARAMS) {
  (void)queryFn;
  zval *args = nullptr;
  uint32_t argc = 0;
  ZEND_PARSE_PARAMETERS_START(0, -1)
    Z_PARAM_VARIADIC('*', args, argc)
  ZEND_PARSE_PARAMETERS_END();
  veskCall call;
  if (!veskCallBegin(&call, return_value, client, id, cacheCb)) return;
  int rc = 0;
  for (uint32_t i = 0; i < argc && rc == 0; i++) {
    if (Z_TYPE(args[i]) == IS_NULL) continue;
    rc = wantString(&args[i], i + 1) ? plain(call.request, &args[i]) : -1;
  }
  veskCallFinish(&call, return_value, rc);
}

/* ---- streams ------------------------------------------------------------------------------ */

namespace {

/* Blocking reads need a connection of their own: they run on the dedicated connection, which
 * may block for `block` ms; inside a pipeline nobody may wait, and inside a transaction the
 * server does not block. */
bool refuseBlock(veskClient *client, zend_long block, const char *name) {
  if (block < 0) return false;
  if (!client->batch) {
    client->routeBlockMs = block;
    return false;
  }
  if (!veskBatchIsPipeline(client)) return false;
  if (client->lastError) zend_string_release(client->lastError);
  client->lastError = zend_strpprintf(0, "%s with BLOCK cannot wait inside a pipeline", name);
  php_error_docref(nullptr, E_WARNING, "%s", ZSTR_VAL(client->lastError));
  return true;
}

/* STREAMS k1 k2 ... id1 id2 ... from a key => id array. */
int catStreams(veskKeyRequest *r, veskClient *client, HashTable *streams) {
  if (word(r, "STREAMS") != 0) return -1;
  zend_string *k;
  zend_ulong idx;
  zval *v;
  ZEND_HASH_FOREACH_KEY(streams, idx, k) {
    int rc = k ? veskFormatCommand(r, client, "K", k) : veskFormatCommand(r, client, "L", (int64_t)idx);
    if (rc != 0) return -1;
  } ZEND_HASH_FOREACH_END();
  ZEND_HASH_FOREACH_VAL(streams, v) {
    if (plain(r, v) != 0) return -1;
  } ZEND_HASH_FOREACH_END();
  return 0;
}

}  // namespace

void veskStreamCommand(VESK_BUILDER_PARAMS) {
  (void)queryFn;
  zval *args = nullptr;
  uint32_t argc = 0;
  ZEND_PARSE_PARAMETERS_START(1, -1)
    Z_PARAM_VARIADIC('*', args, argc)
  ZEND_PARSE_PARAMETERS_END();
  auto arg = [&](uint32_t i) -> zval * { return i < argc ? &args[i] : nullptr; };
  auto longArg = [&](uint32_t i, zend_long dflt) -> zend_long { return i < argc ? zval_get_long(&args[i]) : dflt; };
  auto need = [&](uint32_t n) {
    if (argc >= n) return true;
    zend_wrong_parameters_count_error(n, (uint32_t)-1);
    return false;
  };
  HashTable *ht = nullptr;
  /* Checks that can refuse the call come before a request is taken. */
  switch (id) {
    case VESK_CMD_XREAD:
      if (!need(1) || !(ht = wantArray(arg(0), 1))) return;
      if (refuseBlock(client, longArg(2, -1), "XREAD")) RETURN_FALSE;
      break;
    case VESK_CMD_XREADGROUP:
      if (!need(3) || !(ht = wantArray(arg(2), 3))) return;
      if (refuseBlock(client, longArg(4, -1), "XREADGROUP")) RETURN_FALSE;
      break;
    case VESK_CMD_XADD:
      if (!need(3) || !(ht = wantArray(arg(2), 3))) return;
      break;
    case VESK_CMD_XRANGE: case VESK_CMD_XREVRANGE: if (!need(3)) return; break;
    case VESK_CMD_XTRIM: if (!need(2)) return; break;
    case VESK_CMD_XGROUP: case VESK_CMD_XINFO: if (!need(1)) return; break;
    case VESK_CMD_XPENDING: if (!need(2)) return; break;
    case VESK_CMD_XCLAIM:
      if (!need(5) || !(ht = wantArray(arg(4), 5))) return;
      break;
    case VESK_CMD_XAUTOCLAIM: if (!need(5)) return; break;
  }
  veskCall call;
  if (!veskCallBegin(&call, return_value, client, id, cacheCb)) return;
  ZVAL_LONG(&call.pending->context, (zend_long)id); /* the converter shapes by command */
  veskKeyRequest *r = call.request;
  int rc = 0;
  switch (id) {
    case VESK_CMD_XADD: {
      /* key [NOMKSTREAM] [MAXLEN [~] n] id field value ...: values through the serializer. */
      rc = keyOf(r, client, arg(0));
      if (rc == 0 && argc > 5 && zend_is_true(arg(5))) rc = word(r, "NOMKSTREAM");
      zend_long maxlen = longArg(3, 0);
      if (rc == 0 && maxlen > 0) {
        rc = word(r, "MAXLEN");
        if (rc == 0 && argc > 4 && zend_is_true(arg(4))) rc = word(r, "~");
        if (rc == 0) rc = number(r, (int64_t)maxlen);
      }
      if (rc == 0) rc = plain(r, arg(1));
      zend_string *k;
      zend_ulong idx;
      zval *v;
      ZEND_HASH_FOREACH_KEY_VAL(ht, idx, k, v) {
        if (rc != 0) break;
        rc = k ? veskFormatCommand(r, client, "SZ", k, v) : veskFormatCommand(r, client, "lZ", (int64_t)idx, v);
      } ZEND_HASH_FOREACH_END();
      break;
    }
    case VESK_CMD_XRANGE:
    case VESK_CMD_XREVRANGE:
      rc = keyOf(r, client, arg(0));
      if (rc == 0) rc = veskFormatCommand(r, client, "zz", arg(1), arg(2));
      if (rc == 0 && longArg(3, -1) > 0) rc = veskFormatCommand(r, client, "sl", "COUNT", (size_t)5, (int64_t)longArg(3, -1));
      break;
    case VESK_CMD_XTRIM:
      /* key MAXLEN|MINID [~] threshold [LIMIT n] */
      rc = keyOf(r, client, arg(0));
      if (rc == 0) rc = word(r, argc > 3 && zend_is_true(arg(3)) ? "MINID" : "MAXLEN");
      /* The server takes LIMIT only with approximate trimming, so a limit makes it approximate. */
      if (rc == 0 && ((argc > 2 && zend_is_true(arg(2))) || longArg(4, -1) >= 0)) rc = word(r, "~");
      if (rc == 0) rc = plain(r, arg(1));
      if (rc == 0 && longArg(4, -1) >= 0) rc = veskFormatCommand(r, client, "sl", "LIMIT", (size_t)5, (int64_t)longArg(4, -1));
      break;
    case VESK_CMD_XGROUP: {
      /* CREATE key group id [MKSTREAM] [ENTRIESREAD n]; SETID key group id [ENTRIESREAD n];
       * CREATECONSUMER and DELCONSUMER key group consumer; DESTROY key group; HELP. Arguments an
       * operation does not take are left out. */
      bool create = isWord(arg(0), "CREATE"), setid = isWord(arg(0), "SETID");
      uint32_t words = isWord(arg(0), "HELP") ? 1 : isWord(arg(0), "DESTROY") ? 3 : 4;
      rc = plain(r, arg(0));
      if (rc == 0 && words > 1 && arg(1) && Z_TYPE_P(arg(1)) != IS_NULL) rc = keyOf(r, client, arg(1));
      for (uint32_t i = 2; i < words && rc == 0; i++)
        if (arg(i) && Z_TYPE_P(arg(i)) != IS_NULL) rc = plain(r, arg(i));
      if (rc == 0 && create && argc > 4 && zend_is_true(arg(4))) rc = word(r, "MKSTREAM");
      if (rc == 0 && (create || setid) && argc > 5 && longArg(5, -2) >= 0)
        rc = veskFormatCommand(r, client, "sl", "ENTRIESREAD", (size_t)11, (int64_t)longArg(5, -2));
      break;
    }
    case VESK_CMD_XREAD:
      if (longArg(1, -1) > 0) rc = veskFormatCommand(r, client, "sl", "COUNT", (size_t)5, (int64_t)longArg(1, -1));
      if (rc == 0 && longArg(2, -1) >= 0) rc = veskFormatCommand(r, client, "sl", "BLOCK", (size_t)5, (int64_t)longArg(2, -1));
      if (rc == 0) rc = catStreams(r, client, ht);
      break;
    case VESK_CMD_XREADGROUP:
      rc = veskFormatCommand(r, client, "szz", "GROUP", (size_t)5, arg(0), arg(1));
      if (rc == 0 && longArg(3, -1) > 0) rc = veskFormatCommand(r, client, "sl", "COUNT", (size_t)5, (int64_t)longArg(3, -1));
      if (rc == 0 && longArg(4, -1) >= 0) rc = veskFormatCommand(r, client, "sl", "BLOCK", (size_t)5, (int64_t)longArg(4, -1));
      if (rc == 0) rc = catStreams(r, client, ht);
      break;
    case VESK_CMD_XPENDING:
      /* key group [start end count [consumer]] */
      rc = keyOf(r, client, arg(0));
      if (rc == 0) rc = plain(r, arg(1));
      if (rc == 0 && argc >= 5 && Z_TYPE_P(arg(2)) != IS_NULL) {
        rc = veskFormatCommand(r, client, "zzl", arg(2), arg(3), (int64_t)longArg(4, -1));
        if (rc == 0 && arg(5) && Z_TYPE_P(arg(5)) != IS_NULL) rc = plain(r, arg(5));
      }
      break;
    case VESK_CMD_XCLAIM:
      /* key group consumer min-idle id... [options] */
      rc = keyOf(r, client, arg(0));
      if (rc == 0) rc = veskFormatCommand(r, client, "zzl", arg(1), arg(2), (int64_t)longArg(3, 0));
      if (rc == 0) rc = catArray(r, client, ht, Each::Plain);
      if (rc == 0) rc = catOptions(r, client, arg(5));
      break;
    case VESK_CMD_XAUTOCLAIM:
      /* key group consumer min-idle start [COUNT n] [JUSTID] */
      rc = keyOf(r, client, arg(0));
      if (rc == 0) rc = veskFormatCommand(r, client, "zzlz", arg(1), arg(2), (int64_t)longArg(3, 0), arg(4));
      if (rc == 0 && longArg(5, -1) > 0) rc = veskFormatCommand(r, client, "sl", "COUNT", (size_t)5, (int64_t)longArg(5, -1));
      if (rc == 0 && argc > 6 && zend_is_true(arg(6))) rc = word(r, "JUSTID");
      break;
    case VESK_CMD_XINFO:
      /* STREAM key [FULL [COUNT n]] | GROUPS key | CONSUMERS key group */
      rc = plain(r, arg(0));
      if (rc == 0 && arg(1) && Z_TYPE_P(arg(1)) != IS_NULL) rc = keyOf(r, client, arg(1));
      if (rc == 0 && arg(2) && Z_TYPE_P(arg(2)) != IS_NULL) rc = plain(r, arg(2));
      if (rc == 0 && longArg(3, -1) >= 0) rc = veskFormatCommand(r, client, "sl", "COUNT", (size_t)5, (int64_t)longArg(3, -1));
      break;
  }
  veskCallFinish(&call, return_value, rc);
}

/* ---- server ------------------------------------------------------------------------------- */

namespace {

/* CLIENT subcommands that only read: the link is shared, so nothing may change what another
 * caller's connection is or does (its name, tracking, reply mode, or other clients). */
bool clientReadOnly(zval *op) {
  for (const char *w : {"LIST", "INFO", "GETNAME", "ID", "GETREDIR", "TRACKINGINFO", "HELP"})
    if (isWord(op, w)) return true;
  return false;
}

}  // namespace

/* SCRIPT op args...; CONFIG op [name or name => value array] [value]; CLIENT op args... */
void veskServerCommand(VESK_BUILDER_PARAMS) {
  (void)queryFn;
  zval *args = nullptr;
  uint32_t argc = 0;
  ZEND_PARSE_PARAMETERS_START(1, -1)
    Z_PARAM_VARIADIC('*', args, argc)
  ZEND_PARSE_PARAMETERS_END();
  if (!wantString(&args[0], 1)) return;
  /* The name is the caller's: kept with the client and given to its dedicated connection, never
   * to the shared link, whose name is the link's own. */
  if (id == VESK_CMD_CLIENT && (isWord(&args[0], "SETNAME") || isWord(&args[0], "GETNAME"))) {
    if (client->batch) {
      veskSetLastError(client, "CLIENT SETNAME and GETNAME cannot be queued in a pipeline or transaction");
      php_error_docref(nullptr, E_WARNING, "%s", ZSTR_VAL(client->lastError));
      RETURN_FALSE;
    }
    if (isWord(&args[0], "GETNAME")) {
      if (client->name) RETURN_STR_COPY(client->name);
      RETURN_FALSE;
    }
    if (argc != 2) {
      zend_wrong_parameters_count_error(2, 2);
      return;
    }
    zend_string *name = zval_get_string(&args[1]);
    for (size_t i = 0; i < ZSTR_LEN(name); i++) {
      unsigned char ch = (unsigned char)ZSTR_VAL(name)[i];
      if (ch <= ' ' || ch > '~') {
        /* The server's own rule and text. */
        zend_string_release(name);
        if (client->lastError) zend_string_release(client->lastError);
        client->lastError = zend_string_init(ZEND_STRL("ERR Client names cannot contain spaces, newlines or special characters."), 0);
        RETURN_FALSE;
      }
    }
    if (client->name) zend_string_release(client->name);
    client->name = ZSTR_LEN(name) ? name : nullptr;
    if (!client->name) zend_string_release(name);
    if (!veskDedicatedSetName(client)) RETURN_FALSE;
    RETURN_TRUE;
  }
  if (id == VESK_CMD_CLIENT && !clientReadOnly(&args[0])) {
    if (client->lastError) zend_string_release(client->lastError);
    client->lastError = zend_strpprintf(0, "CLIENT %s would change the shared connection", Z_STRVAL(args[0]));
    php_error_docref(nullptr, E_WARNING, "%s", ZSTR_VAL(client->lastError));
    RETURN_FALSE;
  }
  veskCall call;
  if (!veskCallBegin(&call, return_value, client, id, cacheCb)) return;
  if (id == VESK_CMD_CLIENT) ZVAL_BOOL(&call.pending->context, isWord(&args[0], "LIST"));
  int rc = plain(call.request, &args[0]);
  for (uint32_t i = 1; i < argc && rc == 0; i++) {
    zval *a = &args[i];
    if (Z_TYPE_P(a) == IS_NULL) continue;
    if (Z_TYPE_P(a) == IS_ARRAY) {
      /* CONFIG SET [name => value, ...] and CONFIG GET [name, ...]. */
      zend_string *k;
      zend_ulong idx;
      zval *v;
      ZEND_HASH_FOREACH_KEY_VAL(Z_ARRVAL_P(a), idx, k, v) {
        (void)idx;
        if (rc == 0 && k) rc = veskFormatCommand(call.request, client, "S", k);
        if (rc == 0) rc = plain(call.request, v);
      } ZEND_HASH_FOREACH_END();
      continue;
    }
    rc = plain(call.request, a);
  }
  veskCallFinish(&call, return_value, rc);
}
