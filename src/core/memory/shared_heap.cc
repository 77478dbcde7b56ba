/* The shared heap: one anonymous MAP_SHARED mapping, carved bump-style by a cursor only its owner
 * moves, with an allocator of our own over the carved space. Every byte of bookkeeping lives
 * inside the mapping, so processes forked after start-up see headers consistent with what the
 * worker built; only the worker thread mutates the allocator, other processes merely read sizes
 * and counters.
 *
 * Layout of the mapping:
 *   [Header][State][slab descriptors, one per 64 KiB granule][one TLSF region ... sentinel]
 *                                                             ^ grows with the cursor
 *
 * Designs used:
 * - Large sizes (> kSmallMax) are runs managed by TLSF, two-level segregated fit (Masmano, Ripoll,
 *   Crespo, Real: "TLSF: a New Dynamic Memory Allocator for Real-Time Systems", ECRTS 2004):
 *   a first-level index by power of two and 32 linear second-level lists per power, two bitmaps,
 *   O(1) good-fit search. Blocks carry boundary tags (Knuth, TAOCP vol. 1, 2.5): every block
 *   header records its size and its physical predecessor, so a freed block merges with free
 *   neighbours on both sides at once and no two free blocks are ever adjacent.
 * - Small sizes are size-class slabs (Bonwick: "The Slab Allocator", USENIX 1994): each slab is
 *   one TLSF run of exactly one 64 KiB granule, aligned to it, so a pointer finds its slab by
 *   shifting; each slab keeps its own free list and each class a list of slabs with room.
 *   Empty slabs go back to TLSF (one per class is kept as a spare to avoid thrashing), so memory
 *   moves freely between small and large use.
 * The whole carved area is one region: the cursor only grows and only we carve, so every new
 * extent starts where the last one ended and simply replaces the end sentinel. */
#include "shared_heap.h"

#include <atomic>
#include <new>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include "fatal.h"

namespace {

inline void cpuPause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield" ::: "memory");
#endif
}

/* Single writer: plain load + store, no locked read-modify-write on the hot path. Readers in
 * other processes see a value that is at worst a few operations old. */
inline void addStat(std::atomic<uint64_t> &a, uint64_t delta) {
  a.store(a.load(std::memory_order_relaxed) + delta, std::memory_order_relaxed);
}
inline void subStat(std::atomic<uint64_t> &a, uint64_t delta) {
  a.store(a.load(std::memory_order_relaxed) - delta, std::memory_order_relaxed);
}

/* ---- TLSF parameters ---- */
constexpr size_t kAlign = 16;
constexpr int kSlLog2 = 5;                    // 32 second-level lists per power of two
constexpr int kSlCount = 1 << kSlLog2;
constexpr int kFlShift = kSlLog2 + 4;         // below 512 bytes the lists are 16 bytes apart
constexpr size_t kSmallBlock = size_t(1) << kFlShift;
constexpr int kFlMaxLog2 = 47;                // largest block: under 128 TiB
constexpr int kFlCount = kFlMaxLog2 - kFlShift + 2;
constexpr size_t kMaxHeap = size_t(1) << kFlMaxLog2;

/* Boundary tag. prevPhys is always valid (null for the region's first block); the size is the
 * payload in bytes, a multiple of 16, with the free flag in bit 0. The free-list links occupy
 * the first 16 payload bytes of a free block, hence the 16-byte minimum payload. */
struct Block {
  Block *prevPhys;
  size_t sizeFlags;
  Block *nextFree;
  Block *prevFree;
};
constexpr size_t kHdr = 16;
constexpr size_t kFreeFlag = 1;
constexpr size_t kMinSplit = kHdr + 16;  // smallest remainder worth splitting off
static_assert(offsetof(Block, nextFree) == kHdr, "payload starts right after the tag");

/* ---- slabs ---- */
constexpr int kSlabShift = 16;
constexpr size_t kSlabBytes = size_t(1) << kSlabShift;  // one granule: tag + objects
constexpr size_t kSlabPayload = kSlabBytes - kHdr;
constexpr size_t kSmallMax = 4096;
constexpr int kClassCount = 28;  // classes are numbered 1..kClassCount; 0 marks "not a slab"

