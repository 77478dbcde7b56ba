/* Reply converters of the added commands. Each first converts the reply without decoding any
 * text, then decodes exactly the parts that are stored values (list elements, hash values,
 * members, stream field values) and leaves names, keys, ids and cursors as the server sent them.
 * A rawCommand (raw set) decodes nothing. */
#include <strings.h>

#include "encoding.h"
#include "futures.h"
#include "keys.h"
#include "queries.h"
#include "surface.h"
#include "vesk_shared.h"

namespace {

// Replaces v in place, so the slot must belong to the caller alone; the array walkers below
// separate or copy before they call it. Non-strings such as nested arrays, integers and false pass
// through untouched, as does everything under raw.
void decode(veskClient *client, int raw, zval *v) {
  if (raw || Z_TYPE_P(v) != IS_STRING) return;
  zend_string *s = Z_STR_P(v);
  zval out;
  veskUnpack(&client->options, &out, ZSTR_VAL(s), ZSTR_LEN(s));
  // The old string is released only after veskUnpack has run, because the bytes being unpacked
  // live inside it.
  zend_string_release(s);
  ZVAL_COPY_VALUE(v, &out);
}

// Decodes one level: an element that is itself an array is left alone by decode.
void decodeAll(veskClient *client, int raw, zval *array) {
  if (Z_TYPE_P(array) != IS_ARRAY) return;
  // Elements are overwritten in place, so a shared array has to be duplicated first; otherwise
  // every other holder of it would see the decoded values.
  SEPARATE_ARRAY(array);
  zval *e;
  ZEND_HASH_FOREACH_VAL(Z_ARRVAL_P(array), e) { decode(client, raw, e); }
  ZEND_HASH_FOREACH_END();
}

/* [name, value, name, value, ...] or [[name, value], ...] to name => value, values decoded. */
void zipPairs(zval *out, veskClient *client, int raw, zval *list) {
  // out becomes an array before the type check, so callers can store or destroy it even when list
  // was not an array; they then get an empty one.
  array_init(out);
  if (Z_TYPE_P(list) != IS_ARRAY) return;
  // Carries a flat list's name over to the next turn. For ["a", "1", "b", "2"] the first turn
  // stores "a", the second pairs it with "1" and clears it. A last name without a value is
  // dropped.
  zval *name = nullptr, *e;
  ZEND_HASH_FOREACH_VAL(Z_ARRVAL_P(list), e) {
    zval *n = nullptr, *v = nullptr;
    if (Z_TYPE_P(e) == IS_ARRAY && zend_hash_num_elements(Z_ARRVAL_P(e)) == 2) {
      n = zend_hash_index_find(Z_ARRVAL_P(e), 0);
      v = zend_hash_index_find(Z_ARRVAL_P(e), 1);
    } else if (!name) {
      name = e;
      continue;
    } else {
      n = name;
      v = e;
      name = nullptr;
    }
    if (!n || !v) continue;
    zval copy;
    // The copy takes its own reference, so decode gives up that reference and the source list
    // keeps its text.
    ZVAL_COPY(&copy, v);
    decode(client, raw, &copy);
    zend_string *k = zval_get_string(n);
    // The symtable form turns a name like "12" into the integer key 12, as PHP arrays do. A
    // repeated name keeps its last value. The table takes over the reference held by copy, so copy
    // is not destroyed here.
    zend_symtable_update(Z_ARRVAL_P(out), k, &copy);
    zend_string_release(k);
  } ZEND_HASH_FOREACH_END();
}

/* Stream entries [[id, [field, value, ...]], ...] to id => [field => value]. */
void zipEntries(zval *out, veskClient *client, int raw, zval *entries) {
  array_init(out);
  if (Z_TYPE_P(entries) != IS_ARRAY) return;
  zval *e;
  ZEND_HASH_FOREACH_VAL(Z_ARRVAL_P(entries), e) {
    if (Z_TYPE_P(e) != IS_ARRAY) continue;
    zval *id = zend_hash_index_find(Z_ARRVAL_P(e), 0), *fields = zend_hash_index_find(Z_ARRVAL_P(e), 1);
    // An entry without a string id has nothing to be keyed by and is skipped, which also covers a
    // nil in place of an entry.
    if (!id || Z_TYPE_P(id) != IS_STRING) continue;
    zval pairs;
    if (fields && Z_TYPE_P(fields) == IS_ARRAY) zipPairs(&pairs, client, raw, fields);
    else ZVAL_FALSE(&pairs);
    zend_symtable_update(Z_ARRVAL_P(out), Z_STR_P(id), &pairs);
  } ZEND_HASH_FOREACH_END();
}

/* stream => entries, from a map (protocol 3) or [[stream, entries], ...]. */
void zipStreams(zval *out, veskClient *client, int raw, zval *streams) {
  // There is no type check on streams here: the caller must pass an array, as veskStreamReply does
  // after testing v.
  array_init(out);
  zend_string *k;
  zend_ulong idx;
  zval *v;
  // Keys 0, 1, 2... in order mean the pair form, where the stream name sits inside each element;
  // any other keys are the stream names themselves.
  bool list = zend_array_is_list(Z_ARRVAL_P(streams));
  ZEND_HASH_FOREACH_KEY_VAL(Z_ARRVAL_P(streams), idx, k, v) {
    zval entries;
    if (list && Z_TYPE_P(v) == IS_ARRAY) {
      zval *name = zend_hash_index_find(Z_ARRVAL_P(v), 0), *e = zend_hash_index_find(Z_ARRVAL_P(v), 1);
      if (!name || !e) continue;
      zipEntries(&entries, client, raw, e);
      zend_string *n = zval_get_string(name);
      zend_symtable_update(Z_ARRVAL_P(out), n, &entries);
      zend_string_release(n);
      continue;
    }
    zipEntries(&entries, client, raw, v);
    // In a map, a stream named "7" may already have become the integer key 7. k is then null and
    // the name is kept through idx.
    if (k) zend_symtable_update(Z_ARRVAL_P(out), k, &entries);
    else zend_hash_index_update(Z_ARRVAL_P(out), idx, &entries);
  } ZEND_HASH_FOREACH_END();
}

// The final 1 takes the place of the caller's raw flag, so text arrives undecoded whatever the
// caller asked for, and the converter that called this picks the parts to decode.
void rawOf(zval *out, veskClient *client, veskFutureMarker *m) { veskFuturesMarkerToZVal(out, m, &client->options, 1); }

}  // namespace

