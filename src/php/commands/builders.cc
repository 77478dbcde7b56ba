/* Builders of the commands that take one key or none, several keys, values or hash fields, and
 * the binding's command table. Each builder parses the method's arguments the engine's way, asks
 * the cache where its command has a query, and otherwise formats the request and queues it; the
 * blocking path waits for the reply. The sorted-set builders live in zset_builders.cc and the
 * reply converters the table names in replies.cc. */
#include <strings.h>

#include "builders.h"
#include "fatal.h"
#include "format.h"
#include "queries.h"
#include "replies.h"
#include "surface.h"

extern "C" {
#include "zend_exceptions.h"
}

/* Starts the call, formats with the letters and queues; any failure gives the record back. */
static void veskQueueFormatted(zval *return_value, veskClient *client, uint32_t id, veskCacheCbFn cacheCb, const char *format, ...) {
  // The record that veskCallBegin fills in has one of two ends, queued or aborted, and the code
  // below takes exactly one of them. When veskCallBegin itself fails there is nothing to give
  // back, so the function just returns.
  veskCall call;
  if (!veskCallBegin(&call, return_value, client, id, cacheCb)) return;
  va_list ap;
  // The compiler can't check the variadic arguments against the letters, so each call must match
  // them by type as well as by count: "l" needs an int64_t, "d" a double, and "s" takes two
  // arguments, a pointer and a size_t length. That is why callers cast zend_long, and cast literal
  // lengths, at the call.
  va_start(ap, format);
  int rc = veskvFormatCommand(call.request, client, format, ap);
  va_end(ap);
  /* Packing may have run user code that threw. */
  if (rc != 0 || EG(exception)) veskCallAbort(&call, return_value);
  else veskCallQueue(&call, return_value);
}

// Gives the builders one signature, so that they fit the same slot of the command table. The
// parameters are hidden by the macro: execute_data, return_value, client, id, queryFn and cacheCb
// are used in the bodies without a visible declaration.
#define VESK_BUILDER(name) static void name(VESK_BUILDER_PARAMS)

/* Cacheable commands try the cache first: a set for `key`, whatever `fill` adds to `set_`, and a
 * return from the builder on a hit. Commands without a query skip it. */
#define VESK_TRY_CACHE(key, fill)                                   \
  do {                                                              \
    if (queryFn) {                                                  \
      veskQuerySet set_;                                            \
      veskQuerySetInitZStr(&set_, client, id, key);                 \
      fill;                                                         \
      if (veskTryCache(return_value, queryFn, id, &set_)) return;   \
    }                                                               \
  } while (0)

// Shared by commands whose whole argument list is one key, such as GET, HGETALL, SMEMBERS and TTL.
// The id alone decides which command goes out and what the cache is asked, so the body has no
// branch per command.
VESK_BUILDER(veskKeyCommand) {
  zend_string *key;
  ZEND_PARSE_PARAMETERS_START(1, 1)
    Z_PARAM_STR(key)
  ZEND_PARSE_PARAMETERS_END();
  // The key is the whole question here, so the fill argument is an empty expression. On a hit the
  // macro returns from this function and the request below is never formatted.
  VESK_TRY_CACHE(key, (void)0);
  veskQueueFormatted(return_value, client, id, cacheCb, "K", key);
}

/* HLEN, LLEN, SCARD, STRLEN, ZCARD: one key, like GET; their query answers with a length. */
VESK_BUILDER(veskLenCommand) { veskKeyCommand(execute_data, return_value, client, id, queryFn, cacheCb); }

// RENAME and RENAMENX. Both arguments are keys, so both are written with "K" and get the prefix;
// writing the second as a plain string would move the entry out of the prefixed names.
VESK_BUILDER(veskKeyKeyCommand) {
  zend_string *key, *other;
  ZEND_PARSE_PARAMETERS_START(2, 2)
    Z_PARAM_STR(key)
    Z_PARAM_STR(other)
  ZEND_PARSE_PARAMETERS_END();
  (void)queryFn;
  veskQueueFormatted(return_value, client, id, cacheCb, "KK", key, other);
}

// Key plus one encoded value, for APPEND and SETNX but also for ZRANK, ZREVRANK and ZSCORE, where
// the value is a member. A member has to be encoded the same way as when it was added, or the
// server would not find it.
VESK_BUILDER(veskKeyValCommand) {
  zend_string *key;
  zval *value;
  ZEND_PARSE_PARAMETERS_START(2, 2)
    Z_PARAM_STR(key)
    Z_PARAM_ZVAL(value)
  ZEND_PARSE_PARAMETERS_END();
  (void)queryFn;
  veskQueueFormatted(return_value, client, id, cacheCb, "KZ", key, value);
}

// SMOVE: the source and destination sets are both prefixed keys, and the member is encoded, so
// that it matches the bytes stored in the source set.
VESK_BUILDER(veskKeyKeyMemCommand) {
  zend_string *key, *other;
  zval *member;
  ZEND_PARSE_PARAMETERS_START(3, 3)
    Z_PARAM_STR(key)
    Z_PARAM_STR(other)
    Z_PARAM_ZVAL(member)
  ZEND_PARSE_PARAMETERS_END();
  (void)queryFn;
  veskQueueFormatted(return_value, client, id, cacheCb, "KKZ", key, other, member);
}

/* Key, then `extra` plain arguments taken from a variadic list that refuses named extras. */
static void veskKeyThenPlain(zend_execute_data *execute_data, zval *return_value, veskClient *client, uint32_t id,
                             veskQueryFn queryFn, veskCacheCbFn cacheCb, uint32_t extra) {
  // The caller fixes the number of arguments through extra, which is 1 or 2 in this file. The
  // arguments stay raw zvals and are written with "z", the plain form, because they are field
  // names or score bounds rather than stored values.
  zend_string *key;
  zval *args = nullptr;
  uint32_t argc = 0;
  // Minimum and maximum are equal, so a wrong count ends in the engine's own argument error. With
  // extra = 2 the method takes exactly three arguments: the key and two more that land in args.
  ZEND_PARSE_PARAMETERS_START(1 + extra, 1 + extra)
    Z_PARAM_STR(key)
    Z_PARAM_VARIADIC('*', args, argc)
  ZEND_PARSE_PARAMETERS_END();
  // The code below reads args[0], and with extra = 2 also args[1], without looking at argc again.
  // This check keeps those reads inside the list.
  if (argc != extra) veskFatal("%s: %u arguments after the key, %u expected", __func__, argc, extra);
  // The first argument alone goes into the query. That is enough for the hash field reads HGET,
  // HEXISTS and HSTRLEN; the commands with two arguments have no query in the table. The block can
  // be passed as one macro argument because its commas all stand inside parentheses; a bare comma
  // between braces would split it.
  VESK_TRY_CACHE(key, {
    zend_string *member = zval_get_string(&args[0]);
    veskQuerySetAddMem(&set_, member);
    zend_string_release(member);
  });
  if (extra == 1) veskQueueFormatted(return_value, client, id, cacheCb, "Kz", key, &args[0]);
  else veskQueueFormatted(return_value, client, id, cacheCb, "Kzz", key, &args[0], &args[1]);
}

// HGET, HEXISTS and HSTRLEN: the one argument is a hash field, sent plain.
VESK_BUILDER(veskKeyMemCommand) {
  veskKeyThenPlain(execute_data, return_value, client, id, queryFn, cacheCb, 1);
}

// ZCOUNT and ZREMRANGEBYSCORE: the two arguments are score bounds. They are taken as raw zvals, so
// a number and a string such as "(5" or "-inf" both pass through in their string form.
VESK_BUILDER(veskKeyMemMemCommand) {
  veskKeyThenPlain(execute_data, return_value, client, id, queryFn, cacheCb, 2);
}