/* One per 64 KiB granule of the mapping, outside the granule so objects stay aligned and the
 * free path costs one descriptor line. cls is 0 unless the granule is a live or spare slab. */
struct Slab {
  void *freeList;   // objects freed back into this slab
  Slab *next;       // links in the class's list of slabs with room
  Slab *prev;
  uint32_t bump;    // offset of the first never-used object (objects start at offset 16)
  uint16_t used;    // live objects
  uint8_t cls;
  uint8_t pad;
};
static_assert(sizeof(Slab) == 32, "descriptor fits half a cache line");

struct SizeClass {
  uint32_t size;
  uint32_t cap;     // objects per slab
  Slab *partial;    // slabs with at least one free object; the head serves allocations
  Slab *spare;      // one empty slab kept back from TLSF
};

/* Allocator state, carved right after the header. Touched by the worker thread only. */
struct State {
  uintptr_t granBase;  // base >> kSlabShift
  Slab *slabs;         // descriptor per granule
  size_t granules;
  Block *first;        // first block of the region (null before the first extent)
  Block *tail;         // zero-size used sentinel at the end of the carved region
  uint64_t flBitmap;
  uint32_t slBitmap[kFlCount];
  Block *heads[kFlCount][kSlCount];
  SizeClass classes[kClassCount + 1];
  uint8_t classOf[kSmallMax / kAlign + 1];  // (size + 15) / 16 -> class
};

/* Start of the mapping. base..end is the carvable area and never changes; cursor is written by
 * the heap's owner alone (one release store per carve) and read by any process with one load, so
 * no reader ever holds anything a process death could leave taken. lock only marks a heap being
 * destroyed;
 * arenaIndex stays 0 (there is no external arena). The four statistics:
 *   allocated - usable bytes of live blocks handed to callers: the class size of each small
 *               object, the run payload of each large block (at least what was asked for,
 *               never more than 31 bytes over);
 *   active    - carved bytes holding live blocks: each large run with its 16-byte tag, plus
 *               64 KiB for every slab that holds at least one object (spare slabs excluded);
 *   resident  - bytes carved so far, cursor - base, including the allocator's own state;
 *   arena     - bytes handed out by the allocator, small plus large: the same as allocated.
 * They are updated on every operation, so reading them is O(1) from any process. */
struct Header {
  std::atomic<int32_t> lock;
  int32_t arenaIndex;
  int32_t pad[2];
  char *base;
  std::atomic<char *> cursor;
  char *end;
  /* Own cache line: the worker writes these on every call, readers elsewhere touch the lock. */
  alignas(64) std::atomic<uint64_t> allocated;
  std::atomic<uint64_t> active;
  std::atomic<uint64_t> resident;
  State *state;
};
constexpr size_t kHeaderSize = (sizeof(Header) + 63) & ~size_t(63);

Header *veskShArena;  // process-local; inherited by fork together with the mapping
State *gState;        // == veskShArena->state, one load less on the hot path

/* ---- header lock: taken only by the owner, when it destroys the heap ---- */
void writeLock(Header *h) {
  while (h->lock.exchange(1) != 0) {
    while (h->lock.load(std::memory_order_relaxed) != 0) cpuPause();
  }
}

/* ---- block helpers ---- */
inline size_t blockSize(const Block *b) { return b->sizeFlags & ~kFreeFlag; }
inline bool blockFree(const Block *b) { return b->sizeFlags & kFreeFlag; }
inline Block *nextPhys(const Block *b) { return (Block *)((char *)b + kHdr + blockSize(b)); }
inline void *payloadOf(Block *b) { return (char *)b + kHdr; }
inline Block *blockOf(const void *p) { return (Block *)((char *)p - kHdr); }
inline size_t roundUp16(size_t n) { return (n + kAlign - 1) & ~(kAlign - 1); }
inline int floorLog2(size_t n) { return 63 - __builtin_clzll(n); }

inline void mapInsert(size_t size, int &fl, int &sl) {
  if (size < kSmallBlock) {
    fl = 0;
    sl = (int)(size / (kSmallBlock / kSlCount));
  } else {
    int f = floorLog2(size);
    sl = (int)(size >> (f - kSlLog2)) ^ kSlCount;
    fl = f - kFlShift + 1;
  }
}
/* Rounds up to the next list boundary so that any block of the resulting list fits. */
inline size_t searchSize(size_t size) {
  if (size >= kSmallBlock) size += (size_t(1) << (floorLog2(size) - kSlLog2)) - 1;
  return size;
}

