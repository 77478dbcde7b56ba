/* Shared strings, packed string arrays, buffers and reply copies. Plain data handling on records
 * the caller still holds privately; publication to readers is the owner's business (futures
 * table, cache). Every failure frees what it built and leaves the target as it was. */
#include "shared_strings.h"

#include <string.h>

#include "shared_heap.h"

namespace {
// Net count of blocks: a successful allocation adds one and freeing a non-null pointer takes one
// away. Relaxed order is enough because no other memory is published through it.
int64_t liveBlocks;
// Negative means disarmed; zero or more is how many further allocations still succeed before one
// fails.
int64_t failAfter = -1;

/* One relaxed load on the fast path; the countdown only runs while a test has armed it. */
bool injectFailure() {
  if (__builtin_expect(__atomic_load_n(&failAfter, __ATOMIC_RELAXED) < 0, 1)) return false;
  // The fetch returns the value before the decrement. Armed with 2, three calls see 2, 1 and 0:
  // the third fails and leaves -1, which disarms the countdown by itself.
  return __atomic_fetch_sub(&failAfter, 1, __ATOMIC_RELAXED) == 0;
}

void countBlock(int64_t delta) { __atomic_fetch_add(&liveBlocks, delta, __ATOMIC_RELAXED); }

// Gives the empty string a non-null address, which is what tells it from nil. It is static
// storage, so it must never reach veskSharedFree.
char emptyBytes[1] = {0};

/* Copies bytes with a NUL after them; null when memory runs out. */
char *copyBytes(const char *bytes, size_t length) {
  char *p = (char *)veskSharedAlloc(length + 1);
  if (!p) return nullptr;
  memcpy(p, bytes, length);
  p[length] = 0;
  return p;
}

// A push is not counted here, so packElements rejects it as not flat and veskCloneReply never
// descends into one.
bool isAggregate(int type) {
  return type == VESK_REPLY_ARRAY || type == VESK_REPLY_MAP || type == VESK_REPLY_SET;
}

bool carriesText(int type) {
  switch (type) {
    case VESK_REPLY_STRING:
    case VESK_REPLY_STATUS:
    case VESK_REPLY_ERROR:
    case VESK_REPLY_DOUBLE:
    case VESK_REPLY_BIGNUM:
    case VESK_REPLY_VERB:
      return true;
    default:
      return false;
  }
}

/* The common packing step: item array plus one block, both exactly sized. */
int packElements(const veskReply *reply, veskStringItem **itemsOut, uint32_t *countOut, char **blockOut,
                 uint32_t *sizeOut) {
  // The first pass checks every element and sums the sizes before anything is allocated, so a
  // rejected reply needs no cleanup.
  if (!reply || !isAggregate(reply->type)) return VESK_PACK_NOT_FLAT;
  size_t size = 0;
  for (size_t i = 0; i < reply->elements; i++) {
    const veskReply *e = reply->element[i];
    if (!e || (e->type != VESK_REPLY_STRING && e->type != VESK_REPLY_NIL)) return VESK_PACK_NOT_FLAT;
    if (e->type == VESK_REPLY_STRING) {
      if (e->len >= UINT32_MAX) return VESK_PACK_NOMEM;
      // Each string takes its length plus a NUL and nil takes nothing: "ab", nil, "" need 3 + 0 +
      // 1 = 4 bytes.
      size += e->len + 1;
    }
  }
  if (reply->elements > UINT32_MAX || size > UINT32_MAX) return VESK_PACK_NOMEM;
  veskStringItem *items = nullptr;
  char *block = nullptr;
  if (reply->elements) {
    items = (veskStringItem *)veskSharedAlloc(reply->elements * sizeof(veskStringItem));
    if (!items) return VESK_PACK_NOMEM;
  }
  // With only nil elements there are items but no block; an empty string still counts one byte, so
  // it does get a block.
  if (size) {
    block = (char *)veskSharedCalloc(1, size);
    if (!block) {
      veskSharedFree(items);
      return VESK_PACK_NOMEM;
    }
  }
  size_t used = 0;
  for (size_t i = 0; i < reply->elements; i++) {
    const veskReply *e = reply->element[i];
    if (e->type == VESK_REPLY_NIL) {
      items[i] = {nullptr, 0};
      continue;
    }
    // An empty element may have no bytes to copy from, but it still gets its NUL below and a
    // non-null pointer, unlike nil. In the "ab", nil, "" example the strings start at offsets 0
    // and 3, and used ends at 4, the block's size.
    if (e->len) memcpy(block + used, e->str, e->len);
    block[used + e->len] = 0;
    items[i] = {block + used, (uint32_t)e->len};
    used += e->len + 1;
  }
  *itemsOut = items;
  *countOut = (uint32_t)reply->elements;
  *blockOut = block;
  *sizeOut = (uint32_t)size;
  return VESK_PACK_OK;
}
}  // namespace

