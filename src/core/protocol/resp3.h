/* RESP3 replies and their incremental reader, plus a small command writer. The reply record has
 * the field layout that the rest of the system copies and inspects; every byte the reader
 * allocates (its buffer, reply records, strings, element arrays) comes from an allocator table
 * given at creation, so the cache worker can keep replies in the shared heap. */
#ifndef VESK_RESP3_H
#define VESK_RESP3_H

#include <stddef.h>

#include <string>

/* Reply types. The numbering is fixed: other units store and compare these numbers. */
#define VESK_REPLY_STRING 1
#define VESK_REPLY_ARRAY 2
#define VESK_REPLY_INTEGER 3
#define VESK_REPLY_NIL 4
#define VESK_REPLY_STATUS 5
#define VESK_REPLY_ERROR 6
#define VESK_REPLY_DOUBLE 7
#define VESK_REPLY_BOOL 8
#define VESK_REPLY_MAP 9
#define VESK_REPLY_SET 10
#define VESK_REPLY_ATTR 11
#define VESK_REPLY_PUSH 12
#define VESK_REPLY_BIGNUM 13
#define VESK_REPLY_VERB 14
/* Not on the wire: a reply the reader passed over because it could not keep it (no memory, or a
 * bulk string above the reader's limit). `integer` is its size in bytes (a bulk string's length,
 * else the bytes it took on the wire) and `len` the type it had. The stream reads on after it. */
#define VESK_REPLY_TOO_BIG 15

/* Error codes shared by the reader and the connection. */
#define VESK_ERR_IO 1
#define VESK_ERR_OTHER 2
#define VESK_ERR_EOF 3
#define VESK_ERR_PROTOCOL 4
#define VESK_ERR_OOM 5
#define VESK_ERR_TIMEOUT 6

/* Reader limits. A declared bulk length above VESK_READER_MAX_BULK, an aggregate of more than
 * VESK_READER_MAX_ELEMENTS elements (a map's count is doubled first) or nesting deeper than
 * VESK_READER_MAX_DEPTH aggregates is a protocol error. */
#define VESK_READER_MAX_BULK (512ull * 1024 * 1024)
#define VESK_READER_MAX_ELEMENTS 4294967295ull
#define VESK_READER_MAX_DEPTH 64

/* Strings (STRING, STATUS, ERROR, DOUBLE, BIGNUM, VERB) have str + len with a NUL after the
 * bytes; DOUBLE also sets dval, BOOL and INTEGER set integer. VERB keeps its three-letter format
 * in vtype and the text after "xxx:" in str. Aggregates (ARRAY, MAP, SET, PUSH) own `elements`
 * children; a MAP alternates keys and values, so its `elements` is twice its pair count. An empty
 * aggregate has a null `element`. */
struct veskReply {
  int type;
  long long integer;
  double dval;
  size_t len;
  char *str;
  char vtype[4];
  size_t elements;
  veskReply **element;
};

struct veskReplyAllocators {
  void *(*malloc)(size_t);
  void *(*calloc)(size_t, size_t);
  void *(*realloc)(void *, size_t);
  void (*free)(void *);
};

/* The libc table; also what a null table stands for everywhere in this unit. */
extern const veskReplyAllocators veskLibcAllocators;

/* Frees a reply and everything under it through the table that allocated it. Null is a no-op. */
void veskReplyFree(const veskReplyAllocators *a, veskReply *reply);

struct veskReader;

/* Null table: libc. The table is copied. Null when the reader itself cannot be allocated. */
veskReader *veskReaderCreate(const veskReplyAllocators *a);
/* Frees the reader with its buffer and any half-built reply. Null is a no-op. */
void veskReaderFree(veskReader *r);
/* limit() is the longest bulk string the reader may keep at that moment (null: no limit); a
 * longer one, like any allocation that fails inside a reply, makes the reader pass over the rest
 * of that reply without allocating and answer it as VESK_REPLY_TOO_BIG. */
void veskReaderSetLimit(veskReader *r, size_t (*limit)(void));
/* Appends bytes to the reader's buffer. 0, or -1 when the reader has failed or the buffer cannot
 * grow (the reader then fails with VESK_ERR_OOM). */
int veskReaderFeed(veskReader *r, const char *bytes, size_t len);
/* Parses on from where the last call stopped. 0 with *out = the next complete reply (the caller
 * owns it and frees it with veskReplyFree and the reader's table), 0 with *out = null when the
 * buffered bytes end inside a reply, -1 on a protocol error or when not even the small record of
 * a reply passed over can be allocated. A failed reader keeps
 * failing. Attributes (|) are parsed and discarded: a reply never carries them. */
int veskReaderGetReply(veskReader *r, veskReply **out);
/* 0 while healthy, else VESK_ERR_PROTOCOL or VESK_ERR_OOM. */
int veskReaderErrorCode(const veskReader *r);
/* The error's text, or "" while healthy. */
const char *veskReaderError(const veskReader *r);
/* The reader's allocator table (never null). */
const veskReplyAllocators *veskReaderAllocators(const veskReader *r);

/* Writes argv as a RESP array of bulk strings. argvlen may be null: each argument is then a
 * NUL-terminated string. Returns the formatted length; bytes are written only when cap is at
 * least that length (so a first call with cap 0 sizes the buffer). -1 for argc < 1. */
long long veskFormatCommandArgv(char *buf, size_t cap, int argc, const char *const *argv,
                                const size_t *argvlen);
/* Convenience for tests and one-off commands: appends the formatted command to *out. */
int veskFormatCommandArgv(std::string *out, int argc, const char *const *argv, const size_t *argvlen);

#endif
