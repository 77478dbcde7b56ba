/* The shared cache record: per-link key sets read by any process and written only by the cache
 * worker, protected by epoch-based reclamation (ck_epoch). This unit holds the epoch domain and the
 * pool of reader slots each PHP request registers at start-up. */
#ifndef VESK_CACHE_H
#define VESK_CACHE_H

#include "vesk_ck.h"
#include <stdint.h>
extern "C" {
#include <ck_rhs.h>
}

#define VESK_MAX_LINKS 64

/* A reader slot is one epoch record. Slots come from a fixed array; a slot once taken never goes
 * back to readerFree: an ended request unregisters it and a later one recycles it through the
 * epoch domain. */
struct veskReaderSlot {
  ck_epoch_record_t record; /* must stay first: ck_epoch_recycle hands back the record */
  veskReaderSlot *next;     /* readerFree link; meaningful only before the first registration */
};

struct veskCacheRecord {
  /* Stack of never-used slots: (head, generation), popped with a 16-byte CAS by PHP processes;
   * nothing pushes after initialisation. */
  veskStackHead readerFree;
  void *links[VESK_MAX_LINKS];           /* veskLink records by link index */
  ck_rhs_t keySets[VESK_MAX_LINKS];      /* cached keys, one set per link index */
  ck_rhs_t linkRegistry;                 /* links by link key, case-insensitive */
  uint32_t linkCount;                    /* published with release after links[i] and keySets[i] */
  ck_epoch_t epoch;
  ck_epoch_record_t workerRecord; /* every deferred free is queued here, by the worker only */
  veskReaderSlot *readerSlots;
  uint64_t readerSlotCount;
};

/* Start-up: n reader slots. 0 or -1. */
int veskCacheInit(veskCacheRecord *cache, uint64_t n);
/* PHP process: a registered slot, or null when none is free or recyclable. */
veskReaderSlot *veskCacheRegisterReader(veskCacheRecord *cache);
/* PHP process: gives the slot back for recycling. Ends any read section the request left open
 * (a fatal error can longjmp out of one), so reclamation never stalls on a dead request. */
void veskCacheUnregisterReader(veskCacheRecord *cache, veskReaderSlot *slot);

/* Read sections on a slot; they nest. Every pointer taken from the cache is valid only inside. */
inline void veskEpochBeginOn(veskReaderSlot *slot) { ck_epoch_begin(&slot->record, nullptr); }
inline void veskEpochEndOn(veskReaderSlot *slot) { ck_epoch_end(&slot->record, nullptr); }

/* Worker: runs the callbacks of retired entries whose grace period has passed. */
bool veskCacheGC(veskCacheRecord *cache);

/* What every set of the cache stores and looks up: a (bytes, 32-bit length) pair at the start of
 * its object (a veskString has this prefix). */
struct veskKeyPair {
  const char *bytes;
  uint32_t length;
};
/* h = seed; h = h * 33 + byte, over the bytes (the "i" forms lower-case each byte first). */
unsigned long veskCacheRhsHash(const void *pair, unsigned long seed);
unsigned long veskCacheRhsHashi(const void *pair, unsigned long seed);
bool veskCacheRhsCmp(const void *a, const void *b);
bool veskCacheRhsCmpi(const void *a, const void *b);
/* Set memory in the shared heap, with 16 bytes in front of each block for an epoch entry: a map
 * that readers may still probe (after growth or reset) is freed only after a grace period. */
extern struct ck_malloc veskCacheAllocators;

#endif
