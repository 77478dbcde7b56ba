/* The binding's half of request formatting: PHP strings and values become request arguments.
 * Packing can run user code (a serializer calling __serialize or jsonSerialize), so nothing here
 * holds shared state across it: the record being formatted belongs to this process alone. */
#include "format.h"

#include <stdarg.h>

#include "encoding.h"
#include "fatal.h"

// A null prefix and an empty one are treated alike: the key goes in as an ordinary argument.
int veskKeyRequestAppendKeyPrefixed(veskKeyRequest *request, zend_string *prefix, const char *bytes, size_t length) {
  if (prefix && ZSTR_LEN(prefix)) return veskKeyRequestAppendKey(request, ZSTR_VAL(prefix), ZSTR_LEN(prefix), bytes, length);
  return veskKeyRequestAppend(request, bytes, length);
}

// A key that is already a string is used in place; other types are converted into a temporary,
// which must outlive the append and is released whether or not it succeeded.
int veskKeyRequestAppendKeyZVal(veskKeyRequest *request, zend_string *prefix, zval *key) {
  zend_string *tmp;
  zend_string *s = zval_get_tmp_string(key, &tmp);
  int rc = veskKeyRequestAppendKeyPrefixed(request, prefix, ZSTR_VAL(s), ZSTR_LEN(s));
  zend_tmp_string_release(tmp);
  return rc;
}

// Packed bytes may point into the value's own string or at static text, so they are freed only
// when veskPack reports an allocation, even if the append failed.
int veskKeyRequestAppendZVal(veskKeyRequest *request, const veskOptions *options, zval *value) {
  char *bytes;
  size_t length;
  int allocated = veskPack(options ? options : &veskDefaultOptions, &bytes, &length, value);
  int rc = veskKeyRequestAppend(request, bytes, length);
  if (allocated) efree(bytes);
  return rc;
}

// Each format letter consumes its own variadic arguments, in order: k and s take a pointer and
// then a size_t, the others take one. Integers must be passed as int64_t, since varargs do no
// widening to it. A null client means no prefix and default options.
int veskvFormatCommand(veskKeyRequest *request, veskClient *client, const char *format, va_list ap) {
  zend_string *prefix = client ? client->options.prefix : nullptr;
  const veskOptions *options = client ? &client->options : nullptr;
  char num[64];
  for (const char *p = format; *p; p++) {
    int rc;
    switch (*p) {
      case 'K': {
        zend_string *s = va_arg(ap, zend_string *);
        rc = veskKeyRequestAppendKeyPrefixed(request, prefix, ZSTR_VAL(s), ZSTR_LEN(s));
        break;
      }
      case 'S': {
        zend_string *s = va_arg(ap, zend_string *);
        rc = veskKeyRequestAppend(request, ZSTR_VAL(s), ZSTR_LEN(s));
        break;
      }
      case 'k':
      case 's': {
        const char *bytes = va_arg(ap, const char *);
        size_t length = va_arg(ap, size_t);
        rc = *p == 'k' ? veskKeyRequestAppendKeyPrefixed(request, prefix, bytes, length) : veskKeyRequestAppend(request, bytes, length);
        break;
      }
      case 'L': {
        // An integer key becomes decimal text before prefixing, so 42 is sent as "42"; the longest
        // int64_t needs 20 characters, well within num.
        int n = snprintf(num, sizeof num, "%ld", (long)va_arg(ap, int64_t));
        rc = veskKeyRequestAppendKeyPrefixed(request, prefix, num, (size_t)n);
        break;
      }
      case 'l':
        rc = veskKeyRequestAppendZendLong(request, va_arg(ap, int64_t));
        break;
      case 'd':
        rc = veskKeyRequestAppendDouble(request, va_arg(ap, double));
        break;
      case 'Z':
        rc = veskKeyRequestAppendZVal(request, options, va_arg(ap, zval *));
        break;
      case 'z':
        // Null options bypass the client's serializer and compressor: an array here becomes the
        // text "Array".
        rc = veskKeyRequestAppendZVal(request, nullptr, va_arg(ap, zval *));
        break;
      default:
        veskFatal("%s: unknown format character '%c'", __func__, *p);
    }
    // Stops at the first failure; arguments appended earlier are not rolled back here.
    if (rc != 0) return -1;
  }
  return 0;
}

int veskFormatCommand(veskKeyRequest *request, veskClient *client, const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  int rc = veskvFormatCommand(request, client, format, ap);
  va_end(ap);
  return rc;
}
