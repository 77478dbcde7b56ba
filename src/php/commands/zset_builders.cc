/* Builders of the sorted-set commands whose arguments carry options, scores or weights: ZADD,
 * ZINCRBY, the ZRANGE family, ZDIFF and ZINTER/ZUNION with their store variants. Whatever a caller
 * can get wrong is checked before a request record is taken, or while the request is still
 * private, so a rejected call sends nothing; ranges that may answer with scores leave a
 * with-scores flag for the reply converter. */
#include <string.h>

#include "builders.h"
#include "format.h"

// word must be zero-terminated. Like the other append helpers it returns 0 for success, which the
// rc chains below rely on.
static int veskWord(veskKeyRequest *request, const char *word) { return veskKeyRequestAppend(request, word, strlen(word)); }

// Case-insensitive and exact in length. A value that is not a string never matches, so true or 0
// cannot pass for an option word.
static bool veskIs(zval *v, const char *word) {
  return Z_TYPE_P(v) == IS_STRING && zend_binary_strcasecmp(Z_STRVAL_P(v), Z_STRLEN_P(v), word, strlen(word)) == 0;
}

// Entries with integer keys arrive with a null key, which matches no word.
static bool veskKeyIs(zend_string *key, const char *word) {
  return key && zend_binary_strcasecmp(ZSTR_VAL(key), ZSTR_LEN(key), word, strlen(word)) == 0;
}

void veskFillZrangeOptions(veskZrangeOptions *o, uint32_t id, zval *value) {
  // Zeroing first means every early return leaves valid options: no scores, no limit, no BY mode
  // and no REV.
  memset(o, 0, sizeof *o);
  if (!value) return;
  ZVAL_DEREF(value);
  if (Z_TYPE_P(value) != IS_ARRAY) {
    // A plain value in place of the options array is the short form of WITHSCORES, so true asks
    // for scores.
    o->withScores = zend_is_true(value);
    return;
  }
  zend_string *k;
  zend_ulong idx;
  zval *v;
  ZEND_HASH_FOREACH_KEY_VAL(Z_ARRVAL_P(value), idx, k, v) {
    (void)idx;
    ZVAL_DEREF(v);
    if (veskKeyIs(k, "WITHSCORES")) {
      o->withScores = zend_is_true(v);
      continue;
    }
    // Anything but WITHSCORES is passed over for ZREVRANGE without a warning.
    if (id == VESK_CMD_ZREVRANGE) continue;
    if (veskKeyIs(k, "LIMIT")) {
      zval *offset, *count;
      // The two elements must sit at indexes 0 and 1, so [10, 5] means offset 10, count 5, while a
      // keyed array fails. A bad LIMIT only warns: limit stays 0 and the command goes out without
      // it.
      if (Z_TYPE_P(v) == IS_ARRAY && zend_hash_num_elements(Z_ARRVAL_P(v)) == 2 &&
          (offset = zend_hash_index_find(Z_ARRVAL_P(v), 0)) && (count = zend_hash_index_find(Z_ARRVAL_P(v), 1))) {
        o->limit = 1;
        o->offset = zval_get_long(offset);
        o->count = zval_get_long(count);
      } else {
        php_error_docref(nullptr, E_WARNING, "LIMIT array must be an array with two elements");
      }
      continue;
    }
    /* Option words are ZRANGE's alone: a list entry ('BYSCORE'), or a key with a true value
     * ('BYSCORE' => true). */
    if (id != VESK_CMD_ZRANGE) continue;
    if (k) {
      // A false value switches the option off before its name is looked at, so an unknown name set
      // to false gives no warning.
      if (!zend_is_true(v)) continue;
      if (veskKeyIs(k, "BYSCORE")) o->by = VESK_ZRANGE_BYSCORE;
      else if (veskKeyIs(k, "BYLEX")) o->by = VESK_ZRANGE_BYLEX;
      else if (veskKeyIs(k, "REV")) o->rev = 1;
      else php_error_docref(nullptr, E_WARNING, "Unknown ZRANGE option '%s'", ZSTR_VAL(k));
      continue;
    }
    // List entries that are not strings are ignored. If both BYSCORE and BYLEX are given, the
    // later one wins, since they share one field.
    if (Z_TYPE_P(v) != IS_STRING) continue;
    if (veskIs(v, "BYSCORE")) o->by = VESK_ZRANGE_BYSCORE;
    else if (veskIs(v, "BYLEX")) o->by = VESK_ZRANGE_BYLEX;
    else if (veskIs(v, "REV")) o->rev = 1;
    else php_error_docref(nullptr, E_WARNING, "Unknown ZRANGE option '%s'", Z_STRVAL_P(v));
  } ZEND_HASH_FOREACH_END();
}

