/* Answering the cacheable read commands from the shared cache in the calling process: the query
 * set a builder fills with a call's keys and arguments, one query function per command shape,
 * the raw query functions that fill a set from rawCommand's untyped arguments, and the
 * conversion of cached key records into PHP values. A hit never touches the server. */
#ifndef VESK_QUERIES_H
#define VESK_QUERIES_H

#include "client.h"

struct veskKeyRecord;
struct veskQuerySet;

/* A command's query over the cache, and the raw form rawCommand fills from untyped arguments. */
typedef int (*veskQueryFn)(zval *return_value, uint32_t id, veskQuerySet *query);
typedef int (*veskRawQueryFn)(veskQuerySet *query, veskClient *client, uint32_t id, uint32_t argc, zval *args);

/* Kind 2 keeps a PHP string; kind 3 the bytes veskPack produced (owned: efree them). */
struct veskQueryValue {
  zend_string *str;
  const char *bytes;
  uint64_t length;
  uint32_t owned;
};

#define VESK_QUERY_ARGS_NONE 0u
#define VESK_QUERY_ARGS_NUMBERS 1u
#define VESK_QUERY_ARGS_MEMBERS 2u
#define VESK_QUERY_ARGS_VALUES 3u

/* One call's lookup, in request memory. The first key and value sit inline, so the common
 * single-key call allocates nothing beyond its key string. */
struct veskQuerySet {
  uint32_t argKind;
  uint32_t keyType;
  uint32_t command;
  veskClient *client;
  zend_string **keys;
  veskQueryValue *values;
  uint32_t raw; /* keys unprefixed, members unencoded, cached strings not decoded */
  uint32_t keyCount, keyCapacity;
  uint32_t valueCount, valueCapacity;
  int64_t number1, number2;
  zend_string *keyInline[1];
  veskQueryValue valueInline[1];
};

/* Zeroes the set for the command and appends key under the client's prefix. */
void veskQuerySetInitZStr(veskQuerySet *set, veskClient *client, uint32_t command, zend_string *key);
/* The same without a first key (raw query functions add their own). */
void veskQuerySetInit(veskQuerySet *set, veskClient *client, uint32_t command, uint32_t raw);
/* Another key: prefixed unless the set is raw. */
void veskQuerySetAddKey(veskQuerySet *set, zend_string *key);
/* A key given as any PHP value, in its string form. */
void veskQuerySetAddKeyZVal(veskQuerySet *set, zval *key);
/* A member compared as the plain string (kind 2). */
void veskQuerySetAddMem(veskQuerySet *set, zend_string *member);
/* A member encoded with the client's options, unencoded when raw (kind 3). May run user code. */
void veskQuerySetAddVal(veskQuerySet *set, zval *value);
/* Releases keys and values and counts one lookup as a hit or a miss in this request's counters. */
void veskQuerySetRelease(veskQuerySet *set, int hit);

/* Asks queryFn without releasing the set (a builder that sends the set's encoded members on a
 * miss releases it afterwards). Non-zero on a hit. */
int veskQueryAsk(zval *return_value, veskQueryFn queryFn, uint32_t id, veskQuerySet *set);
/* Builder step: asks queryFn (null: no query, a miss that is not counted) and releases the set.
 * True on a hit, with return_value set; on a miss return_value is untouched. */
bool veskTryCache(zval *return_value, veskQueryFn queryFn, uint32_t id, veskQuerySet *set);

/* Query functions: non-zero on a hit with the PHP value set, 0 on a miss with nothing set. Each
 * copies what it needs out of shared memory inside one read section and decodes (which may run
 * user code) only after the section has ended. */
int veskExistsQueryCb(zval *return_value, uint32_t id, veskQuerySet *set);
int veskFullQueryFn(zval *return_value, uint32_t id, veskQuerySet *set);
int veskGetBitQueryFn(zval *return_value, uint32_t id, veskQuerySet *set);
int veskGetrangeQueryFn(zval *return_value, uint32_t id, veskQuerySet *set);
int veskHgetQueryFn(zval *return_value, uint32_t id, veskQuerySet *set);
int veskHmgetQueryFn(zval *return_value, uint32_t id, veskQuerySet *set);
int veskSetIsMemQueryFn(zval *return_value, uint32_t id, veskQuerySet *set);
int veskSetMIsMemberQueryFn(zval *return_value, uint32_t id, veskQuerySet *set);
int veskMgetQueryFn(zval *return_value, uint32_t id, veskQuerySet *set);
int veskQueryLenFn(zval *return_value, uint32_t id, veskQuerySet *set);
int veskLindexQueryFn(zval *return_value, uint32_t id, veskQuerySet *set);
int veskLrangeQueryFn(zval *return_value, uint32_t id, veskQuerySet *set);

/* Raw query functions: fill the set from rawCommand's arguments after the name. 1 when the cache
 * may answer; 0 when an argument is one the server would refuse (the call goes to the server). */
int veskRawKeyQueryFn(veskQuerySet *set, veskClient *client, uint32_t id, uint32_t argc, zval *args);
int veskMkeyQueryFn(veskQuerySet *set, veskClient *client, uint32_t id, uint32_t argc, zval *args);
int veskRawFullQueryFn(veskQuerySet *set, veskClient *client, uint32_t id, uint32_t argc, zval *args);
int veskRawKeyLongQueryFn(veskQuerySet *set, veskClient *client, uint32_t id, uint32_t argc, zval *args);
int veskRawKeyLongLongQueryFn(veskQuerySet *set, veskClient *client, uint32_t id, uint32_t argc, zval *args);
int veskRawKeyMemQueryFn(veskQuerySet *set, veskClient *client, uint32_t id, uint32_t argc, zval *args);
int veskRawKeyValQueryFn(veskQuerySet *set, veskClient *client, uint32_t id, uint32_t argc, zval *args);

/* What a record proves about its key (inside a read section): 1 exists, 0 does not, -1 unknown. */
int veskRecordExistence(const veskKeyRecord *record);

/* A cached record as a PHP value with every stored string still in its raw bytes (decoding is
 * the caller's, after the read section). 0, or -1 for a record that cannot be shown. */
int veskKeyToRawZVal(const veskClient *client, zval *out, const veskKeyRecord *record);

#endif