void listInsert(State *s, Block *b) {
  int fl, sl;
  mapInsert(blockSize(b), fl, sl);
  Block *h = s->heads[fl][sl];
  b->nextFree = h;
  b->prevFree = nullptr;
  if (h) h->prevFree = b;
  s->heads[fl][sl] = b;
  s->flBitmap |= uint64_t(1) << fl;
  s->slBitmap[fl] |= 1u << sl;
  b->sizeFlags |= kFreeFlag;
}

void listRemove(State *s, Block *b) {
  if (b->prevFree) {
    b->prevFree->nextFree = b->nextFree;
  } else {
    int fl, sl;
    mapInsert(blockSize(b), fl, sl);
    s->heads[fl][sl] = b->nextFree;
    if (!b->nextFree) {
      s->slBitmap[fl] &= ~(1u << sl);
      if (!s->slBitmap[fl]) s->flBitmap &= ~(uint64_t(1) << fl);
    }
  }
  if (b->nextFree) b->nextFree->prevFree = b->prevFree;
  b->sizeFlags &= ~kFreeFlag;
}

/* Head of the first non-empty list whose every block holds size bytes; null if none. */
Block *quickFind(State *s, size_t size) {
  int fl, sl;
  mapInsert(searchSize(size), fl, sl);
  if (fl >= kFlCount) return nullptr;
  uint32_t slMap = s->slBitmap[fl] & (~0u << sl);
  if (!slMap) {
    uint64_t flMap = s->flBitmap & (~uint64_t(0) << (fl + 1));
    if (!flMap) return nullptr;
    fl = __builtin_ctzll(flMap);
    slMap = s->slBitmap[fl];
  }
  return s->heads[fl][__builtin_ctz(slMap)];
}

/* Header address at which a slab could start inside free block b, or null. */
char *slabFit(Block *b) {
  uintptr_t h = (uintptr_t)b;
  uintptr_t a = (h + kSlabBytes - 1) & ~(uintptr_t)(kSlabBytes - 1);
  if (a != h && a - h < kMinSplit) a += kSlabBytes;  // the leading piece must be a valid block
  return a + kSlabBytes <= (uintptr_t)nextPhys(b) ? (char *)a : nullptr;
}

/* Exhaustive search from the list that would hold size upwards: the good-fit search above may
 * miss a block that shares a list with the request. Used only once carving has failed. */
Block *slowFind(State *s, size_t size, bool slab) {
  int fl, sl;
  mapInsert(size, fl, sl);
  for (; fl < kFlCount; ++fl, sl = 0) {
    if (!(s->flBitmap & (uint64_t(1) << fl))) continue;
    for (; sl < kSlCount; ++sl)
      for (Block *b = s->heads[fl][sl]; b; b = b->nextFree)
        if (slab ? slabFit(b) != nullptr : blockSize(b) >= size) return b;
  }
  return nullptr;
}

/* Trims used block b to size payload bytes, returning the tail (merged with a free successor)
 * to the lists when it is big enough to be a block. */
void splitTo(State *s, Block *b, size_t size) {
  size_t have = blockSize(b);
  if (have - size < kMinSplit) return;
  Block *r = (Block *)((char *)b + kHdr + size);
  b->sizeFlags = size;
  r->prevPhys = b;
  r->sizeFlags = have - size - kHdr;
  Block *n = nextPhys(r);
  if (blockFree(n)) {
    listRemove(s, n);
    r->sizeFlags += kHdr + blockSize(n);
    n = nextPhys(r);
  }
  n->prevPhys = r;
  listInsert(s, r);
}

void releaseBlock(State *s, Block *b) {
  Block *n = nextPhys(b);
  if (blockFree(n)) {
    listRemove(s, n);
    b->sizeFlags = blockSize(b) + kHdr + blockSize(n);
    n = nextPhys(b);
  }
  Block *p = b->prevPhys;
  if (p && blockFree(p)) {
    listRemove(s, p);
    p->sizeFlags = blockSize(p) + kHdr + blockSize(b);
    b = p;
  }
  n->prevPhys = b;
  listInsert(s, b);
}