void veskRawReply(zval *return_value, veskClient *client, int, veskFutureMarker *m, zval *) { rawOf(return_value, client, m); }

/* TYPE's answer as the class constants. */
static zend_long veskTypeCode(const char *text, size_t length) {
  static const struct {
    const char *name;
    zend_long code;
  } kTypes[] = {{"string", 1}, {"set", 2}, {"list", 3}, {"zset", 4}, {"hash", 5}, {"stream", 6}};
  // Lengths are compared first, so a partial name cannot match and text needs no terminating zero.
  // Case is ignored.
  for (const auto &t : kTypes)
    if (strlen(t.name) == length && strncasecmp(t.name, text, length) == 0) return t.code;
  // The server answers "none" for a missing key, which is not in the table and so gives 0, as does
  // a type name the table lacks.
  return 0;
}

void veskTypeReply(zval *return_value, veskClient *client, int raw, veskFutureMarker *m, zval *) {
  // Errors and replies that are not text have no type name to look up, so they take the ordinary
  // conversion, as do raw calls.
  if (raw || m->error || (m->type != VESK_REPLY_STRING && m->type != VESK_REPLY_STATUS)) {
    rawOf(return_value, client, m);
    return;
  }
  RETURN_LONG(veskTypeCode(m->payload.str.bytes ? m->payload.str.bytes : "", m->payload.str.length));
}

/* HRANDFIELD: a field, fields, or field => value (values decoded). */
void veskRandomFieldReply(zval *return_value, veskClient *client, int raw, veskFutureMarker *m, zval *context) {
  bool pairs = context && Z_TYPE_P(context) == IS_TRUE;
  zval v;
  rawOf(&v, client, m);
  if (pairs && Z_TYPE(v) == IS_ARRAY) {
    zipPairs(return_value, client, raw, &v);
    zval_ptr_dtor(&v);
    return;
  }
  // Moves v without touching its reference count, so v must not be destroyed afterwards; the pairs
  // branch above destroys it because zipPairs made its own copies.
  ZVAL_COPY_VALUE(return_value, &v);
}

