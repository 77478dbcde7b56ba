/* Client options and the small value helpers of Vesk\Vesk: reading and changing a client's
 * serializer, compressor, level, key prefix and compatibility flag, the link's command timeout,
 * and the methods that expose the client's encoding, prefix, link and last error. Options are
 * private to the PHP object; only the command timeout belongs to the shared link. */
#include "options.h"

#include <math.h>

#include "commands.h"
#include "encoding.h"
#include "surface.h"

// A plain struct assignment that overwrites the prefix pointer without releasing it, so it suits
// only options that hold no prefix reference.
void veskOptionsInit(veskOptions *options) { *options = veskDefaultOptions; }

// Clearing the pointer makes a second call harmless, and lets the prefix setter use this function
// to drop the old prefix while the options stay in use.
void veskOptionsRelease(veskOptions *options) {
  if (options->prefix) {
    zend_string_release(options->prefix);
    options->prefix = nullptr;
  }
}

// The caller owns the returned reference in both cases and must release it; the key passed in is
// not consumed. Prefix "app:" and key "k" give the new string "app:k", while a null or empty
// prefix gives the key itself with one more reference.
zend_string *veskPrefixKeyZStr(zend_string *key, zend_string *prefix) {
  if (!prefix || ZSTR_LEN(prefix) == 0) return zend_string_copy(key);
  return zend_string_concat2(ZSTR_VAL(prefix), ZSTR_LEN(prefix), ZSTR_VAL(key), ZSTR_LEN(key));
}

/* Whole seconds and the rounded microseconds of a non-negative duration. */
static void veskSplitSeconds(double seconds, int64_t *sec, int32_t *usec) {
  *sec = (int64_t)seconds;
  *usec = (int32_t)((seconds - (double)*sec) * 1000000.0 + 0.5);
}

/* The bound a reply wait of this client has now: the client's own wait bound and the link's
 * command timeout, whichever ends first (zero of either means none). -1 when the link is gone. */
static int veskTimeoutInForce(veskClient *client, double *seconds) {
  int64_t sec;
  int32_t usec;
  // On failure seconds is left unwritten, so callers must test the result before they read it.
  if (veskLinkGetCommandTimeout((uint32_t)client->link, &sec, &usec) != 0) return -1;
  // Both bounds are compared as seconds. A link of 5 and an own bound of 2.5 give 2.5; an own
  // bound of 0 gives the link's 5; a link of 0 with an own 2.5 gives 2.5; two zeros give 0, no
  // bound.
  double link = (double)sec + (double)usec / 1000000.0;
  double own = (double)client->readTimeout.sec + (double)client->readTimeout.usec / 1000000.0;
  *seconds = own > 0 && (link <= 0 || own < link) ? own : link;
  return 0;
}

// Shared by getOption and by option without a value. The client is taken straight from the object,
// so the options kept in it can be read without a working link; the read timeout is the case that
// syncs first, as it depends on the link.
void veskGetOptionHandler(zend_execute_data *execute_data, zval *return_value, zend_long option) {
  veskClient *client = Z_VESK_CLIENT_P(ZEND_THIS);
  const veskOptions &o = client->options;
  switch (option) {
    case VESK_OPT_SERIALIZER:
      RETURN_LONG(o.serializer->id);
    case VESK_OPT_PREFIX:
      // No prefix reads as null, not as an empty string. The setter stores nothing for "", so
      // setting "" and reading back also gives null.
      if (o.prefix) RETURN_STR_COPY(o.prefix);
      RETURN_NULL();
    case VESK_OPT_READ_TIMEOUT: {
      double seconds;
      // The order matters: the sync has to succeed before client->link is used to ask for the
      // link's timeout.
      if (veskGetSyncedObject(&client, ZEND_THIS) != 0 || veskTimeoutInForce(client, &seconds) != 0) RETURN_FALSE;
      RETURN_DOUBLE(seconds);
    }
    case VESK_OPT_COMPRESSION:
      RETURN_LONG(o.compressor->id);
    case VESK_OPT_COMPRESSION_LEVEL:
      RETURN_LONG(o.compressionLevel);
    case VESK_OPT_PHPREDIS_COMPATIBILITY:
      RETURN_BOOL(o.phpredisCompat);
    case VESK_OPT_SCAN:
      RETURN_LONG((zend_long)client->scanFlags);
    case VESK_OPT_TCP_KEEPALIVE: case VESK_OPT_MAX_RETRIES: case VESK_OPT_BACKOFF_ALGORITHM:
    case VESK_OPT_BACKOFF_BASE: case VESK_OPT_BACKOFF_CAP:
      // These options are only stored and handed back by the two handlers. The option constant is
      // itself the array index, which the assertion at the end of the file covers.
      RETURN_LONG(client->keptOptions[option]);
    case VESK_OPT_REPLY_LITERAL:
    case VESK_OPT_NULL_MULTIBULK_AS_NULL:
      RETURN_FALSE;
    default:
      RETURN_FALSE;
  }
}