/* Carves a new extent and appends it to the region, so that a free block of at least want
 * payload bytes ends the region. Below need (the least that could still help) nothing is
 * carved. Extents are at least kChunk; near the end of the mapping, whatever is left. */
constexpr size_t kChunk = size_t(4) << 20;
bool grow(State *s, size_t want, size_t need) {
  Header *h = veskShArena;
  if (need < 16) need = 16;  // a free block needs room for its list links
  size_t have = 0;  // payload the new block inherits from a free block before the sentinel
  size_t overhead = 2 * kHdr;
  if (s->tail) {
    overhead = kHdr;
    Block *p = s->tail->prevPhys;
    if (p && blockFree(p)) have = blockSize(p) + kHdr;
  }
  size_t avail = (size_t)(h->end - h->cursor.load(std::memory_order_relaxed)) & ~(kAlign - 1);
  if (need > have + avail || have + avail - need < overhead) return false;
  size_t n = want > have ? want - have + overhead : overhead;
  n = (n + kChunk - 1) & ~(kChunk - 1);
  if (n > avail) n = avail;
  /* A fully carved mapping leaves n at 0: the old sentinel would become a block of size -16 that
   * is its own successor, and its list links would land past the end of the mapping. */
  if (n < overhead || n + have < need + overhead) return false;

  char *start = h->cursor.load(std::memory_order_relaxed);
  h->cursor.store(start + n, std::memory_order_release);
  addStat(h->resident, n);

  Block *b;
  if (!s->tail) {
    b = (Block *)start;
    b->prevPhys = nullptr;
    b->sizeFlags = n - 2 * kHdr;
    s->first = b;
  } else {
    b = s->tail;  // the old sentinel becomes the new block's tag
    b->sizeFlags = n - kHdr;
  }
  Block *t = (Block *)(start + n - kHdr);
  t->sizeFlags = 0;
  t->prevPhys = b;
  s->tail = t;
  Block *p = b->prevPhys;
  if (p && blockFree(p)) {
    listRemove(s, p);
    p->sizeFlags = blockSize(p) + kHdr + blockSize(b);
    t->prevPhys = p;
    b = p;
  }
  listInsert(s, b);
  return true;
}

bool releaseSpares(State *s);

/* One search round: the O(1) good fit, then a fresh extent, then the exhaustive scan. */
Block *findRun(State *s, size_t size) {
  Block *b = quickFind(s, size);
  if (!b && grow(s, searchSize(size), size)) b = quickFind(s, size);
  return b ? b : slowFind(s, size, false);
}

/* A used block of at least size payload bytes, or null. Spare slabs are given up only when
 * nothing else is left. */
Block *acquireRun(State *s, size_t size) {
  Block *b = findRun(s, size);
  if (!b && releaseSpares(s)) b = findRun(s, size);
  if (!b) return nullptr;
  listRemove(s, b);
  splitTo(s, b, size);
  return b;
}

/* Free block holding a granule-aligned slab, and where the slab's tag goes. First the list that
 * holds exactly one granule, where the holes of released slabs end up (a few entries only),
 * then one bigger block that may happen to be aligned, then enough room to align anywhere. */
constexpr size_t kSlabSearch = 2 * kSlabBytes;
Block *findSlabRun(State *s, char **at) {
  int fl, sl;
  mapInsert(kSlabPayload, fl, sl);
  Block *b = s->heads[fl][sl];
  for (int i = 0; b && i < 4; ++i, b = b->nextFree)
    if ((*at = slabFit(b))) return b;
  if ((b = quickFind(s, kSlabPayload)) && (*at = slabFit(b))) return b;
  if ((b = quickFind(s, kSlabSearch)) || (grow(s, searchSize(kSlabSearch), kSlabPayload) && (b = quickFind(s, kSlabSearch))))
    if ((*at = slabFit(b))) return b;
  if ((b = slowFind(s, kSlabPayload, true))) *at = slabFit(b);
  return b;
}

