/* Reply converters of the command table, run in the PHP process on a marker the worker filed (never
 * on an error reply). They read a reply by its shape: a scored range may come as [member, score]
 * pairs, as one flat list with double scores, or as strings with scores as text (protocol 2), and
 * all three give the same member => score array, while a shape that cannot be paired gets the
 * default conversion rather than a guessed one. */
#include "replies.h"

#include <math.h>
#include <strings.h>

#include "encoding.h"
#include "futures.h"

namespace {

const veskOptions *unpackOptions(veskClient *client, int raw) { return raw ? &veskDefaultOptions : &client->options; }

/* The elements of an aggregate reply, flat (strings and nils) or as a kept reply tree. */
struct Items {
  const veskStringItem *flat; /* null for a tree */
  const veskReply *tree;
  uint32_t count;
};

bool isAggregateType(int type) {
  return type == VESK_REPLY_ARRAY || type == VESK_REPLY_SET || type == VESK_REPLY_MAP;
}

bool itemsOf(const veskFutureMarker *m, Items *out) {
  if (m->error) return false;
  if (m->type == VESK_MARKER_CLONE) {
    const veskReply *r = m->payload.reply;
    if (!r || !isAggregateType(r->type) || r->elements > UINT32_MAX) return false;
    *out = {nullptr, r, (uint32_t)r->elements};
    return true;
  }
  if (!isAggregateType(m->type)) return false;
  *out = {m->payload.array.items, nullptr, m->payload.array.count};
  return true;
}

/* One element as a PHP value: text is unpacked (it is a stored value), nil is null, anything else
 * gets the plain reply conversion. */
void itemValue(zval *out, const Items &items, uint32_t i, const veskOptions *options) {
  if (items.flat) {
    const veskStringItem &it = items.flat[i];
    if (it.bytes) veskUnpack(options, out, it.bytes, it.length);
    else ZVAL_FALSE(out); /* nil, as phpredis gives it */
    return;
  }
  const veskReply *e = items.tree->element[i];
  if (e->type == VESK_REPLY_STRING || e->type == VESK_REPLY_VERB) {
    veskUnpack(options, out, e->str ? e->str : "", e->len);
    return;
  }
  ZVAL_FALSE(out);
  redisReplyToZVal(out, e);
}

/* Score text as the server writes it; the infinities are spelled out since the engine's strtod
 * reads "inf" as 0. */
double parseScore(const char *text, size_t length) {
  if (length == 3 && strncasecmp(text, "inf", 3) == 0) return INFINITY;
  if (length == 4 && strncasecmp(text, "+inf", 4) == 0) return INFINITY;
  if (length == 4 && strncasecmp(text, "-inf", 4) == 0) return -INFINITY;
  if (length == 3 && strncasecmp(text, "nan", 3) == 0) return NAN;
  return zend_strtod(text, nullptr);
}

/* A score element of a tree: a double keeps the value the reader parsed from the server's text. */
bool treeScore(const veskReply *e, double *score) {
  switch (e->type) {
    case VESK_REPLY_DOUBLE: *score = e->dval; return true;
    case VESK_REPLY_INTEGER: *score = (double)e->integer; return true;
    case VESK_REPLY_STRING:
    case VESK_REPLY_VERB:
    case VESK_REPLY_BIGNUM:
      *score = e->str ? parseScore(e->str, e->len) : 0.0;
      return true;
    default: return false;
  }
}

bool treeMember(const veskReply *e) { return e->type != VESK_REPLY_NIL && !isAggregateType(e->type); }

/* How a scored reply is laid out. */
enum class Scored { None, Flat, Pairs };

Scored scoredShape(const Items &items) {
  if (items.count == 0) return Scored::Flat;
  if (items.flat) {
    if (items.count % 2) return Scored::None;
    for (uint32_t i = 0; i < items.count; i += 2)
      if (!items.flat[i].bytes || !items.flat[i + 1].bytes) return Scored::None;
    return Scored::Flat;
  }
  const veskReply *r = items.tree;
  bool pairs = true;
  for (uint32_t i = 0; i < items.count && pairs; i++) {
    const veskReply *e = r->element[i];
    double ignored;
    pairs = isAggregateType(e->type) && e->elements == 2 && treeMember(e->element[0]) && treeScore(e->element[1], &ignored);
  }
  if (pairs) return Scored::Pairs;
  if (items.count % 2) return Scored::None;
  for (uint32_t i = 0; i < items.count; i += 2) {
    double ignored;
    if (!treeMember(r->element[i]) || !treeScore(r->element[i + 1], &ignored)) return Scored::None;
  }
  return Scored::Flat;
}

/* member => score under the engine's key rule: a member that reads as a decimal integer is an
 * integer key. The member is decoded first, then converted to a string. */
void addScored(HashTable *ht, zval *member, double score) {
  zend_string *key = zval_get_string(member);
  zval_ptr_dtor(member);
  zval v;
  ZVAL_DOUBLE(&v, score);
  zend_symtable_update(ht, key, &v);
  zend_string_release(key);
}

/* Reads a reply already known to have a scored shape. */
void zipScored(zval *return_value, const Items &items, Scored shape, const veskOptions *options) {
  array_init_size(return_value, items.count / (shape == Scored::Pairs ? 1 : 2));
  HashTable *ht = Z_ARRVAL_P(return_value);
  if (items.flat) {
    for (uint32_t i = 0; i + 1 < items.count; i += 2) {
      zval member;
      itemValue(&member, items, i, options);
      addScored(ht, &member, parseScore(items.flat[i + 1].bytes, items.flat[i + 1].length));
    }
    return;
  }
  for (uint32_t i = 0; i < items.count; i += shape == Scored::Pairs ? 1 : 2) {
    const veskReply *m, *s;
    if (shape == Scored::Pairs) {
      m = items.tree->element[i]->element[0];
      s = items.tree->element[i]->element[1];
    } else {
      m = items.tree->element[i];
      s = items.tree->element[i + 1];
    }
    zval member;
    if (m->type == VESK_REPLY_STRING || m->type == VESK_REPLY_VERB) {
      veskUnpack(options, &member, m->str ? m->str : "", m->len);
    } else {
      ZVAL_NULL(&member);
      redisReplyToZVal(&member, m);
    }
    double score = 0.0;
    treeScore(s, &score);
    addScored(ht, &member, score);
  }
}

}  // namespace