/* LMPOP: [key, [values]]; ZMPOP: [key, [member => score]]. Nil stays the nil rule's. */
void veskMpopReply(zval *return_value, veskClient *client, int raw, veskFutureMarker *m, zval *) {
  rawOf(return_value, client, m);
  if (Z_TYPE_P(return_value) != IS_ARRAY) return;
  zval *items = zend_hash_index_find(Z_ARRVAL_P(return_value), 1);
  if (!items || Z_TYPE_P(items) != IS_ARRAY) return;
  zval first;
  ZVAL_UNDEF(&first);
  // The first item decides the shape for the whole list: an array means [member, score] pairs,
  // anything else plain values. With no items e0 is null and the plain path runs over an empty
  // list.
  zval *e0 = zend_hash_index_find(Z_ARRVAL_P(items), 0);
  if (e0 && Z_TYPE_P(e0) == IS_ARRAY) {
    /* Scored pairs. */
    zval out;
    array_init(&out);
    zval *e;
    ZEND_HASH_FOREACH_VAL(Z_ARRVAL_P(items), e) {
      zval *mem = Z_TYPE_P(e) == IS_ARRAY ? zend_hash_index_find(Z_ARRVAL_P(e), 0) : nullptr;
      zval *score = Z_TYPE_P(e) == IS_ARRAY ? zend_hash_index_find(Z_ARRVAL_P(e), 1) : nullptr;
      if (!mem || !score) continue;
      zval member, s;
      ZVAL_COPY(&member, mem);
      decode(client, raw, &member);
      // Scores may arrive as text or as a double, depending on the protocol; both end up as a PHP
      // float, so "1.5" becomes 1.5.
      ZVAL_DOUBLE(&s, zval_get_double(score));
      // Decoding can yield something other than a string, such as an integer, so the member is
      // turned back into text to serve as an array key.
      zend_string *k = zval_get_string(&member);
      zend_symtable_update(Z_ARRVAL(out), k, &s);
      zend_string_release(k);
      zval_ptr_dtor(&member);
    } ZEND_HASH_FOREACH_END();
    // Storing out frees the old item list, and with it whatever items, e0 and mem point to; none
    // of them may be used after this line.
    zend_hash_index_update(Z_ARRVAL_P(return_value), 1, &out);
    return;
  }
  SEPARATE_ARRAY(return_value);
  // Looked up again because the separation may have replaced the array, leaving the earlier items
  // pointer inside the old copy.
  items = zend_hash_index_find(Z_ARRVAL_P(return_value), 1);
  decodeAll(client, raw, items);
}

/* By command: XRANGE, XREVRANGE, XCLAIM entries; XREAD, XREADGROUP streams; XAUTOCLAIM
 * [cursor, entries, deleted]; anything else (ids, counts, XINFO, XPENDING) undecoded. */
void veskStreamReply(zval *return_value, veskClient *client, int raw, veskFutureMarker *m, zval *context) {
  zval v;
  rawOf(&v, client, m);
  // Without an integer context the id becomes VESK_COMMAND_COUNT, which matches no case below, so
  // the reply is returned undecoded.
  uint32_t id = context && Z_TYPE_P(context) == IS_LONG ? (uint32_t)Z_LVAL_P(context) : VESK_COMMAND_COUNT;
  /* A read with nothing new is nil: phpredis gives an empty array. */
  if ((id == VESK_CMD_XREAD || id == VESK_CMD_XREADGROUP) && !m->error && m->type == VESK_REPLY_NIL) {
    zval_ptr_dtor(&v);
    RETURN_EMPTY_ARRAY();
  }
  if (Z_TYPE(v) != IS_ARRAY) {
    ZVAL_COPY_VALUE(return_value, &v);
    return;
  }
  switch (id) {
    case VESK_CMD_XRANGE:
    case VESK_CMD_XREVRANGE:
    case VESK_CMD_XCLAIM: {
      zval *e0 = zend_hash_index_find(Z_ARRVAL(v), 0);
      if (id == VESK_CMD_XCLAIM && e0 && Z_TYPE_P(e0) != IS_ARRAY) break; /* JUSTID: ids */
      zipEntries(return_value, client, raw, &v);
      zval_ptr_dtor(&v);
      return;
    }
    case VESK_CMD_XREAD:
    case VESK_CMD_XREADGROUP:
      zipStreams(return_value, client, raw, &v);
      zval_ptr_dtor(&v);
      return;
    case VESK_CMD_XAUTOCLAIM: {
      zval *entries = zend_hash_index_find(Z_ARRVAL(v), 1);
      zval *e0 = entries && Z_TYPE_P(entries) == IS_ARRAY ? zend_hash_index_find(Z_ARRVAL_P(entries), 0) : nullptr;
      // An empty entry list or a list of bare ids has no fields to zip, so the three-part reply
      // goes out unchanged.
      if (!e0 || Z_TYPE_P(e0) != IS_ARRAY) break;
      zval zipped;
      // zipped is complete before v is changed, since entries points into v and the update frees
      // it. ["0-0", [["1-0", ["f", "x"]]], []] becomes ["0-0", ["1-0" => ["f" => "x"]], []], with
      // x decoded.
      zipEntries(&zipped, client, raw, entries);
      SEPARATE_ARRAY(&v);
      zend_hash_index_update(Z_ARRVAL(v), 1, &zipped);
      break;
    }
  }
  ZVAL_COPY_VALUE(return_value, &v);
}