/* A used block whose tag sits on a granule boundary and which spans exactly that granule. */
Block *acquireSlabRun(State *s) {
  char *at = nullptr;
  Block *b = findSlabRun(s, &at);
  if (!b && releaseSpares(s)) b = findSlabRun(s, &at);
  if (!b) return nullptr;
  listRemove(s, b);
  if (at != (char *)b) {  // leave the leading piece free; its predecessor is used
    Block *a = (Block *)at;
    Block *n = nextPhys(b);
    a->prevPhys = b;
    a->sizeFlags = (size_t)((char *)n - at) - kHdr;
    n->prevPhys = a;
    b->sizeFlags = (size_t)(at - (char *)b) - kHdr;
    listInsert(s, b);
    b = a;
  }
  splitTo(s, b, kSlabPayload);
  return b;
}

inline Slab *slabOf(State *s, const void *p) { return &s->slabs[((uintptr_t)p >> kSlabShift) - s->granBase]; }
inline char *slabBase(State *s, const Slab *d) {
  return (char *)((s->granBase + (uintptr_t)(d - s->slabs)) << kSlabShift);
}

void unlinkPartial(SizeClass &c, Slab *d) {
  if (d->prev) d->prev->next = d->next;
  else c.partial = d->next;
  if (d->next) d->next->prev = d->prev;
}

bool releaseSpares(State *s) {
  bool any = false;
  for (int i = 1; i <= kClassCount; ++i) {
    Slab *d = s->classes[i].spare;
    if (!d) continue;
    s->classes[i].spare = nullptr;
    d->cls = 0;
    releaseBlock(s, (Block *)slabBase(s, d));
    any = true;
  }
  return any;
}

/* Gives class cls a slab with room (the class had none). */
__attribute__((noinline)) Slab *slabRefill(State *s, int cls) {
  SizeClass &c = s->classes[cls];
  Slab *d = c.spare;
  if (d) {
    c.spare = nullptr;
  } else {
    Block *b = acquireSlabRun(s);
    if (!b) return nullptr;
    d = slabOf(s, b);
    d->cls = (uint8_t)cls;
  }
  d->freeList = nullptr;
  d->bump = kHdr;
  d->used = 0;
  d->next = d->prev = nullptr;
  c.partial = d;
  addStat(veskShArena->active, kSlabBytes);
  return d;
}

/* The slab's last object went away: keep it as the class's spare or give it back. */
__attribute__((noinline)) void slabEmptied(State *s, SizeClass &c, Slab *d) {
  unlinkPartial(c, d);
  subStat(veskShArena->active, kSlabBytes);
  if (!c.spare) {
    c.spare = d;
    return;
  }
  d->cls = 0;
  releaseBlock(s, (Block *)slabBase(s, d));
}

__attribute__((noinline)) void *largeMalloc(State *s, size_t size) {
  if (size > (size_t)(veskShArena->end - veskShArena->base)) return nullptr;
  Block *b = acquireRun(s, roundUp16(size));
  if (!b) return nullptr;
  addStat(veskShArena->allocated, blockSize(b));
  addStat(veskShArena->active, blockSize(b) + kHdr);
  return payloadOf(b);
}

void largeFree(State *s, Block *b) {
  subStat(veskShArena->allocated, blockSize(b));
  subStat(veskShArena->active, blockSize(b) + kHdr);
  releaseBlock(s, b);
}

/* Resizes large block b in place to size payload bytes (a multiple of 16): shrinking splits,
 * growing absorbs a free successor, extending the region first when b ends it. */
bool largeResize(State *s, Block *b, size_t size) {
  size_t old = blockSize(b);
  if (size > old) {
    Block *n = nextPhys(b);
    size_t extra = size - old - kHdr;  // payload the successor must bring
    bool endsRegion = n == s->tail || (blockFree(n) && nextPhys(n) == s->tail);
    if (endsRegion && !(blockFree(n) && blockSize(n) >= extra) && !grow(s, extra, extra)) return false;
    n = nextPhys(b);
    if (!blockFree(n) || blockSize(n) < extra) return false;
    listRemove(s, n);
    b->sizeFlags = old + kHdr + blockSize(n);
    nextPhys(b)->prevPhys = b;
  }
  splitTo(s, b, size);
  size_t now = blockSize(b);
  addStat(veskShArena->allocated, now - old);  // wraps correctly when shrinking
  addStat(veskShArena->active, now - old);
  return true;
}