// Shared by setOption and by option with a value. Returns true when the value is taken and false
// when it is refused or the option is unknown; a refused value leaves the earlier setting in
// force.
void veskSetOptionHandler(zend_execute_data *execute_data, zval *return_value, zend_long option, zval *value) {
  veskClient *client = Z_VESK_CLIENT_P(ZEND_THIS);
  veskOptions &o = client->options;
  int id;
  switch (option) {
    case VESK_OPT_SERIALIZER:
      // The number is turned into a valid id before the table lookup, so an unknown serializer
      // never replaces the current one.
      if (veskLongToSerializer(&id, zval_get_long(value)) != 0) RETURN_FALSE;
      o.serializer = veskGetSerializerInfo(id);
      RETURN_TRUE;
    case VESK_OPT_PREFIX: {
      veskOptionsRelease(&o);
      // zval_get_string returns an owned reference. It either moves into the options or, for an
      // empty string, is released at once, which leaves the client without a prefix.
      zend_string *prefix = zval_get_string(value);
      if (ZSTR_LEN(prefix)) {
        o.prefix = prefix;
      } else {
        zend_string_release(prefix);
      }
      RETURN_TRUE;
    }
    case VESK_OPT_READ_TIMEOUT: {
      // Any comparison with NaN is false, hence the negated test below. The limit of 9.2e18 stays
      // under the int64_t maximum of about 9.22e18, so the cast to whole seconds cannot overflow.
      double seconds = zval_get_double(value);
      /* NaN and infinities have no timeout form; they are refused like a negative one. */
      if (!(seconds >= 0.0) || !isfinite(seconds) || seconds >= 9.2e18) RETURN_FALSE;
      if (veskGetSyncedObject(&client, ZEND_THIS) != 0) RETURN_FALSE;
      /* The client's own reply bound: the link's command timeout is every client's, and one
       * client's option must not change another's waits. */
      int64_t sec;
      int32_t usec;
      // 2.5 is split into 2 seconds and 500000 microseconds.
      veskSplitSeconds(seconds, &sec, &usec);
      // Zero is accepted and means that this client has no bound of its own, so veskTimeoutInForce
      // falls back to the link's command timeout.
      client->readTimeout.sec = sec;
      client->readTimeout.usec = usec;
      RETURN_TRUE;
    }
    case VESK_OPT_COMPRESSION:
      if (veskLongToCompression(&id, zval_get_long(value)) != 0) RETURN_FALSE;
      o.compressor = veskGetCompressionInfo(id);
      RETURN_TRUE;
    case VESK_OPT_COMPRESSION_LEVEL:
      // The level is held apart from the compressor, so choosing another compressor later leaves
      // it unchanged.
      o.compressionLevel = (int32_t)zval_get_long(value);
      RETURN_TRUE;
    case VESK_OPT_PHPREDIS_COMPATIBILITY:
      // The flag can be read but not set: the call warns, changes nothing and returns null, unlike
      // an unknown option, which returns false without a warning.
      php_error_docref(nullptr, E_WARNING, "Unknown option with constant %d", (int)option);
      RETURN_NULL();
    case VESK_OPT_SCAN:
      /* NORETRY and NOPREFIX clear their bit, RETRY and PREFIX set theirs. */
      switch (zval_get_long(value)) {
        // Each call changes one bit and leaves the other alone: with both set, NORETRY leaves just
        // PREFIX. To change both, the option is set twice. The getter returns the combined flags.
        case VESK_SCAN_NORETRY: client->scanFlags &= ~(uint32_t)VESK_SCAN_RETRY; RETURN_TRUE;
        case VESK_SCAN_NOPREFIX: client->scanFlags &= ~(uint32_t)VESK_SCAN_PREFIX; RETURN_TRUE;
        case VESK_SCAN_RETRY: client->scanFlags |= VESK_SCAN_RETRY; RETURN_TRUE;
        case VESK_SCAN_PREFIX: client->scanFlags |= VESK_SCAN_PREFIX; RETURN_TRUE;
        default: RETURN_FALSE;
      }
    case VESK_OPT_TCP_KEEPALIVE: case VESK_OPT_MAX_RETRIES: case VESK_OPT_BACKOFF_ALGORITHM:
    case VESK_OPT_BACKOFF_BASE: case VESK_OPT_BACKOFF_CAP:
      client->keptOptions[option] = zval_get_long(value);
      RETURN_TRUE;
    case VESK_OPT_REPLY_LITERAL:
    case VESK_OPT_NULL_MULTIBULK_AS_NULL:
      // A false value asks for what already holds, so it succeeds silently; only a true value
      // draws the warning and false.
      if (!zend_is_true(value)) RETURN_TRUE;
      php_error_docref(nullptr, E_WARNING, "%s is not supported: replies keep phpredis's default shapes",
                       option == VESK_OPT_REPLY_LITERAL ? "OPT_REPLY_LITERAL" : "OPT_NULL_MULTIBULK_AS_NULL");
      RETURN_FALSE;
    default:
      RETURN_FALSE;
  }
}