// Key with a number that most of these commands may leave out, such as LPOP, SPOP or ZPOPMIN with
// their count. GETBIT is the exception: its offset is required, hence the branch on the id.
VESK_BUILDER(veskKeyLongCommand) {
  zend_string *key;
  zend_long n = 0;
  /* Two parses: the engine's parser assumes (and the optimiser relies on it) that every
   * parameter after Z_PARAM_OPTIONAL lies beyond the minimum count. */
  if (id == VESK_CMD_GETBIT) {
    // The offset is part of the minimum here, so a GETBIT call without it fails in the parser and
    // never reaches the code below.
    ZEND_PARSE_PARAMETERS_START(2, 2)
      Z_PARAM_STR(key)
      Z_PARAM_LONG(n)
    ZEND_PARSE_PARAMETERS_END();
  } else {
    ZEND_PARSE_PARAMETERS_START(1, 2)
      Z_PARAM_STR(key)
      Z_PARAM_OPTIONAL
      Z_PARAM_LONG(n)
    ZEND_PARSE_PARAMETERS_END();
  }
  // The argument count is tested, not n, because 0 is also what n holds when the argument is
  // absent. An explicit 0, such as bit offset 0 for GETBIT, must still be looked up and sent.
  if (ZEND_NUM_ARGS() == 2) VESK_TRY_CACHE(key, set_.number1 = (int64_t)n);
  // Leaving out the count is not the same as sending a default: LPOP with a key alone replies with
  // one element, while LPOP with a count of 1 replies with a list. So lPop($k) goes out as the key
  // only and lPop($k, 1) as the key and 1.
  if (ZEND_NUM_ARGS() == 2) veskQueueFormatted(return_value, client, id, cacheCb, "Kl", key, (int64_t)n);
  else veskQueueFormatted(return_value, client, id, cacheCb, "K", key);
}

// Key and two integers: LRANGE, LTRIM, ZREMRANGEBYRANK, and GETRANGE through its own wrapper.
// Negative positions, which count from the end, are passed on unchanged to the cache query and to
// the server.
VESK_BUILDER(veskKeyLongLongCommand) {
  zend_string *key;
  zend_long a, b;
  ZEND_PARSE_PARAMETERS_START(3, 3)
    Z_PARAM_STR(key)
    Z_PARAM_LONG(a)
    Z_PARAM_LONG(b)
  ZEND_PARSE_PARAMETERS_END();
  // The outer parentheses matter: they keep the comma between the two assignments from being read
  // as the start of a third macro argument. Start goes into number1 and end into number2, the same
  // order in which the request carries them.
  VESK_TRY_CACHE(key, (set_.number1 = (int64_t)a, set_.number2 = (int64_t)b));
  veskQueueFormatted(return_value, client, id, cacheCb, "Kll", key, (int64_t)a, (int64_t)b);
}

// SETBIT. The third argument goes through the engine's bool conversion, so what reaches the server
// is 0 or 1 whatever the caller passed.
VESK_BUILDER(veskKeyLongBoolCommand) {
  zend_string *key;
  zend_long offset;
  bool bit;
  ZEND_PARSE_PARAMETERS_START(3, 3)
    Z_PARAM_STR(key)
    Z_PARAM_LONG(offset)
    Z_PARAM_BOOL(bit)
  ZEND_PARSE_PARAMETERS_END();
  (void)queryFn;
  // The flag is written with "l", the integer letter, so it has to be widened to int64_t first;
  // true goes out as 1 and false as 0.
  veskQueueFormatted(return_value, client, id, cacheCb, "Kll", key, (int64_t)offset, (int64_t)(bit ? 1 : 0));
}

// LSET and SETRANGE share the argument order of key, number, value. They differ in the last format
// letter only, and swapping the two would either store an unencoded list element or splice encoded
// bytes into the middle of a string.
VESK_BUILDER(veskKeyLongMemCommand) {
  zend_string *key;
  zend_long n;
  zval *value;
  ZEND_PARSE_PARAMETERS_START(3, 3)
    Z_PARAM_STR(key)
    Z_PARAM_LONG(n)
    Z_PARAM_ZVAL(value)
  ZEND_PARSE_PARAMETERS_END();
  (void)queryFn;
  /* LSET's value is encoded; SETRANGE writes bytes at an offset, so its value is sent plain. */
  veskQueueFormatted(return_value, client, id, cacheCb, id == VESK_CMD_LSET ? "KlZ" : "Klz", key, (int64_t)n, value);
}

/* GETRANGE takes key, start, end like LRANGE: same parsing, same query numbers. */
VESK_BUILDER(veskGetrangeCommand) { veskKeyLongLongCommand(execute_data, return_value, client, id, queryFn, cacheCb); }

// Like the GETBIT form of veskKeyLongCommand: the index is required, and it is both the query's
// number1 and the request's second argument. An index of -1 means the last element and is passed
// on as it is.
VESK_BUILDER(veskLindexCommand) {
  zend_string *key;
  zend_long index;
  ZEND_PARSE_PARAMETERS_START(2, 2)
    Z_PARAM_STR(key)
    Z_PARAM_LONG(index)
  ZEND_PARSE_PARAMETERS_END();
  VESK_TRY_CACHE(key, set_.number1 = (int64_t)index);
  veskQueueFormatted(return_value, client, id, cacheCb, "Kl", key, (int64_t)index);
}

// The method takes the element before the count, while the command wants the count first, so the
// two change places between parsing and formatting.
VESK_BUILDER(veskLremCommand) {
  zend_string *key;
  zval *element;
  // The default of 0 asks the server to remove every match. A positive count works from the head
  // and a negative one from the tail.
  zend_long count = 0;
  ZEND_PARSE_PARAMETERS_START(2, 3)
    Z_PARAM_STR(key)
    Z_PARAM_ZVAL(element)
    Z_PARAM_OPTIONAL
    Z_PARAM_LONG(count)
  ZEND_PARSE_PARAMETERS_END();
  (void)queryFn;
  // The count is written even when the caller left it out, since LREM has no form without it:
  // lRem($k, 'a') goes out as key, 0, encoded 'a'.
  veskQueueFormatted(return_value, client, id, cacheCb, "KlZ", key, (int64_t)count, element);
  // _IS_ERROR is an engine-internal type that must not reach PHP code as a value. For this command
  // a return value left in that state becomes a plain false.
  if (Z_TYPE_P(return_value) == _IS_ERROR) ZVAL_FALSE(return_value);
}

// LINSERT: the pivot and the new element are both encoded. The pivot has to equal the stored bytes
// of an existing element for the server to find it.
VESK_BUILDER(veskLinsertCommand) {
  zend_string *key, *position;
  zval *pivot, *element;
  ZEND_PARSE_PARAMETERS_START(4, 4)
    Z_PARAM_STR(key)
    Z_PARAM_STR(position)
    Z_PARAM_ZVAL(pivot)
    Z_PARAM_ZVAL(element)
  ZEND_PARSE_PARAMETERS_END();
  (void)queryFn;
  // The word is compared without regard to case and then sent just as the caller wrote it, so
  // 'Before' passes. Anything else ends in a warning and false before a call is begun, which means
  // there is no record to abort.
  if (!zend_string_equals_literal_ci(position, "before") && !zend_string_equals_literal_ci(position, "after")) {
    php_error_docref(nullptr, E_WARNING, "LINSERT operation can onl be 'before' or 'after'");
    RETURN_FALSE;
  }
  veskQueueFormatted(return_value, client, id, cacheCb, "KSZZ", key, position, pivot, element);
}

// SETEX and PSETEX. The id decides how the server reads the lifetime, as seconds or as
// milliseconds; the number itself is sent unchanged. The method's argument order is already the
// command's, so nothing is reordered.
VESK_BUILDER(veskSetExCommand) {
  zend_string *key;
  zend_long ttl;
  zval *value;
  ZEND_PARSE_PARAMETERS_START(3, 3)
    Z_PARAM_STR(key)
    Z_PARAM_LONG(ttl)
    Z_PARAM_ZVAL(value)
  ZEND_PARSE_PARAMETERS_END();
  (void)queryFn;
  veskQueueFormatted(return_value, client, id, cacheCb, "KlZ", key, (int64_t)ttl, value);
  // Same turn from the internal error type to false as in LREM.
  if (Z_TYPE_P(return_value) == _IS_ERROR) ZVAL_FALSE(return_value);
}