void initClasses(State *s) {
  /* 16..128 in steps of 16, then four classes per doubling up to 4 KiB. */
  uint32_t sizes[kClassCount];
  int n = 0;
  for (uint32_t z = 16; z <= 128; z += 16) sizes[n++] = z;
  for (uint32_t base = 128; base < kSmallMax; base *= 2)
    for (uint32_t k = 1; k <= 4; ++k) sizes[n++] = base + k * base / 4;
  for (int i = 0; i < kClassCount; ++i) {
    SizeClass &c = s->classes[i + 1];
    c.size = sizes[i];
    c.cap = (uint32_t)(kSlabPayload / sizes[i]);
  }
  int cls = 1;
  for (size_t q = 0; q <= kSmallMax / kAlign; ++q) {
    while (s->classes[cls].size < q * kAlign) ++cls;
    s->classOf[q] = (uint8_t)cls;
  }
}

}  // namespace

int veskShCreate(size_t size) {
  if (veskShArena) return -1;
  long page = sysconf(_SC_PAGESIZE);
  if (page <= 0 || size >= kMaxHeap) return -1;
  size_t len = size - size % (size_t)page + (size_t)page;
  void *m = mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (m == MAP_FAILED) return -1;
  if (len < kHeaderSize) {
    munmap(m, len);
    return -1;
  }
  Header *h = new (m) Header();
  h->base = (char *)m + kHeaderSize;
  h->cursor.store(h->base, std::memory_order_relaxed);
  h->end = (char *)m + len;

  uintptr_t g0 = (uintptr_t)h->base >> kSlabShift, g1 = ((uintptr_t)h->end - 1) >> kSlabShift;
  size_t granules = g1 - g0 + 1;
  size_t stateBytes = ((sizeof(State) + 63) & ~size_t(63)) + granules * sizeof(Slab);
  stateBytes = (stateBytes + 63) & ~size_t(63);
  if (stateBytes > (size_t)(h->end - h->base)) {
    munmap(m, len);
    return -1;
  }
  State *s = new (h->base) State();  // the descriptors after it are zero: fresh pages
  s->granBase = g0;
  s->granules = granules;
  s->slabs = (Slab *)(h->base + ((sizeof(State) + 63) & ~size_t(63)));
  initClasses(s);
  h->cursor.store(h->cursor.load(std::memory_order_relaxed) + stateBytes, std::memory_order_relaxed);
  h->resident.store(stateBytes, std::memory_order_relaxed);
  h->state = s;
  veskShArena = h;
  gState = s;
  return 0;
}

int veskShDestroy(void) {
  Header *h = veskShArena;
  if (!h || !h->base) return 0;
  writeLock(h);  // never released: the header goes away with the mapping
  int rc = munmap(h, (size_t)(h->end - (char *)h));
  veskShArena = nullptr;
  gState = nullptr;
  return rc;
}

void veskShAbandon(void) {
  veskShArena = nullptr;
  gState = nullptr;
}

void *veskShMalloc(size_t size) {
  State *s = gState;
  if (!s) return nullptr;
  if (size > kSmallMax) return largeMalloc(s, size);
  int cls = s->classOf[(size + kAlign - 1) / kAlign];
  SizeClass &c = s->classes[cls];
  Slab *d = c.partial;
  if (!d && !(d = slabRefill(s, cls))) return nullptr;
  void *p = d->freeList;
  if (p) {
    d->freeList = *(void **)p;
  } else {
    p = slabBase(s, d) + d->bump;
    d->bump += c.size;
  }
  if (++d->used == c.cap) unlinkPartial(c, d);  // full: d is the head
  addStat(veskShArena->allocated, c.size);
  return p;
}

/* The sanitizer cannot watch this heap: its shadow memory is private to each process, and a
 * child forked while a block was free would keep seeing it poisoned after the worker hands it out
 * again. Sanitizer builds scribble over what is freed instead, so a pointer kept past a free reads
 * garbage the tests notice. */
#if defined(__SANITIZE_ADDRESS__)
static constexpr bool kScribble = true;
#else
static constexpr bool kScribble = false;
#endif
static inline void scribble(void *ptr, size_t size) {
  if (kScribble) memset(ptr, 0xFB, size);
}