/* GEOSEARCH, GEORADIUS, GEORADIUSBYMEMBER: members decoded, the first element of each entry when
 * WITH* options made them arrays; counts (the store forms) as they came. */
void veskGeoReply(zval *return_value, veskClient *client, int raw, veskFutureMarker *m, zval *) {
  rawOf(return_value, client, m);
  if (Z_TYPE_P(return_value) != IS_ARRAY) return;
  SEPARATE_ARRAY(return_value);
  zval *e;
  ZEND_HASH_FOREACH_VAL(Z_ARRVAL_P(return_value), e) {
    if (Z_TYPE_P(e) == IS_ARRAY) {
      // Separating the outer array does not separate the entries in it, so each entry needs its
      // own separation before its member is overwritten. In ["Rome", "12.5"] the member is decoded
      // and the distance stays as it is.
      SEPARATE_ARRAY(e);
      zval *mem = zend_hash_index_find(Z_ARRVAL_P(e), 0);
      if (mem) decode(client, raw, mem);
    } else {
      decode(client, raw, e);
    }
  } ZEND_HASH_FOREACH_END();
}

/* CLIENT LIST as one array of name => value per connection; every other answer as it came. */
void veskClientReply(zval *return_value, veskClient *client, int, veskFutureMarker *m, zval *context) {
  rawOf(return_value, client, m);
  bool list = context && Z_TYPE_P(context) == IS_TRUE;
  // An error or any other non-text result is handed back as converted, since there are no lines to
  // split.
  if (!list || Z_TYPE_P(return_value) != IS_STRING) return;
  zend_string *text = Z_STR_P(return_value);
  zval out;
  array_init(&out);
  const char *p = ZSTR_VAL(text), *end = p + ZSTR_LEN(text);
  // One row per line, one field per space-separated word: "id=3 name= db=0" gives ["id" => "3",
  // "name" => "", "db" => "0"]. A last line without a newline ends at the end of the text.
  while (p < end) {
    const char *eol = (const char *)memchr(p, '\n', (size_t)(end - p));
    if (!eol) eol = end;
    zval row;
    array_init(&row);
    for (const char *f = p; f < eol;) {
      const char *sp = (const char *)memchr(f, ' ', (size_t)(eol - f));
      const char *fe = sp ? sp : eol;
      // Splits at the first equals sign, so a value may contain more of them. The search stops at
      // the word's end, and a word without one is skipped.
      const char *eq = (const char *)memchr(f, '=', (size_t)(fe - f));
      if (eq) add_assoc_stringl_ex(&row, f, (size_t)(eq - f), eq + 1, (size_t)(fe - eq - 1));
      // On a line's last word fe equals eol, so f moves past eol and the loop ends.
      f = fe + 1;
    }
    // A blank line yields no fields and therefore no row; the unused array has to be freed here,
    // as nothing else owns it.
    if (zend_hash_num_elements(Z_ARRVAL(row))) add_next_index_zval(&out, &row);
    else zval_ptr_dtor(&row);
    p = eol + 1;
  }
  // The text can go now because add_assoc_stringl_ex copied each value out of it.
  zval_ptr_dtor(return_value);
  ZVAL_COPY_VALUE(return_value, &out);
}

/* ---- TYPE from the cache ------------------------------------------------------------------ */