void veskLongToBool(zval *return_value, veskClient *client, int raw, veskFutureMarker *m, zval *) {
  if (!m->error && (m->type == VESK_REPLY_INTEGER || m->type == VESK_REPLY_BOOL)) RETURN_BOOL(m->payload.integer != 0);
  veskFuturesMarkerToZVal(return_value, m, &client->options, raw);
}

void veskStringToFloat(zval *return_value, veskClient *client, int raw, veskFutureMarker *m, zval *) {
  if (!m->error && m->type == VESK_REPLY_STRING) {
    const char *text = m->payload.str.bytes ? m->payload.str.bytes : "";
    size_t length = m->payload.str.length;
    zend_long l;
    double d;
    /* The shared copy is NUL-terminated, so the engine's strtod cannot run past the text. */
    zend_uchar type = length ? is_numeric_string_ex(text, length, &l, &d, false, nullptr, nullptr) : 0;
    if (type == IS_LONG) RETURN_DOUBLE((double)l);
    if (type == IS_DOUBLE) RETURN_DOUBLE(d);
    RETURN_STRINGL(text, length);
  }
  if (!m->error && m->type == VESK_REPLY_DOUBLE) RETURN_DOUBLE(m->payload.dval);
  veskFuturesMarkerToZVal(return_value, m, &client->options, raw);
}

void veskAddAssocVariant(zval *array, const char *name, size_t nameLength, const char *text, size_t textLength) {
  zval v;
  zend_long l;
  double d;
  zend_uchar type = 0;
  /* The engine's parser reads floats up to a terminator, which a value inside a longer text
   * lacks: it parses a copy, on the stack for the short values numbers are. */
  if (textLength && (unsigned char)text[0] <= '9') {
    char digits[64];
    if (textLength < sizeof digits) {
      memcpy(digits, text, textLength);
      digits[textLength] = 0;
      type = _is_numeric_string_ex(digits, textLength, &l, &d, false, nullptr, nullptr);
    } else {
      zend_string *copy = zend_string_init(text, textLength, 0);
      type = _is_numeric_string_ex(ZSTR_VAL(copy), textLength, &l, &d, false, nullptr, nullptr);
      zend_string_release(copy);
    }
  }
  if (type == IS_LONG) ZVAL_LONG(&v, l);
  else if (type == IS_DOUBLE) ZVAL_DOUBLE(&v, d);
  else ZVAL_STRINGL(&v, text, textLength);
  zend_symtable_str_update(Z_ARRVAL_P(array), name, nameLength, &v);
}