/* WITHSCORES and LIMIT in the order each command family writes them. */
static int veskCatRangeTail(veskKeyRequest *request, const veskZrangeOptions *o, bool scoresFirst) {
  // With scores and a limit of 0 and 5, scoresFirst writes WITHSCORES LIMIT 0 5, otherwise LIMIT 0
  // 5 WITHSCORES. Once an append fails, rc stays nonzero and the remaining words are skipped.
  int rc = scoresFirst && o->withScores ? veskWord(request, "WITHSCORES") : 0;
  if (rc == 0 && o->limit) rc = veskFormatCommand(request, nullptr, "sll", "LIMIT", (size_t)5, o->offset, o->count);
  if (rc == 0 && !scoresFirst && o->withScores) rc = veskWord(request, "WITHSCORES");
  return rc;
}

void veskZrangeCommand(VESK_BUILDER_PARAMS) {
  zend_string *key;
  zval *start, *end, *options = nullptr;
  ZEND_PARSE_PARAMETERS_START(3, 4)
    Z_PARAM_STR(key)
    Z_PARAM_ZVAL(start)
    Z_PARAM_ZVAL(end)
    Z_PARAM_OPTIONAL
    Z_PARAM_ZVAL_OR_NULL(options)
  ZEND_PARSE_PARAMETERS_END();
  (void)queryFn;
  /* ZRANGE's bounds are scores or lex bounds under BYSCORE and BYLEX, so they are written in
   * their plain form; ZREVRANGE takes ranks only. */
  zend_long rank;
  bool isNull;
  if (id == VESK_CMD_ZREVRANGE) {
    // rank is parsed only to reject a wrong type and is then thrown away; the request is written
    // from the original start and end.
    if (!zend_parse_arg_long(start, &rank, &isNull, false, 2)) {
      zend_wrong_parameter_error(ZPP_ERROR_WRONG_ARG, 2, nullptr, Z_EXPECTED_LONG, start);
      return;
    }
    if (!zend_parse_arg_long(end, &rank, &isNull, false, 3)) {
      zend_wrong_parameter_error(ZPP_ERROR_WRONG_ARG, 3, nullptr, Z_EXPECTED_LONG, end);
      return;
    }
  }
  veskZrangeOptions o;
  veskFillZrangeOptions(&o, id, options);
  veskCall call;
  if (!veskCallBegin(&call, return_value, client, id, cacheCb)) return;
  // Can be set only after veskCallBegin, which provides the pending record, and has to be set
  // before veskCallFinish hands the call on.
  ZVAL_BOOL(&call.pending->context, o.withScores);
  int rc = veskFormatCommand(call.request, client, "Kzz", key, start, end);
  if (rc == 0 && o.by) rc = veskWord(call.request, o.by == VESK_ZRANGE_BYSCORE ? "BYSCORE" : "BYLEX");
  if (rc == 0 && o.rev) rc = veskWord(call.request, "REV");
  if (rc == 0) rc = veskCatRangeTail(call.request, &o, false);
  // Once veskCallBegin has succeeded, control has to reach veskCallFinish, on failure too: rc
  // tells it whether the request was built completely.
  veskCallFinish(&call, return_value, rc);
}