// SET with its optional third argument, which is either a bare lifetime in seconds or an array of
// options. The argument is first reduced to a few flags, then checked, and only then is a call
// begun, so a refused option leaves no record behind. A bare lifetime is sent as SETEX; the other
// cases go out as SET followed by the option words.
VESK_BUILDER(veskSetCommand) {
  zend_string *key;
  zval *value, *options = nullptr;
  ZEND_PARSE_PARAMETERS_START(2, 3)
    Z_PARAM_STR(key)
    Z_PARAM_ZVAL(value)
    Z_PARAM_OPTIONAL
    Z_PARAM_ZVAL_OR_NULL(options)
  ZEND_PARSE_PARAMETERS_END();
  (void)queryFn;

  // timed means a bare lifetime was given and unit means an array named one, so the two are never
  // set together. They let the check further down tell a lifetime of 0 apart from no lifetime at
  // all, as expiry is 0 in both cases.
  zend_long expiry = 0;
  zend_string *unit = nullptr, *cond = nullptr;
  bool keepTtl = false, get = false, rejected = false, timed = false;
  if (options) {
    // The options may arrive as a reference, whose type would match none of the cases below and
    // would be rejected.
    ZVAL_DEREF(options);
    switch (Z_TYPE_P(options)) {
      case IS_ARRAY: {
        zend_string *k;
        zend_ulong idx;
        zval *v;
        // Two kinds of entry are read here. A string key names a lifetime whose number is the
        // value; an entry without a string key is a flag given by its value. ['NX', 'EX' => 60]
        // thus sets cond to NX, unit to EX and expiry to 60. Names outside the lists are passed
        // over without a warning.
        ZEND_HASH_FOREACH_KEY_VAL(Z_ARRVAL_P(options), idx, k, v) {
          (void)idx;
          // Array elements can be references as well, and the IS_STRING test on a flag would miss
          // them.
          ZVAL_DEREF(v);
          if (k) {
            if (zend_string_equals_literal_ci(k, "EX") || zend_string_equals_literal_ci(k, "PX") ||
                zend_string_equals_literal_ci(k, "EXAT") || zend_string_equals_literal_ci(k, "PXAT")) {
              // unit points at the array's own key string and takes no reference of its own. If
              // several lifetime options are given, the last one in array order wins, because unit
              // and expiry are overwritten together.
              unit = k;
              expiry = zval_get_long(v);
            }
          } else if (Z_TYPE_P(v) == IS_STRING) {
            // KEEPTTL and GET are independent flags, while NX and XX share cond, so the later of
            // those two replaces the earlier one. Like unit, cond borrows its string from the
            // array.
            if (zend_string_equals_literal_ci(Z_STR_P(v), "KEEPTTL")) keepTtl = true;
            else if (zend_string_equals_literal_ci(Z_STR_P(v), "GET")) get = true;
            else if (zend_string_equals_literal_ci(Z_STR_P(v), "NX") || zend_string_equals_literal_ci(Z_STR_P(v), "XX")) cond = Z_STR_P(v);
          }
        } ZEND_HASH_FOREACH_END();
        break;
      }
      case IS_STRING: {
        zend_long l;
        double d;
        // A string whose first byte sorts after '9' can't be a number and is turned down at once;
        // the unsigned cast puts bytes above 127 in that group too. The last argument, false,
        // refuses trailing text: "60" gives 60 and "1.5" is cut to 1, while "60s" and an empty
        // string yield type 0 and are rejected.
        uint8_t type = Z_STRLEN_P(options) && (unsigned char)Z_STRVAL_P(options)[0] > '9'
                           ? 0
                           : is_numeric_string(Z_STRVAL_P(options), Z_STRLEN_P(options), &l, &d, false);
        if (type == IS_LONG) expiry = l;
        else if (type == IS_DOUBLE) expiry = zend_dval_to_lval(d);
        else rejected = true;
        // Set for a rejected string as well, which does no harm because the rejected test comes
        // first.
        timed = true;
        break;
      }
      // The fraction is dropped, so 2.9 becomes 2 and 0.5 becomes 0, which the range check below
      // then refuses.
      case IS_DOUBLE: expiry = zend_dval_to_lval(Z_DVAL_P(options)); timed = true; break;
      case IS_LONG: expiry = Z_LVAL_P(options); timed = true; break;
      // The parser has already turned a direct null into nullptr. This case takes a null found
      // after following a reference, and it also means no options.
      case IS_NULL: break;
      // Booleans, objects and the like end up here and get the type warning.
      default: rejected = true;
    }
  }
  // This has to come before the range check: a rejected argument leaves expiry at 0 with timed
  // possibly set, and would otherwise be reported as too small instead of as the wrong type.
  if (rejected) {
    php_error_docref(nullptr, E_WARNING, "Expire must be a long, double, or a numeric string");
    RETURN_FALSE;
  }
  /* As in phpredis: a timeout of 0 (or an EX of 0) is refused, not taken as no expiry. */
  if ((timed || unit) && expiry < 1) {
    php_error_docref(nullptr, E_WARNING, "EXPIRE can't be < 1");
    RETURN_FALSE;
  }
  // With an array, an expiry of 1 or more always comes with unit set, so what passes this test is
  // a bare lifetime. set($k, $v, 60) goes out as SETEX key 60 value. The call is made under
  // SETEX's id and with no cache callback, not with the id and callback this builder was given.
  if (expiry >= 1 && !unit && !cond && !keepTtl && !get) {
    veskQueueFormatted(return_value, client, VESK_CMD_SETEX, nullptr, "KlZ", key, (int64_t)expiry, value);
    return;
  }
  // What is left is SET itself, without options or with those from an array. Its length varies, so
  // the request is built in several steps on one call record instead of through
  // veskQueueFormatted.
  veskCall call;
  if (!veskCallBegin(&call, return_value, client, id, cacheCb)) return;
  int rc = veskFormatCommand(call.request, client, "KZ", key, value);
  // Each step runs only if the ones before it succeeded, so rc keeps the first failure. For ['NX',
  // 'EX' => 60] the arguments after the value are EX, 60 and NX, in this fixed order whatever the
  // order in the array.
  if (rc == 0 && unit) rc = veskFormatCommand(call.request, client, "Sl", unit, (int64_t)expiry);
  if (rc == 0 && cond) rc = veskFormatCommand(call.request, client, "S", cond);
  if (rc == 0 && keepTtl) rc = veskFormatCommand(call.request, client, "s", "KEEPTTL", (size_t)7);
  /* With GET the reply is the old value (or nil), which the default conversion decodes. */
  if (rc == 0 && get) rc = veskFormatCommand(call.request, client, "s", "GET", (size_t)3);
  // rc alone is not enough: encoding the value can run user code, and an exception from it must
  // abort the call even when the formatting reported success.
  if (rc != 0 || EG(exception)) veskCallAbort(&call, return_value);
  else veskCallQueue(&call, return_value);
}