void veskInfoResponseToZVal(zval *return_value, veskClient *, int, veskFutureMarker *m, zval *) {
  /* Protocol 3 sends INFO as verbatim text; a plain bulk string carries the same text. */
  if (m->error || (m->type != VESK_REPLY_VERB && m->type != VESK_REPLY_STRING)) RETURN_FALSE;
  const char *p = m->payload.str.bytes ? m->payload.str.bytes : "";
  const char *end = p + m->payload.str.length;
  array_init(return_value);
  /* A line is what precedes a CRLF; bytes after the last CRLF are not one. */
  while (p < end) {
    const char *eol = (const char *)memchr(p, '\r', (size_t)(end - p));
    while (eol && (eol + 1 >= end || eol[1] != '\n')) eol = (const char *)memchr(eol + 1, '\r', (size_t)(end - eol - 1));
    if (!eol) break;
    size_t length = (size_t)(eol - p);
    if (length && p[0] != '#') {
      const char *colon = (const char *)memchr(p, ':', length);
      if (!colon) {
        zval_ptr_dtor(return_value);
        RETURN_FALSE;
      }
      veskAddAssocVariant(return_value, p, (size_t)(colon - p), colon + 1, (size_t)(eol - colon - 1));
    }
    p = eol + 2;
  }
}

void veskZipKeysAndVals(zval *return_value, veskClient *client, int raw, veskFutureMarker *m, zval *context) {
  Items items;
  /* Without the requested names (rawCommand HMGET) or with a reply that does not answer each of
   * them, there is nothing to pair: the plain list is the honest result. */
  if (!context || Z_TYPE_P(context) != IS_ARRAY || !itemsOf(m, &items) ||
      items.count != zend_hash_num_elements(Z_ARRVAL_P(context))) {
    veskFuturesMarkerToZVal(return_value, m, &client->options, raw);
    return;
  }
  const veskOptions *options = unpackOptions(client, raw);
  array_init_size(return_value, items.count);
  uint32_t i = 0;
  zval *name;
  ZEND_HASH_FOREACH_VAL(Z_ARRVAL_P(context), name) {
    zval v;
    itemValue(&v, items, i++, options);
    zend_symtable_update(Z_ARRVAL_P(return_value), Z_STR_P(name), &v);
  } ZEND_HASH_FOREACH_END();
}

void veskZipZsetVals(zval *return_value, veskClient *client, int raw, veskFutureMarker *m, zval *context) {
  Items items;
  if (!itemsOf(m, &items)) {
    veskFuturesMarkerToZVal(return_value, m, &client->options, raw);
    return;
  }
  bool withScores = context && Z_TYPE_P(context) == IS_TRUE;
  if (items.count == 0) RETURN_EMPTY_ARRAY();
  Scored shape = scoredShape(items);
  /* Nested pairs only ever answer WITHSCORES, so they pair even when the request did not say so
   * (a rawCommand). A flat list pairs only when scores were asked for. */
  if (shape == Scored::Pairs || (withScores && shape == Scored::Flat)) {
    zipScored(return_value, items, shape, unpackOptions(client, raw));
    return;
  }
  veskFuturesMarkerToZVal(return_value, m, &client->options, raw);
}

void veskZipZpopVals(zval *return_value, veskClient *client, int raw, veskFutureMarker *m, zval *) {
  Items items;
  if (!itemsOf(m, &items)) {
    veskFuturesMarkerToZVal(return_value, m, &client->options, raw);
    return;
  }
  if (items.count == 0) RETURN_EMPTY_ARRAY();
  Scored shape = scoredShape(items);
  if (shape == Scored::None) {
    veskFuturesMarkerToZVal(return_value, m, &client->options, raw);
    return;
  }
  zipScored(return_value, items, shape, unpackOptions(client, raw));
}