PHP_METHOD(Vesk_Vesk, getOption) {
  zend_long option;
  ZEND_PARSE_PARAMETERS_START(1, 1)
    Z_PARAM_LONG(option)
  ZEND_PARSE_PARAMETERS_END();
  veskGetOptionHandler(execute_data, return_value, option);
}

PHP_METHOD(Vesk_Vesk, setOption) {
  zend_long option;
  zval *value;
  ZEND_PARSE_PARAMETERS_START(2, 2)
    Z_PARAM_LONG(option)
    Z_PARAM_ZVAL(value)
  ZEND_PARSE_PARAMETERS_END();
  veskSetOptionHandler(execute_data, return_value, option, value);
}

// Reads or writes depending on the second argument. Null counts as not given, so option(x, null)
// reads the option, whereas setOption(x, null) passes null on as a value.
PHP_METHOD(Vesk_Vesk, option) {
  zend_long option;
  zval *value = nullptr;
  ZEND_PARSE_PARAMETERS_START(1, 2)
    Z_PARAM_LONG(option)
    Z_PARAM_OPTIONAL
    Z_PARAM_ZVAL(value)
  ZEND_PARSE_PARAMETERS_END();
  // Dereferenced before the null test, because a reference to null has the type reference and
  // would otherwise be taken for a value to set.
  if (value) ZVAL_DEREF(value);
  if (!value || Z_TYPE_P(value) == IS_NULL) {
    veskGetOptionHandler(execute_data, return_value, option);
  } else {
    veskSetOptionHandler(execute_data, return_value, option, value);
  }
}