// The INCR and DECR family, with and without a step, for strings and hash fields. The signatures
// differ in count and number type, so each case has its own parse and returns on its own; the
// integer string commands share the default case.
VESK_BUILDER(veskIncrDecrCommand) {
  (void)queryFn;
  zend_string *key, *field;
  switch (id) {
    case VESK_CMD_HINCRBY: {
      zend_long by;
      ZEND_PARSE_PARAMETERS_START(3, 3)
        Z_PARAM_STR(key)
        Z_PARAM_STR(field)
        Z_PARAM_LONG(by)
      ZEND_PARSE_PARAMETERS_END();
      // The hash field is written with "S", as is: it is a name inside the key, so it gets no
      // prefix and no encoding.
      veskQueueFormatted(return_value, client, id, cacheCb, "KSl", key, field, (int64_t)by);
      return;
    }
    case VESK_CMD_HINCRBYFLOAT: {
      double by;
      ZEND_PARSE_PARAMETERS_START(3, 3)
        Z_PARAM_STR(key)
        Z_PARAM_STR(field)
        Z_PARAM_DOUBLE(by)
      ZEND_PARSE_PARAMETERS_END();
      // The increment is passed as a double, which "d" requires; the integer case above uses "l"
      // instead.
      veskQueueFormatted(return_value, client, id, cacheCb, "KSd", key, field, by);
      return;
    }
    case VESK_CMD_INCRBYFLOAT: {
      double by;
      ZEND_PARSE_PARAMETERS_START(2, 2)
        Z_PARAM_STR(key)
        Z_PARAM_DOUBLE(by)
      ZEND_PARSE_PARAMETERS_END();
      veskQueueFormatted(return_value, client, id, cacheCb, "Kd", key, by);
      return;
    }
    default: {
      // Stays 1 when the caller gives no step, which leads to the short command below.
      zend_long step = 1;
      ZEND_PARSE_PARAMETERS_START(1, 2)
        Z_PARAM_STR(key)
        Z_PARAM_OPTIONAL
        Z_PARAM_LONG(step)
      ZEND_PARSE_PARAMETERS_END();
      /* The step decides the command, not the method. */
      bool incr = id == VESK_CMD_INCR || id == VESK_CMD_INCRBY;
      // Calling with a step of 1 picks the form without a number and any other step the form with
      // one. incr($k, 5) goes out as INCRBY key 5, and incrBy($k, 1) as INCR key. A step of 0 or a
      // negative one is sent as it stands, so incr($k, -2) becomes INCRBY key -2.
      if (step == 1) veskQueueFormatted(return_value, client, incr ? VESK_CMD_INCR : VESK_CMD_DECR, cacheCb, "K", key);
      else veskQueueFormatted(return_value, client, incr ? VESK_CMD_INCRBY : VESK_CMD_DECRBY, cacheCb, "Kl", key, (int64_t)step);
    }
  }
}

// SISMEMBER doesn't use VESK_TRY_CACHE, because on a miss the request still needs the encoded
// member that the query set holds. It asks the cache with veskQueryAsk and releases the set
// itself.
VESK_BUILDER(veskSismemberCommand) {
  zend_string *key;
  zval *member;
  ZEND_PARSE_PARAMETERS_START(2, 2)
    Z_PARAM_STR(key)
    Z_PARAM_ZVAL(member)
  ZEND_PARSE_PARAMETERS_END();
  if (queryFn) {
    /* The member is encoded once (encoding may run user code): the lookup compares those bytes
     * and a miss sends them. */
    veskQuerySet set;
    veskQuerySetInitZStr(&set, client, id, key);
    // The set was just initialised with the key, so this member is its first value and is found in
    // values[0] below.
    veskQuerySetAddVal(&set, member);
    int hit = veskQueryAsk(return_value, queryFn, id, &set);
    // Written with "s", raw bytes and length: the value is already encoded, and "Z" would encode
    // it a second time.
    if (!hit) veskQueueFormatted(return_value, client, id, cacheCb, "Ks", key, set.values[0].bytes, (size_t)set.values[0].length);
    // Comes after the request has been formatted, because the bytes sent on a miss belong to the
    // set. It is reached for a hit and for a miss, and is told which of the two it was.
    veskQuerySetRelease(&set, hit);
    return;
  }
  // Without a query there is no set to share, so the member is encoded while the request is
  // formatted.
  veskQueueFormatted(return_value, client, id, cacheCb, "KZ", key, member);
}

static bool veskLexBoundOk(zend_string *b) {
  size_t n = ZSTR_LEN(b);
  const char *s = ZSTR_VAL(b);
  if (n == 0) return true;
  // A single character has to be one of the two open ends, '-' for the lowest and '+' for the
  // highest member.
  if (n == 1) return s[0] == '-' || s[0] == '+';
  // A longer bound needs its bracket, '[' to include the member and '(' to exclude it. "[a"
  // passes, while "a1" and "-a" are refused.
  return s[0] == '[' || s[0] == '(';
}

// ZLEXCOUNT and ZREMRANGEBYLEX. The bounds are checked before a call is begun, so a refusal has
// nothing to clean up, and are then sent as plain strings: encoding them would hide the leading
// bracket from the server.
VESK_BUILDER(veskKeyLexLexCommand) {
  zend_string *key, *min, *max;
  ZEND_PARSE_PARAMETERS_START(3, 3)
    Z_PARAM_STR(key)
    Z_PARAM_STR(min)
    Z_PARAM_STR(max)
  ZEND_PARSE_PARAMETERS_END();
  (void)queryFn;
  if (!veskLexBoundOk(min) || !veskLexBoundOk(max)) {
    php_error_docref(nullptr, E_WARNING, "Min/Max args can be '-' or '+', or start with '[' or '('");
    RETURN_FALSE;
  }
  veskQueueFormatted(return_value, client, id, cacheCb, "KSS", key, min, max);
}

// Commands without arguments, such as DBSIZE. The empty format adds nothing to the request, so
// what is sent is the command that the id names.
VESK_BUILDER(veskEmptyCommand) {
  ZEND_PARSE_PARAMETERS_NONE();
  (void)queryFn;
  veskQueueFormatted(return_value, client, id, cacheCb, "");
}

// FLUSHDB and FLUSHALL. The word ASYNC is added only when the flag is true; with false or no
// argument the command goes out bare, which leaves the choice of mode to the server.
VESK_BUILDER(veskFlushdbCommand) {
  bool async = false;
  ZEND_PARSE_PARAMETERS_START(0, 1)
    Z_PARAM_OPTIONAL
    Z_PARAM_BOOL(async)
  ZEND_PARSE_PARAMETERS_END();
  (void)queryFn;
  // The length counts the five letters without the closing zero byte, and the cast gives "s" the
  // size_t it reads.
  if (async) veskQueueFormatted(return_value, client, id, cacheCb, "s", "ASYNC", (size_t)5);
  else veskQueueFormatted(return_value, client, id, cacheCb, "");
}

/* INFO and PING: one optional string, written as is. */
VESK_BUILDER(veskOptionalStringCommand) {
  // nullptr stands both for an absent argument and for an explicit null. An empty string is not
  // null, so it is sent as an argument of length zero.
  zend_string *arg = nullptr;
  ZEND_PARSE_PARAMETERS_START(0, 1)
    Z_PARAM_OPTIONAL
    Z_PARAM_STR_OR_NULL(arg)
  ZEND_PARSE_PARAMETERS_END();
  (void)queryFn;
  if (arg) veskQueueFormatted(return_value, client, id, cacheCb, "S", arg);
  else veskQueueFormatted(return_value, client, id, cacheCb, "");
}

// EVAL, EVALSHA and their read-only forms. The first argument is the script or its hash; the id
// decides which, and the code treats both as a plain string.
VESK_BUILDER(veskEvalCommand) {
  zend_string *script;
  HashTable *args = nullptr;
  // With no third argument the count is 0, so the elements of args are all sent as plain arguments
  // and none gets the key prefix.
  zend_long numKeys = 0;
  ZEND_PARSE_PARAMETERS_START(1, 3)
    Z_PARAM_STR(script)
    Z_PARAM_OPTIONAL
    Z_PARAM_ARRAY_HT_OR_NULL(args)
    Z_PARAM_LONG(numKeys)
  ZEND_PARSE_PARAMETERS_END();
  (void)queryFn;
  veskCall call;
  if (!veskCallBegin(&call, return_value, client, id, cacheCb)) return;
  // The key count stands before the keys in the command, so it is written ahead of the loop and
  // exactly as the caller gave it.
  int rc = veskFormatCommand(call.request, client, "Sl", script, (int64_t)numKeys);
  if (args) {
    // Counts positions in the array, not its keys, so an array with string keys or gaps is still
    // split correctly. With ['k', 'a', 'b'] and numKeys = 1, 'k' is sent as a key under the
    // prefix, and 'a' and 'b' go without it.
    zend_long i = 0;
    zval *v;
    ZEND_HASH_FOREACH_VAL(args, v) {
      if (rc != 0) break;
      rc = i++ < numKeys ? veskKeyRequestAppendKeyZVal(call.request, client->options.prefix, v)
                         : veskKeyRequestAppendZVal(call.request, nullptr, v);
    } ZEND_HASH_FOREACH_END();
  }
  if (rc != 0 || EG(exception)) veskCallAbort(&call, return_value);
  else veskCallQueue(&call, return_value);
}