void *veskSharedAlloc(size_t size) {
  if (injectFailure()) return nullptr;
  void *p = veskShMalloc(size);
  if (p) countBlock(1);
  return p;
}

void *veskSharedCalloc(size_t count, size_t size) {
  if (injectFailure()) return nullptr;
  void *p = veskShCalloc(count, size);
  if (p) countBlock(1);
  return p;
}

void *veskSharedRealloc(void *ptr, size_t size) {
  // An injected failure returns before the heap is touched, so ptr is still live and still the
  // caller's to free.
  if (injectFailure()) return nullptr;
  void *p = veskShRealloc(ptr, size);
  // Resizing an existing block swaps one for one; only a call with a null ptr creates a new block
  // to count.
  if (p && !ptr) countBlock(1);
  return p;
}

void veskSharedFree(void *ptr) {
  if (!ptr) return;
  veskShFree(ptr);
  countBlock(-1);
}

int64_t veskSharedLiveBlocks(void) { return __atomic_load_n(&liveBlocks, __ATOMIC_RELAXED); }

void veskSharedFailAfter(int64_t n) { __atomic_store_n(&failAfter, n < 0 ? -1 : n, __ATOMIC_RELAXED); }

const veskReplyAllocators veskSharedReplyAllocators = {veskSharedAlloc, veskSharedCalloc, veskSharedRealloc,
                                                       veskSharedFree};

const veskString veskNilString = {nullptr, 0, VESK_STRING_NOT_OWNED};
const veskString veskEmptyString = {emptyBytes, 0, VESK_STRING_NOT_OWNED};

// The order of the tests matters: null bytes with length 0 give nil, not empty. Both static forms
// ignore flags. Without copy the record points at the caller's bytes, so unless flags has
// VESK_STRING_NOT_OWNED they must be a shared-heap block that veskStringFree may release.
int veskStringInitEx(veskString *s, const char *bytes, size_t length, bool copy, uint32_t flags) {
  if (length > UINT32_MAX) return -1;
  if (!bytes) {
    *s = veskNilString;
    return 0;
  }
  if (!length) {
    *s = veskEmptyString;
    return 0;
  }
  char *b = copy ? copyBytes(bytes, length) : (char *)bytes;
  if (!b) return -1;
  s->bytes = b;
  s->length = (uint32_t)length;
  s->flags = flags;
  return 0;
}

int veskStringDup(veskString *s, const veskString *src) {
  if (!src->bytes) {
    *s = veskNilString;
    return 0;
  }
  return veskStringInitEx(s, src->bytes, src->length, true, 0);
}

void veskStringFree(veskString *s, bool freeRecord) {
  if (!s) return;
  // The static empty form has non-null bytes, so the flag alone keeps them from being freed.
  if (!(s->flags & VESK_STRING_NOT_OWNED) && s->bytes) veskSharedFree(s->bytes);
  /* A record made by veskStringCreate for empty input holds a static form but is itself owned. */
  if (freeRecord)
    veskSharedFree(s);
  else
    s->bytes = nullptr;
}

veskString *veskStringCreate(const char *bytes, size_t length) {
  veskString *s = (veskString *)veskSharedAlloc(sizeof(veskString));
  if (!s) return nullptr;
  // On failure only the record needs freeing, since veskStringInitEx leaves nothing allocated
  // behind.
  if (veskStringInitEx(s, bytes, length, true, 0) != 0) {
    veskSharedFree(s);
    return nullptr;
  }
  return s;
}

int veskStringInitFromReply(veskString *s, const veskReply *reply) {
  if (!reply || reply->type == VESK_REPLY_NIL) return veskStringInitEx(s, nullptr, 0, true, 0);
  /* A text reply with no bytes at all is an empty string, not nil. */
  return veskStringInitEx(s, reply->str ? reply->str : emptyBytes, reply->str ? reply->len : 0, true, 0);
}