int veskTypeQueryFn(zval *out, uint32_t, veskQuerySet *set) {
  // Returns 1 with out set when the cache could answer, and 0 with out untouched when it could
  // not.
  if (set->keyCount < 1) return 0;
  zend_string *k = set->keys[0];
  zend_long code = -1;
  // The record is read only between veskEpochBegin and veskEpochEnd. The answer leaves in code, so
  // r is not needed once the epoch has ended.
  veskEpochBegin();
  veskKeyRecord *r = veskCacheGet(veskCache(), (uint64_t)set->client->link, ZSTR_VAL(k), ZSTR_LEN(k));
  /* Only a record that proves the key exists (or does not) tells its type. */
  int exists = r ? veskRecordExistence(r) : -1;
  // The codes must agree with veskTypeCode, so that a cached answer equals the server's: 0 for a
  // missing key, then 1 to 5. A record of any other type, or one that proves nothing, leaves -1.
  if (exists == 0) code = 0;
  else if (exists == 1 && (r->type == VESK_KEY_STRING || r->type == VESK_KEY_INTEGER)) code = 1;
  else if (exists == 1 && r->type == VESK_KEY_SET) code = 2;
  else if (exists == 1 && r->type == VESK_KEY_LIST) code = 3;
  else if (exists == 1 && r->type == VESK_KEY_ZSET) code = 4;
  else if (exists == 1 && r->type == VESK_KEY_HASH) code = 5;
  veskEpochEnd();
  if (code < 0) return 0;
  ZVAL_LONG(out, code);
  return 1;
}

/* ---- rawCommand in the shapes of the plain protocol ----------------------------------------- */

namespace {

void resp2Double(zval *out, double d, const char *text, size_t length) {
  // The server's own text wins when there is one, so no digits change. Otherwise 17 significant
  // digits are written, enough to read back the same double: 1.5 gives "1.5", but 0.1 gives
  // "0.10000000000000001".
  if (text && length) {
    ZVAL_STRINGL(out, text, length);
    return;
  }
  char buf[64];
  int n = snprintf(buf, sizeof buf, "%.17g", d);
  ZVAL_STRINGL(out, buf, n > 0 ? (size_t)n : 0);
}

// Recursive. mapAsPairs counts for the outermost reply alone, since the calls below pass false,
// while nilArrays applies at every depth.
void resp2Tree(zval *out, const veskReply *r, bool mapAsPairs, bool nilArrays) {
  switch (r->type) {
    case VESK_REPLY_STRING:
    case VESK_REPLY_VERB:
    case VESK_REPLY_BIGNUM:
    case VESK_REPLY_ERROR: ZVAL_STRINGL(out, r->str ? r->str : "", r->str ? r->len : 0); return;
    case VESK_REPLY_STATUS: ZVAL_TRUE(out); return;
    case VESK_REPLY_INTEGER:
    case VESK_REPLY_BOOL: ZVAL_LONG(out, (zend_long)r->integer); return;
    case VESK_REPLY_DOUBLE: resp2Double(out, r->dval, r->str, r->len); return;
    case VESK_REPLY_ARRAY:
    case VESK_REPLY_SET:
    case VESK_REPLY_MAP: {
      bool pairs = mapAsPairs && r->type == VESK_REPLY_MAP;
      // A map's elements count names and values separately, so 4 elements make 2 pairs, or a flat
      // list of 4 when pairs are not wanted.
      array_init_size(out, (uint32_t)(pairs ? r->elements / 2 : r->elements));
      for (size_t i = 0; i < r->elements; i++) {
        zval item;
        if (pairs && i + 1 < r->elements) {
          zval k, v;
          resp2Tree(&k, r->element[i], false, nilArrays);
          // The ++i consumes the value along with its name, so this call must stay after the one
          // for k.
          resp2Tree(&v, r->element[++i], false, nilArrays);
          array_init_size(&item, 2);
          add_next_index_zval(&item, &k);
          add_next_index_zval(&item, &v);
        } else {
          resp2Tree(&item, r->element[i], false, nilArrays);
        }
        add_next_index_zval(out, &item);
      }
      return;
    }
    case VESK_REPLY_NIL:
      if (nilArrays) array_init(out);
      else ZVAL_FALSE(out);
      return;
    default: ZVAL_FALSE(out); return;
  }
}

}  // namespace