/* Also the handler of readTimeout. */
PHP_METHOD(Vesk_Vesk, getReadTimeout) {
  ZEND_PARSE_PARAMETERS_NONE();
  veskClient *client;
  double seconds;
  // Gives the same number as reading the read timeout option: the bound in force, which may be the
  // link's and not the one this client set.
  if (veskGetSyncedObject(&client, ZEND_THIS) != 0 || veskTimeoutInForce(client, &seconds) != 0) RETURN_FALSE;
  RETURN_DOUBLE(seconds);
}

PHP_METHOD(Vesk_Vesk, _serialize) {
  zval *value;
  ZEND_PARSE_PARAMETERS_START(1, 1)
    Z_PARAM_ZVAL(value)
  ZEND_PARSE_PARAMETERS_END();
  veskClient *client;
  if (veskGetSyncedObject(&client, ZEND_THIS) != 0) RETURN_FALSE;
  char *bytes;
  size_t length;
  // The result tells who owns bytes: nonzero means a buffer this method must free. The return
  // value is copied from it first, so the efree comes last. No compressor is involved here.
  int allocated = client->options.serializer->serialize(&bytes, &length, value);
  RETVAL_STRINGL_FAST(bytes, length);
  if (allocated) efree(bytes);
}

PHP_METHOD(Vesk_Vesk, _unserialize) {
  zend_string *value;
  ZEND_PARSE_PARAMETERS_START(1, 1)
    Z_PARAM_STR(value)
  ZEND_PARSE_PARAMETERS_END();
  veskClient *client;
  if (veskGetSyncedObject(&client, ZEND_THIS) != 0) RETURN_FALSE;
  // The function pointer may be null. In that case, and when decoding fails, the input string is
  // returned unchanged, so a caller cannot tell failure from a plain string by the result.
  veskUnserializeFunc unserialize = client->options.serializer->unserialize;
  zval result;
  if (unserialize && unserialize(&result, ZSTR_VAL(value), ZSTR_LEN(value))) {
    // A decoder may give back a PHP reference. The value inside is copied out with its own
    // reference count before the wrapper is dropped, so the method returns a plain value.
    if (Z_ISREF(result)) {
      ZVAL_COPY(return_value, Z_REFVAL(result));
      zval_ptr_dtor(&result);
      return;
    }
    ZVAL_COPY_VALUE(return_value, &result);
    return;
  }
  RETURN_STR_COPY(value);
}

PHP_METHOD(Vesk_Vesk, _pack) {
  zval *value;
  ZEND_PARSE_PARAMETERS_START(1, 1)
    Z_PARAM_ZVAL(value)
  ZEND_PARSE_PARAMETERS_END();
  veskClient *client;
  if (veskGetSyncedObject(&client, ZEND_THIS) != 0) RETURN_FALSE;
  char *bytes;
  size_t length;
  // Takes the client's whole options, where _serialize calls the serializer alone.
  int allocated = veskPack(&client->options, &bytes, &length, value);
  // Checked before bytes and length are read, since they need not hold a result once an exception
  // is pending.
  if (EG(exception)) RETURN_THROWS();
  RETVAL_STRINGL_FAST(bytes, length);
  if (allocated) efree(bytes);
}

PHP_METHOD(Vesk_Vesk, _unpack) {
  zend_string *value;
  ZEND_PARSE_PARAMETERS_START(1, 1)
    Z_PARAM_STR(value)
  ZEND_PARSE_PARAMETERS_END();
  veskClient *client;
  if (veskGetSyncedObject(&client, ZEND_THIS) != 0) RETURN_FALSE;
  veskUnpack(&client->options, return_value, ZSTR_VAL(value), ZSTR_LEN(value));
}

/* The compressor alone: the client's options with no serializer. */
static veskOptions veskCompressOnly(const veskClient *client) {
  // A copy by value, so the client's own serializer stays as it is. The prefix pointer is copied
  // without a new reference; the copy must therefore not be given to veskOptionsRelease.
  veskOptions o = client->options;
  o.serializer = veskGetSerializerInfo(VESK_SERIALIZER_NONE);
  return o;
}