void veskZrangeByScoreCommand(VESK_BUILDER_PARAMS) {
  zend_string *key, *min, *max;
  zval *options = nullptr;
  ZEND_PARSE_PARAMETERS_START(3, 4)
    Z_PARAM_STR(key)
    Z_PARAM_STR(min)
    Z_PARAM_STR(max)
    Z_PARAM_OPTIONAL
    Z_PARAM_ZVAL_OR_NULL(options)
  ZEND_PARSE_PARAMETERS_END();
  (void)queryFn;
  veskZrangeOptions o;
  veskFillZrangeOptions(&o, id, options);
  veskCall call;
  if (!veskCallBegin(&call, return_value, client, id, cacheCb)) return;
  ZVAL_BOOL(&call.pending->context, o.withScores);
  // The bounds are strings, not numbers, because the server also takes forms such as "(1.5" and
  // "-inf".
  int rc = veskFormatCommand(call.request, client, "KSS", key, min, max);
  if (rc == 0) rc = veskCatRangeTail(call.request, &o, true);
  veskCallFinish(&call, return_value, rc);
}

void veskZrangeByLexCommand(VESK_BUILDER_PARAMS) {
  uint32_t argc = ZEND_NUM_ARGS();
  // Counted before parsing, because the parser's range of 3 to 5 would let 4 through, an offset
  // without its count.
  if (argc != 3 && argc != 5) {
    php_error_docref(nullptr, E_WARNING, "Must pass either 3 or 5 arguments");
    RETURN_FALSE;
  }
  zend_string *key, *min, *max;
  zend_long offset = 0, count = 0;
  ZEND_PARSE_PARAMETERS_START(3, 5)
    Z_PARAM_STR(key)
    Z_PARAM_STR(min)
    Z_PARAM_STR(max)
    Z_PARAM_OPTIONAL
    Z_PARAM_LONG(offset)
    Z_PARAM_LONG(count)
  ZEND_PARSE_PARAMETERS_END();
  (void)queryFn;
  veskCall call;
  if (!veskCallBegin(&call, return_value, client, id, cacheCb)) return;
  int rc = veskFormatCommand(call.request, client, "KSS", key, min, max);
  // Tests the argument count, not the values, so an explicit 0, 0 is still sent. The casts matter:
  // arguments after a format string are not converted, so their width must be the one the format
  // reads.
  if (rc == 0 && argc == 5) rc = veskFormatCommand(call.request, nullptr, "sll", "LIMIT", (size_t)5, (int64_t)offset, (int64_t)count);
  veskCallFinish(&call, return_value, rc);
}

/* A score ZADD accepts: a number, a numeric string, or a signed infinity spelled out. */
static bool veskScoreOk(zval *score) {
  if (Z_TYPE_P(score) == IS_LONG || Z_TYPE_P(score) == IS_DOUBLE) return true;
  if (Z_TYPE_P(score) != IS_STRING) return false;
  // The sign is required here: a bare "inf" is not numeric text either and is refused, unlike in
  // veskCatWeight.
  if (veskIs(score, "-inf") || veskIs(score, "+inf")) return true;
  zend_long l;
  double d;
  // Only the verdict is used; l and d are discarded. The empty string fails, and so does text with
  // trailing letters such as "12abc".
  return Z_STRLEN_P(score) && is_numeric_string_ex(Z_STRVAL_P(score), Z_STRLEN_P(score), &l, &d, false, nullptr, nullptr);
}