// Client and raw flag go unused, since nothing is decoded. context carries VESK_RESP2_* bits as an
// integer; anything else counts as no bits.
void veskResp2Reply(zval *return_value, veskClient *, int, veskFutureMarker *m, zval *context) {
  zend_long shape = context && Z_TYPE_P(context) == IS_LONG ? Z_LVAL_P(context) : 0;
  switch (m->type) {
    case VESK_REPLY_STRING:
    case VESK_REPLY_VERB:
    case VESK_REPLY_BIGNUM:
      RETVAL_STRINGL(m->payload.str.bytes ? m->payload.str.bytes : "", m->payload.str.length);
      return;
    case VESK_REPLY_ARRAY:
    case VESK_REPLY_SET:
    case VESK_REPLY_MAP: {
      /* Flat: strings and nils only; a map's names and values alternate as in the plain protocol. */
      const veskArrayPayload &a = m->payload.array;
      array_init_size(return_value, a.count);
      for (uint32_t i = 0; i < a.count; i++) {
        zval item;
        // Null bytes mark a nil, while an empty string has bytes and length 0; testing the length
        // instead would merge the two.
        if (a.items[i].bytes) ZVAL_STRINGL(&item, a.items[i].bytes, a.items[i].length);
        else if (shape & VESK_RESP2_NIL_INNER) array_init(&item);
        else ZVAL_FALSE(&item);
        add_next_index_zval(return_value, &item);
      }
      return;
    }
    case VESK_MARKER_CLONE: {
      resp2Tree(return_value, m->payload.reply, (shape & VESK_RESP2_MAP_PAIRS) != 0, (shape & VESK_RESP2_NIL_INNER) != 0);
      if (!(shape & VESK_RESP2_FLAT_PAIRS) || Z_TYPE_P(return_value) != IS_ARRAY) return;
      /* [[member, score], ...] is a flat list in the plain protocol. */
      zval *e;
      // Flattening happens only if all elements are arrays. ["a", "b"], a range without scores,
      // leaves here unchanged, while [["a", "1"], ["b", "2"]] goes on to become ["a", "1", "b",
      // "2"].
      ZEND_HASH_FOREACH_VAL(Z_ARRVAL_P(return_value), e) {
        if (Z_TYPE_P(e) != IS_ARRAY) return;
      } ZEND_HASH_FOREACH_END();
      zval flat;
      array_init(&flat);
      ZEND_HASH_FOREACH_VAL(Z_ARRVAL_P(return_value), e) {
        zval *x;
        ZEND_HASH_FOREACH_VAL(Z_ARRVAL_P(e), x) {
          // Each value is held by both lists for a moment; the extra reference keeps it alive when
          // the nested list is destroyed below.
          Z_TRY_ADDREF_P(x);
          add_next_index_zval(&flat, x);
        } ZEND_HASH_FOREACH_END();
      } ZEND_HASH_FOREACH_END();
      zval_ptr_dtor(return_value);
      ZVAL_COPY_VALUE(return_value, &flat);
      return;
    }
    case VESK_REPLY_INTEGER:
    case VESK_REPLY_BOOL: RETURN_LONG((zend_long)m->payload.integer);
    case VESK_REPLY_DOUBLE: resp2Double(return_value, m->payload.dval, nullptr, 0); return;
    case VESK_REPLY_NIL:
      // This bit concerns a reply that is nil as a whole; VESK_RESP2_NIL_INNER covers nils inside
      // an array.
      if (shape & VESK_RESP2_NIL_ARRAY) array_init(return_value);
      else RETVAL_FALSE;
      return;
    case VESK_REPLY_STATUS: RETURN_TRUE;
    default: RETURN_FALSE;
  }
}