PHP_METHOD(Vesk_Vesk, _compress) {
  zval *value;
  ZEND_PARSE_PARAMETERS_START(1, 1)
    Z_PARAM_ZVAL(value)
  ZEND_PARSE_PARAMETERS_END();
  veskClient *client;
  if (veskGetSyncedObject(&client, ZEND_THIS) != 0) RETURN_FALSE;
  veskOptions o = veskCompressOnly(client);
  zval text;
  // The value becomes a string first, so the integer 5 is compressed as "5". The reference is kept
  // until the end because bytes may point into this string when nothing was allocated.
  ZVAL_STR(&text, zval_get_string(value));
  char *bytes;
  size_t length;
  int allocated = veskPack(&o, &bytes, &length, &text);
  RETVAL_STRINGL_FAST(bytes, length);
  if (allocated) efree(bytes);
  zval_ptr_dtor(&text);
}

PHP_METHOD(Vesk_Vesk, _uncompress) {
  zend_string *value;
  ZEND_PARSE_PARAMETERS_START(1, 1)
    Z_PARAM_STR(value)
  ZEND_PARSE_PARAMETERS_END();
  veskClient *client;
  if (veskGetSyncedObject(&client, ZEND_THIS) != 0) RETURN_FALSE;
  // Uses the same options without a serializer as _compress, so the two methods mirror each other.
  veskOptions o = veskCompressOnly(client);
  veskUnpack(&o, return_value, ZSTR_VAL(value), ZSTR_LEN(value));
}

PHP_METHOD(Vesk_Vesk, _prefix) {
  zend_string *key;
  ZEND_PARSE_PARAMETERS_START(1, 1)
    Z_PARAM_STR(key)
  ZEND_PARSE_PARAMETERS_END();
  veskClient *client;
  if (veskGetSyncedObject(&client, ZEND_THIS) != 0) RETURN_FALSE;
  // Passes on the reference that veskPrefixKeyZStr returned, so no further copy or release is
  // needed.
  RETURN_STR(veskPrefixKeyZStr(key, client->options.prefix));
}

PHP_METHOD(Vesk_Vesk, socketId) {
  ZEND_PARSE_PARAMETERS_NONE();
  veskClient *client;
  if (veskGetSyncedObject(&client, ZEND_THIS) != 0) RETURN_FALSE;
  RETURN_LONG((zend_long)client->link);
}

PHP_METHOD(Vesk_Vesk, socketKey) {
  ZEND_PARSE_PARAMETERS_NONE();
  veskClient *client;
  // Also false when the client has no link key. The sync comes first in the test, as client is set
  // by it.
  if (veskGetSyncedObject(&client, ZEND_THIS) != 0 || !client->linkKey) RETURN_FALSE;
  RETURN_STR_COPY(client->linkKey);
}

PHP_METHOD(Vesk_Vesk, getLastError) {
  ZEND_PARSE_PARAMETERS_NONE();
  // Read without a sync, so the last error remains available when the link cannot be reached.
  veskClient *client = Z_VESK_CLIENT_P(ZEND_THIS);
  if (client->lastError) RETURN_STR_COPY(client->lastError);
  RETURN_NULL();
}

PHP_METHOD(Vesk_Vesk, clearLastError) {
  ZEND_PARSE_PARAMETERS_NONE();
  veskClient *client = Z_VESK_CLIENT_P(ZEND_THIS);
  if (client->lastError) zend_string_release(client->lastError);
  // The pointer must be cleared after the release, or getLastError would return a freed string.
  // Clearing when there is no error also returns true.
  client->lastError = nullptr;
  RETURN_TRUE;
}
// The option handlers index keptOptions by the option constant without a check at run time.
// Raising VESK_OPT_KEPT_MAX beyond the array stops the build here until the field is enlarged. The
// null pointer is never followed, as sizeof does not evaluate its operand.
static_assert(VESK_OPT_KEPT_MAX <= sizeof(((veskClient *)nullptr)->keptOptions) / sizeof(zend_long), "keptOptions holds every kept option");
