/* Cache structure: epoch domain, reader slots and reclamation. The key sets and link registry
 * join this unit as links arrive; everything here is safe to call from any process except where a
 * function says "worker". */
#include "cache.h"

#include <string.h>

#include "shared_heap.h"

int veskCacheInit(veskCacheRecord *cache, uint64_t n) {
  /* Epoch records want their own cache lines; the slot array is never freed. */
  char *raw = (char *)veskShCalloc(1, n * sizeof(veskReaderSlot) + alignof(veskReaderSlot));
  if (!raw) return -1;
  veskReaderSlot *slots = (veskReaderSlot *)(((uintptr_t)raw + alignof(veskReaderSlot) - 1) & ~(uintptr_t)(alignof(veskReaderSlot) - 1));
  ck_epoch_init(&cache->epoch);
  ck_epoch_register(&cache->epoch, &cache->workerRecord, nullptr);
  cache->readerFree.head = nullptr;
  cache->readerFree.generation = 0;
  for (uint64_t i = 0; i < n; i++) veskStackPush(&cache->readerFree, &slots[i], offsetof(veskReaderSlot, next));
  cache->readerSlots = slots;
  cache->readerSlotCount = n;
  cache->linkCount = 0;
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