int veskBufferInit(veskBuffer *b, size_t size) {
  if (size > UINT32_MAX) return -1;
  // Size 0 still allocates one byte, so bytes is non-null after success while capacity stays 0.
  char *p = (char *)veskSharedCalloc(1, size ? size : 1);
  if (!p) return -1;
  b->bytes = p;
  b->length = 0;
  b->capacity = (uint32_t)size;
  return 0;
}

void veskBufferFree(veskBuffer *b) {
  veskSharedFree(b->bytes);
  b->bytes = nullptr;
  b->length = b->capacity = 0;
}

int veskCopyReplyElements(veskStringArray *a, const veskReply *reply) {
  veskStringItem *items;
  uint32_t count, size;
  char *block;
  // The locals are set only on VESK_PACK_OK, so they must not be read before the check below.
  int rc = packElements(reply, &items, &count, &block, &size);
  if (rc != VESK_PACK_OK) return rc;
  a->items = items;
  a->count = count;
  a->block = block;
  a->blockUsed = a->blockSize = size;
  return VESK_PACK_OK;
}

// Item pointers point into the one block, so two frees release everything and no element may be
// freed singly. The reset makes a second call harmless.
void veskStringArrayFree(veskStringArray *a) {
  veskSharedFree(a->items);
  veskSharedFree(a->block);
  *a = {};
}

int veskInitArrayFromReply(veskArrayPayload *p, const veskReply *reply) {
  veskStringItem *items;
  uint32_t count, size;
  char *block;
  int rc = packElements(reply, &items, &count, &block, &size);
  if (rc != VESK_PACK_OK) return rc;
  p->items = items;
  p->count = count;
  p->block = block;
  return VESK_PACK_OK;
}

void veskArrayPayloadFree(veskArrayPayload *p) {
  veskSharedFree(p->items);
  veskSharedFree(p->block);
  *p = {};
}

// The caller must set *error to false first: it is only ever set to true here, and it is read
// after each child.
veskReply *veskCloneReply(const veskReply *reply, bool *error) {
  if (!reply) {
    *error = true;
    return nullptr;
  }
  // Zeroed memory keeps str, element and elements empty until they are filled, so a copy abandoned
  // halfway holds no stray pointers.
  veskReply *c = (veskReply *)veskSharedCalloc(1, sizeof(veskReply));
  if (!c) {
    *error = true;
    return nullptr;
  }
  c->type = reply->type;
  switch (reply->type) {
    case VESK_REPLY_INTEGER:
    case VESK_REPLY_BOOL:
      c->integer = reply->integer;
      break;
    case VESK_REPLY_DOUBLE:
      c->dval = reply->dval;
      break;
    case VESK_REPLY_VERB:
      memcpy(c->vtype, reply->vtype, sizeof c->vtype);
      break;
    default:
      break;
  }
  if (carriesText(reply->type) && reply->str) {
    // Even a zero-length text gets a one-byte block, so an empty string stays distinct from a
    // reply without bytes.
    c->str = copyBytes(reply->str, reply->len);
    if (!c->str) {
      *error = true;
      return c;
    }
    c->len = reply->len;
  }
  if (isAggregate(reply->type) && reply->elements) {
    c->element = (veskReply **)veskSharedCalloc(reply->elements, sizeof(veskReply *));
    if (!c->element) {
      *error = true;
      return c;
    }
    /* elements counts only the children that exist, so a partial copy frees cleanly. */
    for (size_t i = 0; i < reply->elements; i++) {
      veskReply *child = veskCloneReply(reply->element[i], error);
      // The child is attached before the error test because a failed child can still be a partial
      // copy. If the second of three fails that way, elements is 2 and freeing the root reaches
      // both.
      if (child) c->element[c->elements++] = child;
      if (*error) return c;
    }
  }
  // Setting the error on a nested push stops each enclosing loop in turn, so veskCloneRedisReply
  // discards the whole copy.
  if (reply->type == VESK_REPLY_PUSH) *error = true;
  return c;
}

veskReply *veskCloneRedisReply(const veskReply *reply) {
  if (!reply) return nullptr;
  bool error = false;
  veskReply *c = veskCloneReply(reply, &error);
  if (error) {
    // c is null here if the top record itself could not be allocated, otherwise it is the root of
    // a partial tree.
    veskReplyCopyFree(c);
    return nullptr;
  }
  return c;
}

void veskReplyCopyFree(veskReply *copy) { veskReplyFree(&veskSharedReplyAllocators, copy); }
