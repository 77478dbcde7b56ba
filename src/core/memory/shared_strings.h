/* Value records that live in the shared heap and that links, command records, futures, cached
 * values and invalidation entries share: the shared string, the packed string array (all element
 * bytes in one block), the buffer record, and deep copies of replies. Everything here allocates,
 * so it runs on the cache worker (or at start-up) on records still private to the caller.
 *
 * Allocation goes through the tracked table below, which counts live blocks; the count is what
 * tests and diagnostics use to prove that a copy frees completely. */
#ifndef VESK_SHARED_STRINGS_H
#define VESK_SHARED_STRINGS_H

#include <stddef.h>
#include <stdint.h>

#include "resp3.h"

/* Shared-heap allocation with a live-block count (relaxed atomics; only the worker allocates). */
void *veskSharedAlloc(size_t size);
void *veskSharedCalloc(size_t count, size_t size);
void *veskSharedRealloc(void *ptr, size_t size);
void veskSharedFree(void *ptr);
/* Blocks handed out through the functions above and not yet freed. */
int64_t veskSharedLiveBlocks(void);
/* Fault injection for out-of-memory paths: the next n allocations succeed and the one after
 * fails, once; a negative n turns it off. */
void veskSharedFailAfter(int64_t n);
/* The same four as a reply allocator table: reply copies are freed with
 * veskReplyFree(&veskSharedReplyAllocators, copy), or veskReplyCopyFree. */
extern const veskReplyAllocators veskSharedReplyAllocators;

#define VESK_STRING_NOT_OWNED 0x01u

struct veskString {
  char *bytes; /* null for the nil form */
  uint32_t length;
  uint32_t flags; /* VESK_STRING_NOT_OWNED: bytes are never freed */
};

/* Static forms: nil (null bytes) and empty (a static ""), both not owned. Empty or null input
 * always yields one of them, never an allocation. */
extern const veskString veskNilString;
extern const veskString veskEmptyString;

/* Bytes present and length non-zero: the bytes themselves, or a NUL-terminated shared copy when
 * copy is set, with the given flags. Length 0: the empty form; null bytes: the nil form. -1 for a
 * length of 2^32 or more, or no memory; the record is then untouched. */
int veskStringInitEx(veskString *s, const char *bytes, size_t length, bool copy, uint32_t flags);
/* An owned copy of src (flags 0); the static forms for empty or nil sources. 0 or -1. */
int veskStringDup(veskString *s, const veskString *src);
/* Frees owned bytes (not-owned bytes are left alone); then frees the record when freeRecord is
 * set, else sets its bytes to null. Null is a no-op. */
void veskStringFree(veskString *s, bool freeRecord);
/* A new record with an owned copy; null on any failure. */
veskString *veskStringCreate(const char *bytes, size_t length);
/* The reply's bytes (none for a nil reply) copied, flags 0. 0 or -1. */
int veskStringInitFromReply(veskString *s, const veskReply *reply);

struct veskBuffer {
  char *bytes;
  uint32_t length;
  uint32_t capacity;
};
/* size zeroed bytes, length 0. -1 for 2^32 or more, or no memory. */
int veskBufferInit(veskBuffer *b, size_t size);
void veskBufferFree(veskBuffer *b);

struct veskStringItem {
  char *bytes; /* null for a nil element */
  uint32_t length;
};

/* Items in element order over one exactly sized block of NUL-terminated element bytes, so item
 * addresses never move. A map's count counts keys and values. Empty arrays allocate nothing. */
struct veskStringArray {
  veskStringItem *items;
  uint32_t count;
  char *block;
  uint32_t blockUsed;
  uint32_t blockSize;
};

/* Results of the packing functions. */
#define VESK_PACK_OK 0
#define VESK_PACK_NOT_FLAT 1 /* an element is neither a string nor nil; nothing allocated */
#define VESK_PACK_NOMEM 2    /* out of memory (or too large); nothing left allocated */

/* Packs an array, set or map reply whose elements are all strings or nil. */
int veskCopyReplyElements(veskStringArray *a, const veskReply *reply);
void veskStringArrayFree(veskStringArray *a);

/* The futures table's form of the same packing: items, count and block only. */
struct veskArrayPayload {
  veskStringItem *items;
  uint32_t count;
  char *block;
};
int veskInitArrayFromReply(veskArrayPayload *p, const veskReply *reply);
void veskArrayPayloadFree(veskArrayPayload *p);

/* Deep copy of a reply into the shared heap, same types and element order. Null when memory runs
 * out or the reply holds a push anywhere. */
veskReply *veskCloneRedisReply(const veskReply *reply);
/* The recursive step: sets *error on failure and returns whatever partial copy it built (free it
 * with veskReplyCopyFree). */
veskReply *veskCloneReply(const veskReply *reply, bool *error);
void veskReplyCopyFree(veskReply *copy);

#endif