void veskShFree(void *ptr) {
  State *s = gState;
  if (!ptr || !s) return;
  if (!veskShOwns(ptr)) veskFatal("%s: %p is not a block of the shared heap", __func__, ptr);
  Slab *d = slabOf(s, ptr);
  if (!d->cls) {
    scribble(ptr, blockSize(blockOf(ptr)));
    largeFree(s, blockOf(ptr));
    return;
  }
  scribble(ptr, s->classes[d->cls].size);
  SizeClass &c = s->classes[d->cls];
  *(void **)ptr = d->freeList;
  d->freeList = ptr;
  if (d->used == c.cap) {  // was full: back on the list of slabs with room
    d->prev = nullptr;
    d->next = c.partial;
    if (c.partial) c.partial->prev = d;
    c.partial = d;
  }
  if (--d->used == 0) slabEmptied(s, c, d);
  subStat(veskShArena->allocated, c.size);
}

void *veskShCalloc(size_t count, size_t size) {
  if (size && count > SIZE_MAX / size) return nullptr;
  void *p = veskShMalloc(count * size);
  if (p) memset(p, 0, count * size);
  return p;
}

/* Size 0 is served like malloc(0): a minimal block, never a free. */
void *veskShRealloc(void *ptr, size_t size) {
  State *s = gState;
  if (!ptr) return veskShMalloc(size);
  if (!s) return nullptr;
  if (!veskShOwns(ptr)) veskFatal("%s: %p is not a block of the shared heap", __func__, ptr);
  Slab *d = slabOf(s, ptr);
  if (d->cls) {
    size_t old = s->classes[d->cls].size;
    if (size <= kSmallMax && s->classOf[(size + kAlign - 1) / kAlign] == d->cls) return ptr;
    void *q = veskShMalloc(size);
    if (!q) return size <= old ? ptr : nullptr;  // a shrink can always stay put
    memcpy(q, ptr, size < old ? size : old);
    veskShFree(ptr);
    return q;
  }
  Block *b = blockOf(ptr);
  if (size <= kSmallMax) {  // move down to a slab; if that fails, shrink the run instead
    void *q = veskShMalloc(size);
    if (q) {
      memcpy(q, ptr, size);
      scribble(ptr, blockSize(b));
      largeFree(s, b);
      return q;
    }
  }
  if (size > (size_t)(veskShArena->end - veskShArena->base)) return nullptr;
  size_t want = roundUp16(size ? size : 1);
  size_t old = blockSize(b);
  if (largeResize(s, b, want)) return ptr;
  void *q = veskShMalloc(size);
  if (!q) return nullptr;
  memcpy(q, ptr, old);
  scribble(ptr, old);
  largeFree(s, b);
  return q;
}

char *veskShStrndup(const char *bytes, size_t length) {
  if (length == SIZE_MAX) return nullptr;
  char *p = (char *)veskShMalloc(length + 1);
  if (p) {
    if (length) memcpy(p, bytes, length);
    p[length] = 0;
  }
  return p;
}

char *veskShStrdup(const char *str) { return veskShStrndup(str, strlen(str)); }

size_t veskShSize(void) {
  Header *h = veskShArena;
  if (!h) return 0;
  return (size_t)(h->end - h->base);
}

size_t veskShCappedSize(void) { return veskShSize(); }

size_t veskShAvailable(void) {
  Header *h = veskShArena;
  if (!h) return 0;
  return (size_t)(h->end - h->cursor.load(std::memory_order_acquire));
}

size_t veskShReserve(size_t size) { return size / 16 > (size_t(1) << 20) ? size / 16 : size_t(1) << 20; }

size_t veskShReplyRoom(void) {
  Header *h = veskShArena;
  if (!h) return 0;
  size_t size = (size_t)(h->end - h->base);
  size_t used = (size_t)h->allocated.load(std::memory_order_relaxed);
  size_t reserve = veskShReserve(size);
  return size > used + reserve ? (size - used - reserve) / 2 : 0;
}

bool veskShOwns(const void *ptr) {
  Header *h = veskShArena;
  return h && (const char *)ptr >= h->base && (const char *)ptr < h->end;
}

