/* Writing PHP values into request records: keys under the client's prefix, values through the
 * client's serializer and compressor, and the format letters builders use. The byte-level
 * appends and growth live in the engine-free request unit. */
#ifndef VESK_FORMAT_H
#define VESK_FORMAT_H

#include <stdarg.h>

#include "client.h"
#include "request.h"

/* A key given as a PHP value (any scalar through the engine's string conversion). 0 or -1. */
int veskKeyRequestAppendKeyZVal(veskKeyRequest *request, zend_string *prefix, zval *key);
/* A key given as bytes, under the prefix (null or empty: none). 0 or -1. */
int veskKeyRequestAppendKeyPrefixed(veskKeyRequest *request, zend_string *prefix, const char *bytes, size_t length);
/* A value packed with the options (null: the module defaults, i.e. its plain string form). */
int veskKeyRequestAppendZVal(veskKeyRequest *request, const veskOptions *options, zval *value);

/* One argument per letter: K key string (prefixed), S string, k/s bytes + length (prefixed /
 * as is), L/l int64 (prefixed / as is), d double, Z value packed with the client's options,
 * z value in plain form. -1 as soon as one append fails. */
int veskFormatCommand(veskKeyRequest *request, veskClient *client, const char *format, ...);
int veskvFormatCommand(veskKeyRequest *request, veskClient *client, const char *format, va_list ap);

#endif