/* ---- lists of keys, values and fields ---------------------------------------------------- */

/* Appends every present element of ht as a key under the prefix. */
static int veskAppendKeys(veskKeyRequest *request, veskClient *client, HashTable *ht) {
  zval *v;
  ZEND_HASH_FOREACH_VAL(ht, v) {
    // Stops at the first element that can't be appended. The request is then half built, which is
    // fine because the caller passes the -1 on to veskCallFinish, which aborts the call.
    if (veskKeyRequestAppendKeyZVal(request, client->options.prefix, v) != 0) return -1;
  } ZEND_HASH_FOREACH_END();
  return 0;
}

/* The keys of a variadic call: its arguments, or the elements of a single array argument. */
static int veskAppendVarkeys(veskKeyRequest *request, veskClient *client, zval *args, uint32_t argc) {
  // This lets del($a, $b) and del([$a, $b]) build the same request. An array is unpacked only when
  // it is the sole argument; next to others it is handed on like the rest, as one key.
  if (argc == 1 && Z_TYPE(args[0]) == IS_ARRAY) return veskAppendKeys(request, client, Z_ARRVAL(args[0]));
  for (uint32_t i = 0; i < argc; i++) {
    if (veskKeyRequestAppendKeyZVal(request, client->options.prefix, &args[i]) != 0) return -1;
  }
  return 0;
}

// Common end of the builders that assemble a request in several steps. It must be the last use of
// the call, as the record is queued or aborted here. The exception test catches user code that
// threw while a value was encoded, even if rc is 0. It isn't static, unlike the builders, so it
// can be called from outside.
void veskCallFinish(veskCall *call, zval *return_value, int rc) {
  if (rc != 0 || EG(exception)) veskCallAbort(call, return_value);
  else veskCallQueue(call, return_value);
}

// DEL and UNLINK, with keys as separate arguments or as one array.
VESK_BUILDER(veskVarkeyCommand) {
  zval *args = nullptr;
  uint32_t argc = 0;
  // The minimum is 0, so a call without arguments is not an engine error; it gets false from the
  // test below.
  ZEND_PARSE_PARAMETERS_START(0, -1)
    Z_PARAM_VARIADIC('*', args, argc)
  ZEND_PARSE_PARAMETERS_END();
  (void)queryFn;
  if (argc == 0) RETURN_FALSE;
  veskCall call;
  if (!veskCallBegin(&call, return_value, client, id, cacheCb)) RETURN_FALSE;
  // The keys are appended while the arguments of this call are evaluated, so veskCallFinish sees
  // both their result and an exception raised by converting one of them.
  veskCallFinish(&call, return_value, veskAppendVarkeys(call.request, client, args, argc));
  // As in LREM, the internal error type is not handed to the caller but replaced by false.
  if (Z_TYPE_P(return_value) == _IS_ERROR) ZVAL_FALSE(return_value);
}

// EXISTS takes its keys in the same two forms as DEL, but can be answered from the cache. The keys
// are therefore walked twice, once for the query set and, on a miss, again for the request.
VESK_BUILDER(veskExistsCommand) {
  zval *args = nullptr;
  uint32_t argc = 0;
  ZEND_PARSE_PARAMETERS_START(0, -1)
    Z_PARAM_VARIADIC('*', args, argc)
  ZEND_PARSE_PARAMETERS_END();
  // Without a key there is nothing to ask, and the server refuses EXISTS with no arguments. Both
  // ways to name no key, no argument and an empty array, are answered with false here.
  if (argc == 0 || (argc == 1 && Z_TYPE(args[0]) == IS_ARRAY && zend_hash_num_elements(Z_ARRVAL(args[0])) == 0)) RETURN_FALSE;
  if (queryFn) {
    veskQuerySet set;
    veskQuerySetInit(&set, client, id, 0);
    // The same test as in veskAppendVarkeys. The two have to agree, or the cache would be asked
    // about other keys than the server.
    if (argc == 1 && Z_TYPE(args[0]) == IS_ARRAY) {
      zval *k;
      ZEND_HASH_FOREACH_VAL(Z_ARRVAL(args[0]), k) { veskQuerySetAddKeyZVal(&set, k); }
      ZEND_HASH_FOREACH_END();
    } else {
      for (uint32_t i = 0; i < argc; i++) veskQuerySetAddKeyZVal(&set, &args[i]);
    }
    // After veskTryCache the set is not touched again here. That differs from the builders that
    // use veskQueryAsk, which release the set themselves.
    if (veskTryCache(return_value, queryFn, id, &set)) return;
  }
  veskCall call;
  if (!veskCallBegin(&call, return_value, client, id, cacheCb)) return;
  veskCallFinish(&call, return_value, veskAppendVarkeys(call.request, client, args, argc));
}

// MGET: the keys come as one array. The reply is matched to them by position, so the query and the
// request both walk the array in its own order and keep duplicates.
VESK_BUILDER(veskMgetCommand) {
  HashTable *keys;
  ZEND_PARSE_PARAMETERS_START(1, 1)
    Z_PARAM_ARRAY_HT(keys)
  ZEND_PARSE_PARAMETERS_END();
  // MGET needs at least one key, so an empty array gets false without asking the cache or the
  // server.
  if (zend_hash_num_elements(keys) == 0) RETURN_FALSE;
  if (queryFn) {
    veskQuerySet set;
    veskQuerySetInit(&set, client, id, 0);
    zval *k;
    ZEND_HASH_FOREACH_VAL(keys, k) { veskQuerySetAddKeyZVal(&set, k); }
    ZEND_HASH_FOREACH_END();
    if (veskTryCache(return_value, queryFn, id, &set)) return;
  }
  veskCall call;
  if (!veskCallBegin(&call, return_value, client, id, cacheCb)) return;
  veskCallFinish(&call, return_value, veskAppendKeys(call.request, client, keys));
}

/* Each entry of a key => value array: the key under the prefix (keys) or as is (hash fields),
 * an integer key in decimal, then the value encoded. */
static int veskAppendPairs(veskKeyRequest *request, veskClient *client, HashTable *pairs, bool keys) {
  zend_string *k;
  zend_ulong idx;
  zval *v;
  // PHP stores a key such as "12" as the integer 12, so integer keys are ordinary names here and
  // must be written back as digits. For these k is null and idx holds the number; the cast to
  // int64_t restores the sign, so key -3 goes out as "-3" and not as a huge unsigned number.
  ZEND_HASH_FOREACH_KEY_VAL(pairs, idx, k, v) {
    int rc = k ? veskFormatCommand(request, client, keys ? "KZ" : "SZ", k, v)
               : veskFormatCommand(request, client, keys ? "LZ" : "lZ", (int64_t)idx, v);
    if (rc != 0) return -1;
  } ZEND_HASH_FOREACH_END();
  return 0;
}

// MSET and MSETNX: the array's keys are server keys, so veskAppendPairs is called with true and
// puts each under the prefix.
VESK_BUILDER(veskMsetCommand) {
  HashTable *pairs;
  ZEND_PARSE_PARAMETERS_START(1, 1)
    Z_PARAM_ARRAY_HT(pairs)
  ZEND_PARSE_PARAMETERS_END();
  (void)queryFn;
  // Tested before the call is begun, so there is no record to abort. A command without a single
  // pair would only draw an error from the server.
  if (zend_hash_num_elements(pairs) == 0) RETURN_FALSE;
  veskCall call;
  if (!veskCallBegin(&call, return_value, client, id, cacheCb)) return;
  veskCallFinish(&call, return_value, veskAppendPairs(call.request, client, pairs, true));
}