void veskZaddCommand(VESK_BUILDER_PARAMS) {
  zend_string *key;
  zval *args = nullptr;
  uint32_t argc = 0;
  ZEND_PARSE_PARAMETERS_START(3, -1)
    Z_PARAM_STR(key)
    Z_PARAM_VARIADIC('+', args, argc)
  ZEND_PARSE_PARAMETERS_END();
  (void)queryFn;
  const char *cond = nullptr, *cmp = nullptr;
  bool ch = false, incr = false;
  uint32_t first = 0;
  /* Key plus pairs is odd; an even count carries an options array first. */
  if (argc % 2) {
    if (Z_TYPE(args[0]) != IS_ARRAY) RETURN_FALSE;
    zval *v;
    ZEND_HASH_FOREACH_VAL(Z_ARRVAL(args[0]), v) {
      ZVAL_DEREF(v);
      // Literals are stored instead of the caller's text, so "nx" goes out as NX. NX and XX share
      // one slot, as do LT and GT, and the later entry wins. Unknown words are ignored.
      if (veskIs(v, "NX") || veskIs(v, "XX")) cond = veskIs(v, "NX") ? "NX" : "XX";
      else if (veskIs(v, "LT") || veskIs(v, "GT")) cmp = veskIs(v, "LT") ? "LT" : "GT";
      else if (veskIs(v, "CH")) ch = true;
      else if (veskIs(v, "INCR")) incr = true;
    } ZEND_HASH_FOREACH_END();
    first = 1;
  }
  // All scores are checked before the call begins, so a bad third score cannot leave a request
  // with two pairs already written.
  for (uint32_t i = first; i < argc; i += 2) {
    zval *score = &args[i];
    ZVAL_DEREF(score);
    if (!veskScoreOk(score)) {
      php_error_docref(nullptr, E_WARNING, "Scores must be numeric, '-inf', or '+inf'");
      RETURN_FALSE;
    }
  }
  veskCall call;
  if (!veskCallBegin(&call, return_value, client, id, cacheCb)) return;
  // The option words must stand between the key and the first score, because the server reads
  // everything from the first score on as pairs.
  int rc = veskFormatCommand(call.request, client, "K", key);
  if (rc == 0 && cond) rc = veskWord(call.request, cond);
  if (rc == 0 && cmp) rc = veskWord(call.request, cmp);
  if (rc == 0 && ch) rc = veskWord(call.request, "CH");
  if (rc == 0 && incr) rc = veskWord(call.request, "INCR");
  for (uint32_t i = first; i + 1 < argc && rc == 0; i += 2) {
    zval *score = &args[i];
    ZVAL_DEREF(score);
    /* Strings go out as the caller wrote them (1e3 stays 1e3); numbers in the float form. */
    if (Z_TYPE_P(score) == IS_STRING) rc = veskFormatCommand(call.request, client, "S", Z_STR_P(score));
    else rc = veskFormatCommand(call.request, client, "d", Z_TYPE_P(score) == IS_LONG ? (double)Z_LVAL_P(score) : Z_DVAL_P(score));
    if (rc == 0) rc = veskFormatCommand(call.request, client, "Z", &args[i + 1]);
  }
  veskCallFinish(&call, return_value, rc);
}

void veskZincrbyCommand(VESK_BUILDER_PARAMS) {
  zend_string *key;
  double by;
  zval *member;
  ZEND_PARSE_PARAMETERS_START(3, 3)
    Z_PARAM_STR(key)
    Z_PARAM_DOUBLE(by)
    Z_PARAM_ZVAL(member)
  ZEND_PARSE_PARAMETERS_END();
  (void)queryFn;
  veskCall call;
  if (!veskCallBegin(&call, return_value, client, id, cacheCb)) return;
  // On the wire the increment precedes the member, the same order as the arguments.
  veskCallFinish(&call, return_value, veskFormatCommand(call.request, client, "KdZ", key, by, member));
}

/* numkeys and the prefixed keys, as ZDIFF, ZINTER and ZUNION take them. */
static int veskCatKeys(veskKeyRequest *request, veskClient *client, HashTable *keys) {
  // The server uses this count to tell where the keys end and the options begin, so it must equal
  // the number of keys appended after it. Keys "a" and "b" give 2 a b, each with the client's
  // prefix.
  int rc = veskKeyRequestAppendZendLong(request, (int64_t)zend_hash_num_elements(keys));
  zval *k;
  ZEND_HASH_FOREACH_VAL(keys, k) {
    if (rc != 0) break;
    rc = veskKeyRequestAppendKeyZVal(request, client->options.prefix, k);
  } ZEND_HASH_FOREACH_END();
  return rc;
}

