/* Cache structure: epoch domain, reader slots and reclamation. The key sets and link registry
 * join this unit as links arrive; everything here is safe to call from any process except where a
 * function says "worker". */
#include "cache.h"

#include <ctype.h>
#include <stdlib.h>
#include <string.h>

#include "shared_heap.h"

/* The worker's epoch record, where deferred set frees wait out their grace period. Set in the
 * master before any fork; only the worker frees. */
static ck_epoch_record_t *veskCacheHsEpochRec;

int veskCacheInit(veskCacheRecord *cache, uint64_t n) {
  /* Epoch records want their own cache lines; the slot array is never freed. */
  char *raw = (char *)veskShCalloc(1, n * sizeof(veskReaderSlot) + alignof(veskReaderSlot));
  if (!raw) return -1;
  /* Sized so that 64 links never make it grow: readers probe it without an epoch section. */
  if (!ck_rhs_init(&cache->linkRegistry, CK_RHS_MODE_OBJECT, veskCacheRhsHashi, veskCacheRhsCmpi, &veskCacheAllocators,
                   2 * VESK_MAX_LINKS, (unsigned long)rand())) {
    veskShFree(raw);
    return -1;
  }
  veskReaderSlot *slots = (veskReaderSlot *)(((uintptr_t)raw + alignof(veskReaderSlot) - 1) & ~(uintptr_t)(alignof(veskReaderSlot) - 1));
  ck_epoch_init(&cache->epoch);
  ck_epoch_register(&cache->epoch, &cache->workerRecord, nullptr);
  cache->readerFree.head = nullptr;
  cache->readerFree.generation = 0;
  for (uint64_t i = 0; i < n; i++) veskStackPush(&cache->readerFree, &slots[i], offsetof(veskReaderSlot, next));
  cache->readerSlots = slots;
  cache->readerSlotCount = n;
  cache->linkCount = 0;
  veskCacheHsEpochRec = &cache->workerRecord;
  return 0;
}

veskReaderSlot *veskCacheRegisterReader(veskCacheRecord *cache) {
  ck_epoch_record_t *rec = ck_epoch_recycle(&cache->epoch, nullptr);
  if (rec) return (veskReaderSlot *)rec;

  veskReaderSlot *slot = (veskReaderSlot *)veskStackPop(&cache->readerFree, offsetof(veskReaderSlot, next));
  if (slot) ck_epoch_register(&cache->epoch, &slot->record, nullptr);
  return slot;
}

void veskCacheUnregisterReader(veskCacheRecord *, veskReaderSlot *slot) {
  if (!slot) return;
  if (ck_pr_load_uint(&slot->record.active) != 0) ck_pr_store_uint(&slot->record.active, 0);
  ck_epoch_unregister(&slot->record);
}

bool veskCacheGC(veskCacheRecord *cache) { return ck_epoch_poll(&cache->workerRecord); }

unsigned long veskCacheRhsHash(const void *pair, unsigned long seed) {
  const veskKeyPair *k = (const veskKeyPair *)pair;
  uint64_t h = seed;
  for (uint32_t i = 0; i < k->length; i++) h = h * 33 + (unsigned char)k->bytes[i];
  return (unsigned long)h;
}

unsigned long veskCacheRhsHashi(const void *pair, unsigned long seed) {
  const veskKeyPair *k = (const veskKeyPair *)pair;
  uint64_t h = seed;
  for (uint32_t i = 0; i < k->length; i++) h = h * 33 + (unsigned char)tolower((signed char)k->bytes[i]);
  return (unsigned long)h;
}

bool veskCacheRhsCmp(const void *a, const void *b) {
  const veskKeyPair *x = (const veskKeyPair *)a, *y = (const veskKeyPair *)b;
  return x->length == y->length && (x->length == 0 || memcmp(x->bytes, y->bytes, x->length) == 0);
}

bool veskCacheRhsCmpi(const void *a, const void *b) {
  const veskKeyPair *x = (const veskKeyPair *)a, *y = (const veskKeyPair *)b;
  return x->length == y->length && (x->length == 0 || strncasecmp(x->bytes, y->bytes, x->length) == 0);
}

static_assert(sizeof(ck_epoch_entry_t) <= 16, "an epoch entry fits in front of a set block");

static void *veskCacheHsMalloc(size_t size) {
  char *p = (char *)veskShMalloc(size + 16);
  return p ? p + 16 : nullptr;
}

static void veskCacheHsDestroy(ck_epoch_entry_t *entry) { veskShFree(entry); }

static void veskCacheHsFree(void *p, size_t, bool defer) {
  if (!p) return;
  ck_epoch_entry_t *entry = (ck_epoch_entry_t *)((char *)p - 16);
  if (defer && veskCacheHsEpochRec)
    ck_epoch_call(veskCacheHsEpochRec, entry, veskCacheHsDestroy);
  else
    veskShFree(entry);
}

struct ck_malloc veskCacheAllocators = {veskCacheHsMalloc, nullptr, veskCacheHsFree};