// A key and one or more members, values or fields: the pushes, SADD, SREM, ZREM, HDEL, ZMSCORE and
// SMISMEMBER. SMISMEMBER alone has a query in the table; the others take the direct path at the
// end.
VESK_BUILDER(veskVarvalCommand) {
  zend_string *key;
  zval *args = nullptr;
  uint32_t argc = 0;
  ZEND_PARSE_PARAMETERS_START(2, -1)
    Z_PARAM_STR(key)
    Z_PARAM_VARIADIC('+', args, argc)
  ZEND_PARSE_PARAMETERS_END();
  if (queryFn) {
    /* As for SISMEMBER: members encoded once, for the lookup and for the request. */
    veskQuerySet set;
    veskQuerySetInitZStr(&set, client, id, key);
    // The values are added in argument order, and both the reply and the request below depend on
    // that order.
    for (uint32_t i = 0; i < argc; i++) veskQuerySetAddVal(&set, &args[i]);
    int hit = veskQueryAsk(return_value, queryFn, id, &set);
    veskCall call;
    // On a hit the answer is already in return_value and no call is begun. If beginning the call
    // fails, control still goes on to the release below, which a return at this point would skip.
    if (!hit && veskCallBegin(&call, return_value, client, id, cacheCb)) {
      int rc = veskFormatCommand(call.request, client, "K", key);
      // The members come from the set in their encoded form, not from args, so they are sent as
      // raw bytes.
      for (uint32_t i = 0; i < set.valueCount && rc == 0; i++) {
        rc = veskFormatCommand(call.request, client, "s", set.values[i].bytes, (size_t)set.values[i].length);
      }
      veskCallFinish(&call, return_value, rc);
    }
    // Reached on a hit, on a miss and when the call could not begin. It must follow the formatting
    // above, which reads the bytes held by the set.
    veskQuerySetRelease(&set, hit);
    return;
  }
  veskCall call;
  if (!veskCallBegin(&call, return_value, client, id, cacheCb)) return;
  int rc = veskFormatCommand(call.request, client, "K", key);
  /* Field names are names, not values: never serialized. */
  const char *each = id == VESK_CMD_HDEL ? "z" : "Z";
  // One letter is applied to each argument in turn, and the loop ends at the first failure, which
  // veskCallFinish then turns into an abort.
  for (uint32_t i = 0; i < argc && rc == 0; i++) rc = veskFormatCommand(call.request, client, each, &args[i]);
  veskCallFinish(&call, return_value, rc);
}

/* HSET key field value [field value ...], or HSET key [field => value, ...]. */
static void veskHsetArray(zval *return_value, veskClient *client, uint32_t id, veskCacheCbFn cacheCb, zend_string *key,
                          HashTable *pairs) {
  // An empty array would send HSET with a key and no field. It gets the same warning as an
  // incomplete pair in the list form.
  if (zend_hash_num_elements(pairs) == 0) {
    php_error_docref(nullptr, E_WARNING, "Wrong number of hSet arguments");
    RETURN_FALSE;
  }
  veskCall call;
  if (!veskCallBegin(&call, return_value, client, id, cacheCb)) return;
  int rc = veskFormatCommand(call.request, client, "K", key);
  // Called with false: the array's keys are hash fields and go out without the prefix, which
  // belongs to the hash's own key alone.
  if (rc == 0) rc = veskAppendPairs(call.request, client, pairs, false);
  veskCallFinish(&call, return_value, rc);
}

// HSET in both of its forms, and HSETNX, which takes exactly one field and value.
VESK_BUILDER(veskHsetCommand) {
  zend_string *key, *field;
  zval *value, *rest = nullptr;
  uint32_t restc = 0;
  bool nx = id == VESK_CMD_HSETNX;
  // Two arguments can only be the array form, since the list form needs at least three. HSETNX has
  // no array form, so with two arguments it goes on to the parse below and fails there on the
  // count.
  if (!nx && ZEND_NUM_ARGS() == 2) {
    HashTable *pairs;
    ZEND_PARSE_PARAMETERS_START(2, 2)
      Z_PARAM_STR(key)
      Z_PARAM_ARRAY_HT(pairs)
    ZEND_PARSE_PARAMETERS_END();
    veskHsetArray(return_value, client, id, cacheCb, key, pairs);
    return;
  }
  // HSETNX is limited to three arguments and so always has restc 0. HSET has no upper limit, and
  // what follows the first pair is collected in rest.
  ZEND_PARSE_PARAMETERS_START(3, nx ? 3 : -1)
    Z_PARAM_STR(key)
    Z_PARAM_STR(field)
    Z_PARAM_ZVAL(value)
    Z_PARAM_VARIADIC('*', rest, restc)
  ZEND_PARSE_PARAMETERS_END();
  (void)queryFn;
  // rest must consist of whole pairs. hSet($k, 'a', 1, 'b') leaves restc = 1 and is refused;
  // adding a value for 'b' makes it 2.
  if (restc % 2) {
    php_error_docref(nullptr, E_WARNING, "Wrong number of hSet arguments");
    RETURN_FALSE;
  }
  veskCall call;
  if (!veskCallBegin(&call, return_value, client, id, cacheCb)) return;
  int rc = veskFormatCommand(call.request, client, "KSZ", key, field, value);
  // Each turn writes one field plain and its value encoded, the same treatment that "KSZ" gives
  // the first pair.
  for (uint32_t i = 0; i + 1 < restc && rc == 0; i += 2) rc = veskFormatCommand(call.request, client, "zZ", &rest[i], &rest[i + 1]);
  veskCallFinish(&call, return_value, rc);
}

// HMSET has only the array form. As in HSET, the fields are sent without the prefix and the values
// encoded.
VESK_BUILDER(veskHmsetCommand) {
  zend_string *key;
  HashTable *pairs;
  ZEND_PARSE_PARAMETERS_START(2, 2)
    Z_PARAM_STR(key)
    Z_PARAM_ARRAY_HT(pairs)
  ZEND_PARSE_PARAMETERS_END();
  (void)queryFn;
  veskCall call;
  if (!veskCallBegin(&call, return_value, client, id, cacheCb)) return;
  int rc = veskFormatCommand(call.request, client, "K", key);
  if (rc == 0) rc = veskAppendPairs(call.request, client, pairs, false);
  veskCallFinish(&call, return_value, rc);
}

/* The field list goes into the pending record: the reply is values only, in request order, and
 * the converter pairs the i-th kept name with the i-th value. Only names that have a plain
 * string form of their own are kept (references followed), so what is paired is exactly what
 * was sent. */
VESK_BUILDER(veskHmgetCommand) {
  zend_string *key;
  HashTable *fields;
  ZEND_PARSE_PARAMETERS_START(2, 2)
    Z_PARAM_STR(key)
    Z_PARAM_ARRAY_HT(fields)
  ZEND_PARSE_PARAMETERS_END();
  (void)queryFn;
  zval names;
  // The size is an upper bound, as entries that can't serve as a field name are left out below.
  array_init_size(&names, zend_hash_num_elements(fields));
  zval *v;
  ZEND_HASH_FOREACH_VAL(fields, v) {
    zval name;
    ZVAL_DEREF(v); /* an element a by-reference loop left behind is its value */
    // Each kept name becomes a string with a reference of its own, which the list takes over.
    // Empty strings, null, floats, booleans and arrays are skipped: [1, '', 'a', null] leaves
    // ["1", "a"]. Duplicates stay, so positions still match the reply.
    if (Z_TYPE_P(v) == IS_LONG) ZVAL_STR(&name, zend_long_to_str(Z_LVAL_P(v)));
    else if (Z_TYPE_P(v) == IS_STRING && Z_STRLEN_P(v)) ZVAL_STR_COPY(&name, Z_STR_P(v));
    else continue;
    add_next_index_zval(&names, &name);
  } ZEND_HASH_FOREACH_END();
  // This also covers an array whose entries were all skipped, not just an empty one. The list
  // exists by now, so it has to be freed before returning.
  if (zend_hash_num_elements(Z_ARRVAL(names)) == 0) {
    zval_ptr_dtor(&names);
    RETURN_FALSE;
  }
  if (queryFn) {
    veskQuerySet set;
    veskQuerySetInitZStr(&set, client, id, key);
    zval *name;
    // The query is filled from names and not from fields, so that the cache is asked about the
    // same list that the server would get. The entries are known to be strings here, which is what
    // makes Z_STR_P valid without a test.
    ZEND_HASH_FOREACH_VAL(Z_ARRVAL(names), name) { veskQuerySetAddMem(&set, Z_STR_P(name)); }
    ZEND_HASH_FOREACH_END();
    if (veskTryCache(return_value, queryFn, id, &set)) {
      // On a hit no pending record was made to take over the list, so this function still owns it
      // and frees it. The same holds when veskCallBegin fails below.
      zval_ptr_dtor(&names);
      return;
    }
  }
  veskCall call;
  if (!veskCallBegin(&call, return_value, client, id, cacheCb)) {
    zval_ptr_dtor(&names);
    return;
  }
  /* From here the pending record owns the list; an abort frees it with the record. */
  ZVAL_COPY_VALUE(&call.pending->context, &names);
  // names may still be read from here on, but must not be freed: the plain copy into the record
  // added no reference, so a second destructor call would release the list twice.
  int rc = veskFormatCommand(call.request, client, "K", key);
  zval *name;
  ZEND_HASH_FOREACH_VAL(Z_ARRVAL(names), name) {
    if (rc != 0) break;
    rc = veskFormatCommand(call.request, client, "S", Z_STR_P(name));
  } ZEND_HASH_FOREACH_END();
  // Has to come after the last use of names, since an abort frees the record and the list with it.
  veskCallFinish(&call, return_value, rc);
}