void veskZdiffCommand(VESK_BUILDER_PARAMS) {
  zend_string *dst = nullptr;
  HashTable *keys, *options = nullptr;
  bool store = id == VESK_CMD_ZDIFFSTORE;
  if (store) {
    ZEND_PARSE_PARAMETERS_START(2, 2)
      Z_PARAM_STR(dst)
      Z_PARAM_ARRAY_HT(keys)
    ZEND_PARSE_PARAMETERS_END();
  } else {
    ZEND_PARSE_PARAMETERS_START(1, 2)
      Z_PARAM_ARRAY_HT(keys)
      Z_PARAM_OPTIONAL
      Z_PARAM_ARRAY_HT_OR_NULL(options)
    ZEND_PARSE_PARAMETERS_END();
  }
  (void)queryFn;
  // The server refuses a key count of 0, so an empty list ends here with false and no request.
  if (zend_hash_num_elements(keys) == 0) RETURN_FALSE;
  bool withScores = false;
  // The store form does not parse options, so the pointer stays null and WITHSCORES cannot reach
  // ZDIFFSTORE.
  if (options) {
    zend_string *k;
    zend_ulong idx;
    ZEND_HASH_FOREACH_KEY(options, idx, k) {
      (void)idx;
      /* The key alone asks for scores, whatever its value. */
      if (veskKeyIs(k, "withscores")) withScores = true;
    } ZEND_HASH_FOREACH_END();
  }
  veskCall call;
  if (!veskCallBegin(&call, return_value, client, id, cacheCb)) return;
  ZVAL_BOOL(&call.pending->context, withScores);
  // The destination comes before the key count and is not included in it: dst 2 a b.
  int rc = store ? veskFormatCommand(call.request, client, "K", dst) : 0;
  if (rc == 0) rc = veskCatKeys(call.request, client, keys);
  if (rc == 0 && withScores) rc = veskWord(call.request, "WITHSCORES");
  veskCallFinish(&call, return_value, rc);
}

// Appends one weight and returns 0, or warns and returns -1. Callers have to stop at a nonzero
// result, since the request is then one weight short.
int veskCatWeight(veskKeyRequest *request, zval *weight) {
  ZVAL_DEREF(weight);
  switch (Z_TYPE_P(weight)) {
    case IS_STRING: {
      zend_long l;
      double d;
      // Numeric text is sent as the number it stands for, so "1e3" is written from the double
      // 1000, whereas veskZaddCommand passes score text on unchanged.
      zend_uchar type = is_numeric_str_function(Z_STR_P(weight), &l, &d);
      if (type == IS_LONG) return veskKeyRequestAppendZendLong(request, l);
      if (type == IS_DOUBLE) return veskKeyRequestAppendDouble(request, d);
      // Infinities are no numeric text to PHP, so they are matched by word and sent as the caller
      // spelled them.
      if (veskIs(weight, "-inf") || veskIs(weight, "+inf") || veskIs(weight, "inf"))
        return veskKeyRequestAppend(request, Z_STRVAL_P(weight), Z_STRLEN_P(weight));
      break;
    }
    case IS_DOUBLE: return veskKeyRequestAppendDouble(request, Z_DVAL_P(weight));
    case IS_LONG: return veskKeyRequestAppendZendLong(request, Z_LVAL_P(weight));
    default: break;
  }
  php_error_docref(nullptr, E_WARNING, "Weights must be numeric or '-inf', 'inf', '+inf'");
  return -1;
}

// The results are literals of exactly three letters; veskZInterUnionCommand sends them with a
// fixed length of 3, so a longer name here would be cut off there.
static const char *veskAggregateName(zval *v) {
  if (veskIs(v, "SUM")) return "SUM";
  if (veskIs(v, "MIN")) return "MIN";
  if (veskIs(v, "MAX")) return "MAX";
  return nullptr;
}

