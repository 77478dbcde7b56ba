/* The shared heap: one anonymous MAP_SHARED mapping created by the master at module start-up and
 * inherited by every forked worker at the same address. A small header at the start of the
 * mapping carves it bump-style (the cursor only grows); an allocator of our own manages what has
 * been carved. Its bookkeeping lives inside the mapping but is touched by one thread only: the
 * cache worker, or module start-up before the worker exists. Other processes only read sizes. */
#ifndef VESK_SHARED_HEAP_H
#define VESK_SHARED_HEAP_H

#include <stddef.h>
#include <stdint.h>

/* Creates the mapping: size truncated to whole pages plus one page. 0 or -1. */
int veskShCreate(size_t size);
/* Unmaps the mapping; 0 when there is none, else the munmap result. */
int veskShDestroy(void);
/* Forgets the mapping without unmapping it: a forked child whose parent's worker is gone makes a
 * heap of its own, and whatever still points into the old one stays readable. */
void veskShAbandon(void);

/* Cache worker (or start-up) only. Null when the mapping cannot serve the request. */
void *veskShMalloc(size_t size);
void *veskShCalloc(size_t count, size_t size);
void *veskShRealloc(void *ptr, size_t size);
char *veskShStrndup(const char *bytes, size_t length);
char *veskShStrdup(const char *str);
void veskShFree(void *ptr);

/* Any process. */
size_t veskShSize(void);       /* end - base */
size_t veskShCappedSize(void); /* the usable size; equals veskShSize */
size_t veskShAvailable(void);  /* end - cursor: bytes never yet carved */
/* The bytes of a heap of `size` bytes kept back for traffic, which neither the cache nor one
 * large reply may take: a sixteenth of it, at least 1 MiB. */
size_t veskShReserve(size_t size);
/* Any process: the largest reply the worker may keep now. A kept reply is copied once more for
 * its waiter, and the reserve stays for everyone else's requests and replies. */
size_t veskShReplyRoom(void);
/* True when ptr lies inside the mapping. */
bool veskShOwns(const void *ptr);

/* Statistics (see shared_heap.cc for exactly what each counts). Any argument may be null. */
int veskShAllocated(uint64_t *allocated, uint64_t *active, uint64_t *resident, uint64_t *arena);
int veskGetAllocationStats(uint64_t stats[4]);

/* Internal, for tests and diagnostics (cache worker only, except veskShHeaderSize). */
size_t veskShHeaderSize(void);             /* bytes between the mapping's start and base */
size_t veskShUsableSize(const void *ptr);  /* bytes usable at ptr, a live block of this heap */
int veskShCheck(void);                     /* walks all bookkeeping: 0 consistent, < 0 broken */

#endif