// Table entry with a builder alone: no raw query, no query function, and no reply converter, which
// leaves the reply to the default conversion. The order of the four slots is the same in the
// macros below.
#define B(fn) {fn, nullptr, nullptr, nullptr}
// As above, but with a converter for replies that need their own shape, such as the 0 or 1 of
// SETNX turned into a bool.
#define BR(fn, reply) {fn, nullptr, nullptr, reply}
/* Cacheable reads: raw query (for rawCommand) and query function. */
#define Q(fn, raw, query) {fn, raw, query, nullptr}
// A cacheable read whose reply also needs a converter, such as HEXISTS, SISMEMBER or HMGET. The
// raw slot may be nullptr, as for TYPE, while the query function is still set.
#define QR(fn, raw, query, reply) {fn, raw, query, reply}

/* Indexed by command id; the order is the core table's. */
const veskPhpCommand veskPhpCommands[VESK_COMMAND_COUNT] = {
    B(veskKeyValCommand),                                   /* APPEND */
    B(veskEmptyCommand),                                    /* DBSIZE */
    B(veskIncrDecrCommand),                                 /* DECR */
    B(veskIncrDecrCommand),                                 /* DECRBY */
    B(veskVarkeyCommand),                                   /* DEL */
    BR(veskEvalCommand, veskEvalReply),                     /* EVAL */
    BR(veskEvalCommand, veskEvalReply),                     /* EVALSHA */
    Q(veskExistsCommand, veskRawKeyQueryFn, veskExistsQueryCb), /* EXISTS */
    BR(veskKeyLongCommand, veskLongToBool),                 /* EXPIRE */
    BR(veskKeyLongCommand, veskLongToBool),                 /* EXPIREAT */
    B(veskFlushdbCommand),                                  /* FLUSHALL */
    B(veskFlushdbCommand),                                  /* FLUSHDB */
    Q(veskKeyCommand, veskRawFullQueryFn, veskFullQueryFn), /* GET */
    Q(veskKeyLongCommand, veskRawKeyLongQueryFn, veskGetBitQueryFn), /* GETBIT */
    Q(veskGetrangeCommand, veskRawKeyLongLongQueryFn, veskGetrangeQueryFn), /* GETRANGE */
    B(veskVarvalCommand),                                   /* HDEL */
    QR(veskKeyMemCommand, veskRawKeyMemQueryFn, veskHgetQueryFn, veskLongToBool), /* HEXISTS */
    Q(veskKeyMemCommand, veskRawKeyMemQueryFn, veskHgetQueryFn), /* HGET */
    Q(veskKeyCommand, veskRawFullQueryFn, veskFullQueryFn), /* HGETALL */
    B(veskIncrDecrCommand),                                 /* HINCRBY */
    BR(veskIncrDecrCommand, veskStringToFloat),             /* HINCRBYFLOAT */
    Q(veskKeyCommand, veskRawFullQueryFn, veskFullQueryFn), /* HKEYS */
    Q(veskLenCommand, veskRawKeyQueryFn, veskQueryLenFn),   /* HLEN */
    QR(veskHmgetCommand, veskRawKeyMemQueryFn, veskHmgetQueryFn, veskZipKeysAndVals), /* HMGET */
    B(veskHmsetCommand),                                    /* HMSET */
    B(veskHsetCommand),                                     /* HSET */
    BR(veskHsetCommand, veskLongToBool),                    /* HSETNX */
    Q(veskKeyMemCommand, veskRawKeyMemQueryFn, veskHgetQueryFn), /* HSTRLEN */
    Q(veskKeyCommand, veskRawFullQueryFn, veskFullQueryFn), /* HVALS */
    B(veskIncrDecrCommand),                                 /* INCR */
    B(veskIncrDecrCommand),                                 /* INCRBY */
    BR(veskIncrDecrCommand, veskStringToFloat),             /* INCRBYFLOAT */
    BR(veskInfoCommand, veskInfoResponseToZVal),            /* INFO */
    Q(veskLindexCommand, nullptr, veskLindexQueryFn),       /* LINDEX */
    B(veskLinsertCommand),                                  /* LINSERT */
    Q(veskLenCommand, veskRawKeyQueryFn, veskQueryLenFn),   /* LLEN */
    B(veskKeyLongCommand),                                  /* LPOP */
    B(veskVarvalCommand),                                   /* LPUSH */
    B(veskVarvalCommand),                                   /* LPUSHX */
    Q(veskKeyLongLongCommand, veskRawKeyLongLongQueryFn, veskLrangeQueryFn), /* LRANGE */
    B(veskLremCommand),                                     /* LREM */
    B(veskKeyLongMemCommand),                               /* LSET */
    B(veskKeyLongLongCommand),                              /* LTRIM */
    Q(veskMgetCommand, veskMkeyQueryFn, veskMgetQueryFn),   /* MGET */
    B(veskMsetCommand),                                     /* MSET */
    BR(veskMsetCommand, veskLongToBool),                    /* MSETNX */
    B(veskOptionalStringCommand),                           /* PING */
    B(veskSetExCommand),                                    /* PSETEX */
    B(veskKeyCommand),                                      /* PTTL */
    B(veskKeyKeyCommand),                                   /* RENAME */
    BR(veskKeyKeyCommand, veskLongToBool),                  /* RENAMENX */
    B(veskKeyLongCommand),                                  /* RPOP */
    B(veskVarvalCommand),                                   /* RPUSH */
    B(veskVarvalCommand),                                   /* RPUSHX */
    B(veskVarvalCommand),                                   /* SADD */
    Q(veskLenCommand, veskRawKeyQueryFn, veskQueryLenFn),   /* SCARD */
    B(veskSetCommand),                                      /* SET */
    B(veskKeyLongBoolCommand),                              /* SETBIT */
    B(veskSetExCommand),                                    /* SETEX */
    BR(veskKeyValCommand, veskLongToBool),                  /* SETNX */
    B(veskKeyLongMemCommand),                               /* SETRANGE */
    QR(veskSismemberCommand, veskRawKeyValQueryFn, veskSetIsMemQueryFn, veskLongToBool), /* SISMEMBER */
    Q(veskKeyCommand, veskRawFullQueryFn, veskFullQueryFn), /* SMEMBERS */
    Q(veskVarvalCommand, veskRawKeyMemQueryFn, veskSetMIsMemberQueryFn), /* SMISMEMBER */
    BR(veskKeyKeyMemCommand, veskLongToBool),               /* SMOVE */
    B(veskKeyLongCommand),                                  /* SPOP */
    B(veskKeyLongCommand),                                  /* SRANDMEMBER */
    B(veskVarvalCommand),                                   /* SREM */
    Q(veskLenCommand, veskRawKeyQueryFn, veskQueryLenFn),   /* STRLEN */
    B(veskKeyCommand),                                      /* TTL */
    B(veskVarkeyCommand),                                   /* UNLINK */
    B(veskZaddCommand),                                     /* ZADD */
    Q(veskLenCommand, veskRawKeyQueryFn, veskQueryLenFn),   /* ZCARD */
    B(veskKeyMemMemCommand),                                /* ZCOUNT */
    BR(veskZdiffCommand, veskZipZsetVals),                  /* ZDIFF */
    B(veskZdiffCommand),                                    /* ZDIFFSTORE */
    B(veskZincrbyCommand),                                  /* ZINCRBY */
    BR(veskZInterUnionCommand, veskZipZsetVals),            /* ZINTER */
    B(veskZInterUnionCommand),                              /* ZINTERSTORE */
    B(veskKeyLexLexCommand),                                /* ZLEXCOUNT */
    B(veskVarvalCommand),                                   /* ZMSCORE */
    BR(veskKeyLongCommand, veskZipZpopVals),                /* ZPOPMAX */
    BR(veskKeyLongCommand, veskZipZpopVals),                /* ZPOPMIN */
    BR(veskZrangeCommand, veskZipZsetVals),                 /* ZRANGE */
    B(veskZrangeByLexCommand),                              /* ZRANGEBYLEX */
    BR(veskZrangeByScoreCommand, veskZipZsetVals),          /* ZRANGEBYSCORE */
    B(veskKeyValCommand),                                   /* ZRANK */
    B(veskVarvalCommand),                                   /* ZREM */
    B(veskKeyLexLexCommand),                                /* ZREMRANGEBYLEX */
    B(veskKeyLongLongCommand),                              /* ZREMRANGEBYRANK */
    B(veskKeyMemMemCommand),                                /* ZREMRANGEBYSCORE */
    BR(veskZrangeCommand, veskZipZsetVals),                 /* ZREVRANGE */
    B(veskZrangeByLexCommand),                              /* ZREVRANGEBYLEX */
    BR(veskZrangeByScoreCommand, veskZipZsetVals),          /* ZREVRANGEBYSCORE */
    B(veskKeyValCommand),                                   /* ZREVRANK */
    B(veskKeyValCommand),                                   /* ZSCORE */
    BR(veskZInterUnionCommand, veskZipZsetVals),            /* ZUNION */
    B(veskZInterUnionCommand),                              /* ZUNIONSTORE */
    /* The commands added after the first 98. */
    B(veskPatternCommand),                                  /* BITCOUNT */
    B(veskPatternCommand),                                  /* BITOP */
    B(veskPatternCommand),                                  /* BITPOS */
    BR(veskServerCommand, veskClientReply),                 /* CLIENT */
    BR(veskServerCommand, veskRawReply),                    /* CONFIG */
    BR(veskOptionsCommand, veskLongToBool),                 /* COPY */
    BR(veskPatternCommand, veskRawReply),                   /* DUMP */
    BR(veskPatternCommand, veskRawReply),                   /* ECHO */
    BR(veskEvalCommand, veskEvalReply),                     /* EVALSHA_RO */
    BR(veskEvalCommand, veskEvalReply),                     /* EVAL_RO */
    B(veskPatternCommand),                                  /* EXPIRETIME */
    B(veskGeoCommand),                                      /* GEOADD */
    BR(veskPatternCommand, veskStringToFloat),              /* GEODIST */
    BR(veskPatternCommand, veskRawReply),                   /* GEOHASH */
    BR(veskPatternCommand, veskRawReply),                   /* GEOPOS */
    BR(veskGeoCommand, veskGeoReply),                       /* GEORADIUS */
    BR(veskGeoCommand, veskGeoReply),                       /* GEORADIUSBYMEMBER */
    BR(veskGeoCommand, veskGeoReply),                       /* GEOSEARCH */
    B(veskGeoCommand),                                      /* GEOSEARCHSTORE */
    B(veskPatternCommand),                                  /* GETDEL */
    B(veskOptionsCommand),                                  /* GETEX */
    B(veskPatternCommand),                                  /* GETSET */
    BR(veskRandomFieldCommand, veskRandomFieldReply),       /* HRANDFIELD */
    B(veskScanCommand),                                     /* HSCAN */
    BR(veskPatternCommand, veskRawReply),                   /* KEYS */
    BR(veskOptionsCommand, veskResp2Reply),                 /* LCS */
    B(veskPatternCommand),                                  /* LMOVE */
    BR(veskMpopCommand, veskMpopReply),                     /* LMPOP */
    B(veskOptionsCommand),                                  /* LPOS */
    BR(veskPatternCommand, veskRawReply),                   /* OBJECT */
    BR(veskPatternCommand, veskLongToBool),                 /* PERSIST */
    BR(veskPatternCommand, veskLongToBool),                 /* PEXPIRE */
    BR(veskPatternCommand, veskLongToBool),                 /* PEXPIREAT */
    B(veskPatternCommand),                                  /* PEXPIRETIME */
    B(veskPatternCommand),                                  /* PFADD */
    B(veskPatternCommand),                                  /* PFCOUNT */
    B(veskPatternCommand),                                  /* PFMERGE */
    BR(veskPatternCommand, veskRawReply),                   /* RANDOMKEY */
    B(veskOptionsCommand),                                  /* RESTORE */
    B(veskPatternCommand),                                  /* RPOPLPUSH */
    B(veskScanCommand),                                     /* SCAN */
    BR(veskServerCommand, veskRawReply),                    /* SCRIPT */
    B(veskPatternCommand),                                  /* SDIFF */
    B(veskPatternCommand),                                  /* SDIFFSTORE */
    B(veskPatternCommand),                                  /* SINTER */
    B(veskSintercardCommand),                               /* SINTERCARD */
    B(veskPatternCommand),                                  /* SINTERSTORE */
    B(veskSortCommand),                                     /* SORT */
    B(veskSortCommand),                                     /* SORT_RO */
    B(veskScanCommand),                                     /* SSCAN */
    B(veskPatternCommand),                                  /* SUNION */
    B(veskPatternCommand),                                  /* SUNIONSTORE */
    B(veskPatternCommand),                                  /* SWAPDB */
    BR(veskPatternCommand, veskRawReply),                   /* TIME */
    B(veskPatternCommand),                                  /* TOUCH */
    QR(veskPatternCommand, nullptr, veskTypeQueryFn, veskTypeReply), /* TYPE */
    B(veskPatternCommand),                                  /* XACK */
    BR(veskStreamCommand, veskStreamReply),                 /* XADD */
    BR(veskStreamCommand, veskStreamReply),                 /* XAUTOCLAIM */
    BR(veskStreamCommand, veskStreamReply),                 /* XCLAIM */
    B(veskPatternCommand),                                  /* XDEL */
    BR(veskStreamCommand, veskStreamReply),                 /* XGROUP */
    BR(veskStreamCommand, veskStreamReply),                 /* XINFO */
    B(veskPatternCommand),                                  /* XLEN */
    BR(veskStreamCommand, veskStreamReply),                 /* XPENDING */
    BR(veskStreamCommand, veskStreamReply),                 /* XRANGE */
    BR(veskStreamCommand, veskStreamReply),                 /* XREAD */
    BR(veskStreamCommand, veskStreamReply),                 /* XREADGROUP */
    BR(veskStreamCommand, veskStreamReply),                 /* XREVRANGE */
    BR(veskStreamCommand, veskStreamReply),                 /* XTRIM */
    BR(veskMpopCommand, veskMpopReply),                     /* ZMPOP */
    BR(veskRandomFieldCommand, veskZipZsetVals),            /* ZRANDMEMBER */
    B(veskZrangestoreCommand),                              /* ZRANGESTORE */
    B(veskScanCommand),                                     /* ZSCAN */
};