void veskZInterUnionCommand(VESK_BUILDER_PARAMS) {
  zend_string *dst = nullptr;
  HashTable *keys, *weights = nullptr;
  zval *options = nullptr;
  bool store = id == VESK_CMD_ZINTERSTORE || id == VESK_CMD_ZUNIONSTORE;
  if (store) {
    ZEND_PARSE_PARAMETERS_START(2, 4)
      Z_PARAM_STR(dst)
      Z_PARAM_ARRAY_HT(keys)
      Z_PARAM_OPTIONAL
      Z_PARAM_ARRAY_HT_OR_NULL(weights)
      Z_PARAM_ZVAL_OR_NULL(options)
    ZEND_PARSE_PARAMETERS_END();
  } else {
    ZEND_PARSE_PARAMETERS_START(1, 3)
      Z_PARAM_ARRAY_HT(keys)
      Z_PARAM_OPTIONAL
      Z_PARAM_ARRAY_HT_OR_NULL(weights)
      Z_PARAM_ZVAL_OR_NULL(options)
    ZEND_PARSE_PARAMETERS_END();
  }
  (void)queryFn;
  uint32_t count = zend_hash_num_elements(keys);
  if (count == 0) RETURN_FALSE;
  // Weights are matched to keys by position alone. The check also turns away an empty weights
  // array, as count is at least 1 here; null means no weights.
  if (weights && zend_hash_num_elements(weights) != count) {
    php_error_docref(nullptr, E_WARNING, "WEIGHTS and keys array must be the same size");
    RETURN_FALSE;
  }
  const char *aggregate = nullptr;
  bool withScores = false;
  if (options) {
    ZVAL_DEREF(options);
    if (Z_TYPE_P(options) == IS_ARRAY) {
      zend_string *k;
      zend_ulong idx;
      zval *v;
      ZEND_HASH_FOREACH_KEY_VAL(Z_ARRVAL_P(options), idx, k, v) {
        (void)idx;
        ZVAL_DEREF(v);
        if (veskKeyIs(k, "AGGREGATE")) {
          // An unknown name resets aggregate to null. No AGGREGATE is then sent and the server
          // sums, which is its default.
          if (Z_TYPE_P(v) == IS_STRING) aggregate = veskAggregateName(v);
        } else if (veskKeyIs(k, "WITHSCORES")) {
          // The store forms answer with a count, so the flag stays false for them and the word is
          // never written.
          withScores = !store && zend_is_true(v);
        } else if (!k && !store && veskIs(v, "WITHSCORES")) {
          withScores = true;
        }
      } ZEND_HASH_FOREACH_END();
    } else if (Z_TYPE_P(options) == IS_STRING) {
      // A bare string is a short form for a single option, either WITHSCORES or the name of an
      // aggregate; any other text is ignored.
      if (!store && veskIs(options, "WITHSCORES")) withScores = true;
      else if (const char *name = veskAggregateName(options)) aggregate = name;
    }
  }
  veskCall call;
  if (!veskCallBegin(&call, return_value, client, id, cacheCb)) return;
  ZVAL_BOOL(&call.pending->context, withScores);
  int rc = store ? veskFormatCommand(call.request, client, "K", dst) : 0;
  if (rc == 0) rc = veskCatKeys(call.request, client, keys);
  // The tail has a set order after the keys, for example 2 a b WEIGHTS 1 2 AGGREGATE MAX
  // WITHSCORES.
  if (rc == 0 && weights) {
    rc = veskWord(call.request, "WEIGHTS");
    zval *w;
    ZEND_HASH_FOREACH_VAL(weights, w) {
      if (rc != 0) break;
      rc = veskCatWeight(call.request, w);
    } ZEND_HASH_FOREACH_END();
  }
  if (rc == 0 && aggregate) rc = veskFormatCommand(call.request, nullptr, "ss", "AGGREGATE", (size_t)9, aggregate, (size_t)3);
  if (rc == 0 && withScores) rc = veskWord(call.request, "WITHSCORES");
  veskCallFinish(&call, return_value, rc);
}