int veskShAllocated(uint64_t *allocated, uint64_t *active, uint64_t *resident, uint64_t *arena) {
  Header *h = veskShArena;
  uint64_t al = h ? h->allocated.load(std::memory_order_relaxed) : 0;
  if (allocated) *allocated = al;
  if (active) *active = h ? h->active.load(std::memory_order_relaxed) : 0;
  if (resident) *resident = h ? h->resident.load(std::memory_order_relaxed) : 0;
  if (arena) *arena = al;
  return 0;
}

int veskGetAllocationStats(uint64_t stats[4]) { return veskShAllocated(&stats[0], &stats[1], &stats[2], &stats[3]); }

size_t veskShHeaderSize(void) { return kHeaderSize; }

size_t veskShUsableSize(const void *ptr) {
  State *s = gState;
  if (!ptr || !s) return 0;
  const Slab *d = slabOf(s, ptr);
  return d->cls ? s->classes[d->cls].size : blockSize(blockOf(ptr));
}

/* Walks every structure and cross-checks it; the first broken invariant decides the result. */
int veskShCheck(void) {
  Header *h = veskShArena;
  State *s = gState;
  if (!h || !s) return -1;
  char *cursor = h->cursor.load(std::memory_order_acquire);
  if (h->resident.load() != (uint64_t)(cursor - h->base)) return -2;
  uint64_t allocated = 0, active = 0;
  size_t freeBlocks = 0, blocks = 0;
  size_t maxBlocks = (size_t)(cursor - h->base) / kMinSplit + 2;
  if (s->first) {
    Block *prev = nullptr;
    bool prevFree = false;
    Block *b = s->first;
    for (;; b = nextPhys(b)) {
      if (++blocks > maxBlocks) return -3;
      if ((uintptr_t)b % kAlign || (char *)b < h->base || (char *)b + kHdr > cursor) return -4;
      if (b->prevPhys != prev) return -5;
      if (b == s->tail) break;
      size_t z = blockSize(b);
      if (z % kAlign || z < 16 || (char *)b + kHdr + z > cursor) return -6;
      if (blockFree(b)) {
        if (prevFree) return -7;  // coalescing missed
        ++freeBlocks;
      } else if ((uintptr_t)b % kSlabBytes == 0 && z == kSlabPayload && slabOf(s, b)->cls) {
        const Slab *d = slabOf(s, b);
        const SizeClass &c = s->classes[d->cls];
        bool spare = c.spare == d;
        if (d->used > c.cap || (spare && d->used) || (!spare && !d->used)) return -8;
        if (d->bump < kHdr || d->bump > kHdr + c.cap * c.size || (d->bump - kHdr) % c.size) return -9;
        size_t handed = (d->bump - kHdr) / c.size, onList = 0;
        for (void *p = d->freeList; p; p = *(void **)p) {
          uintptr_t off = (uintptr_t)p - (uintptr_t)b;
          if (off < kHdr || off >= d->bump || (off - kHdr) % c.size || ++onList > handed) return -10;
        }
        if (!spare && onList + d->used != handed) return -11;
        bool listed = false;
        for (const Slab *q = c.partial; q && !listed; q = q->next) listed = q == d;
        if (listed != (!spare && d->used < c.cap)) return -12;
        allocated += (uint64_t)d->used * c.size;
        if (!spare) active += kSlabBytes;
      } else {
        if (slabOf(s, payloadOf(b))->cls) return -13;
        allocated += z;
        active += z + kHdr;
      }
      prevFree = blockFree(b);
      prev = b;
    }
    if ((char *)b + kHdr != cursor || b->sizeFlags != 0) return -14;
  }
  size_t listed = 0;
  for (int fl = 0; fl < kFlCount; ++fl) {
    if (!!(s->flBitmap & (uint64_t(1) << fl)) != (s->slBitmap[fl] != 0)) return -15;
    for (int sl = 0; sl < kSlCount; ++sl) {
      Block *b = s->heads[fl][sl];
      if (!!(s->slBitmap[fl] & (1u << sl)) != (b != nullptr)) return -16;
      for (Block *prev = nullptr; b; prev = b, b = b->nextFree) {
        int f, l;
        mapInsert(blockSize(b), f, l);
        if (!blockFree(b) || f != fl || l != sl || b->prevFree != prev || ++listed > freeBlocks) return -17;
      }
    }
  }
  if (listed != freeBlocks) return -18;
  if (allocated != h->allocated.load() || active != h->active.load()) return -19;
  return 0;
}
