/* A client's options and the helpers around them: the handlers behind getOption, setOption and
 * option, the key prefix applied to every key a command sends, and the options record's own
 * set-up and release, which the object's create and free handlers call. */
#ifndef VESK_OPTIONS_H
#define VESK_OPTIONS_H

#include "client.h"

#define VESK_OPT_SERIALIZER 1
#define VESK_OPT_PREFIX 2
#define VESK_OPT_READ_TIMEOUT 3
#define VESK_OPT_SCAN 4
#define VESK_OPT_COMPRESSION 7
#define VESK_OPT_COMPRESSION_LEVEL 9
#define VESK_OPT_PHPREDIS_COMPATIBILITY 100
/* phpredis's connection options: the worker owns every connection and its retries, so they are
 * kept per client only to be read back. */
#define VESK_OPT_TCP_KEEPALIVE 6
#define VESK_OPT_MAX_RETRIES 11
#define VESK_OPT_BACKOFF_ALGORITHM 12
#define VESK_OPT_BACKOFF_BASE 13
#define VESK_OPT_BACKOFF_CAP 14
#define VESK_OPT_KEPT_MAX 15
/* Reply shapes vesk does not offer: only their defaults (off) are taken. */
#define VESK_OPT_REPLY_LITERAL 8
#define VESK_OPT_NULL_MULTIBULK_AS_NULL 10

/* Sets return_value to the option's value (false for an unknown id). OPT_READ_TIMEOUT first
 * resolves the client's link and may throw. */
void veskGetOptionHandler(zend_execute_data *execute_data, zval *return_value, zend_long option);
/* Sets return_value to true or false (null, with a warning, for OPT_PHPREDIS_COMPATIBILITY). */
void veskSetOptionHandler(zend_execute_data *execute_data, zval *return_value, zend_long option, zval *value);

/* prefix + key as a new string when prefix is non-empty, else key with one more reference. */
zend_string *veskPrefixKeyZStr(zend_string *key, zend_string *prefix);

/* A fresh options record (a copy of veskDefaultOptions), and the release of what one holds. */
void veskOptionsInit(veskOptions *options);
void veskOptionsRelease(veskOptions *options);

#endif