// Gives the bits that veskResp2Reply reads from its context, or 0 for a command that needs no
// reshaping. The length test keeps ZRANGE from matching ZRANGEBYSCORE.
long veskResp2Shape(const char *name, size_t length) {
  static const struct {
    const char *word;
    long shape;
  } kShapes[] = {
      {"ZRANGE", VESK_RESP2_FLAT_PAIRS},           {"ZRANGEBYSCORE", VESK_RESP2_FLAT_PAIRS},
      {"ZREVRANGEBYSCORE", VESK_RESP2_FLAT_PAIRS}, {"ZREVRANGE", VESK_RESP2_FLAT_PAIRS},
      {"ZPOPMIN", VESK_RESP2_FLAT_PAIRS},          {"ZPOPMAX", VESK_RESP2_FLAT_PAIRS},
      {"ZRANDMEMBER", VESK_RESP2_FLAT_PAIRS},      {"HRANDFIELD", VESK_RESP2_FLAT_PAIRS},
      {"ZUNION", VESK_RESP2_FLAT_PAIRS},           {"ZINTER", VESK_RESP2_FLAT_PAIRS},
      {"ZDIFF", VESK_RESP2_FLAT_PAIRS},            {"XREAD", VESK_RESP2_MAP_PAIRS | VESK_RESP2_NIL_ARRAY},
      {"XREADGROUP", VESK_RESP2_MAP_PAIRS | VESK_RESP2_NIL_ARRAY},
      {"BLPOP", VESK_RESP2_NIL_ARRAY},             {"BRPOP", VESK_RESP2_NIL_ARRAY},
      {"BZPOPMIN", VESK_RESP2_NIL_ARRAY},          {"BZPOPMAX", VESK_RESP2_NIL_ARRAY},
      {"LMPOP", VESK_RESP2_NIL_ARRAY},             {"ZMPOP", VESK_RESP2_NIL_ARRAY},
      {"BLMPOP", VESK_RESP2_NIL_ARRAY},            {"BZMPOP", VESK_RESP2_NIL_ARRAY},
      {"GEOPOS", VESK_RESP2_NIL_INNER},
  };
  for (const auto &s : kShapes)
    if (strlen(s.word) == length && strncasecmp(s.word, name, length) == 0) return s.shape;
  return 0;
}

// Applies the same reshaping to a finished PHP value, in place. With map set, ["a" => 1.5] becomes
// ["a", "1.5"]. Nested arrays are handled with map false, so their keys are dropped and their
// values stay in order.
void veskResp2Value(zval *v, bool map) {
  switch (Z_TYPE_P(v)) {
    case IS_NULL: ZVAL_FALSE(v); return;
    case IS_DOUBLE: resp2Double(v, Z_DVAL_P(v), nullptr, 0); return;
    case IS_ARRAY: {
      zval out;
      array_init_size(&out, zend_hash_num_elements(Z_ARRVAL_P(v)) * (map ? 2 : 1));
      zend_string *k;
      zend_ulong idx;
      zval *e;
      ZEND_HASH_FOREACH_KEY_VAL(Z_ARRVAL_P(v), idx, k, e) {
        if (map) {
          zval name;
          // A numeric name was stored as an integer key, so it is written out as text again to
          // match the other names.
          if (k) ZVAL_STR_COPY(&name, k);
          else ZVAL_STR(&name, zend_long_to_str((zend_long)idx));
          add_next_index_zval(&out, &name);
        }
        zval copy;
        // The recursion rewrites its argument, so it works on a separate reference and leaves the
        // source array intact until it is released below.
        ZVAL_COPY(&copy, e);
        veskResp2Value(&copy, false);
        add_next_index_zval(&out, &copy);
      } ZEND_HASH_FOREACH_END();
      zval_ptr_dtor(v);
      ZVAL_COPY_VALUE(v, &out);
      return;
    }
    default: return;
  }
}

/* BLPOP, BRPOP: [key, value]; BZPOPMIN, BZPOPMAX: [key, member, score]. As phpredis gives them: the
 * value or member decoded, the score as the server's text, and [] when the wait timed out. */
void veskBlockingPopReply(zval *return_value, veskClient *client, int raw, veskFutureMarker *m, zval *) {
  if (!m->error && m->type == VESK_REPLY_NIL) RETURN_EMPTY_ARRAY();
  zval context;
  ZVAL_LONG(&context, 0);
  veskResp2Reply(return_value, client, raw, m, &context);
  if (Z_TYPE_P(return_value) != IS_ARRAY) return;
  SEPARATE_ARRAY(return_value);
  // Index 1 is the value or member; the key at 0 and a score at 2 keep the server's text.
  if (zval *v = zend_hash_index_find(Z_ARRVAL_P(return_value), 1)) decode(client, raw, v);
}

/* EVAL and its kin: a status inside the result is true, as phpredis reads any status reply. */
void veskEvalReply(zval *return_value, veskClient *client, int raw, veskFutureMarker *m, zval *) {
  if (!m->error && m->type == VESK_MARKER_CLONE) {
    // With both flags false, maps come out as alternating names and values and nils as false. Text
    // in such a tree is not decoded, whatever raw says.
    resp2Tree(return_value, m->payload.reply, false, false);
    return;
  }
  veskFuturesMarkerToZVal(return_value, m, &client->options, raw);
}
