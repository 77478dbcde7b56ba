/* PLACEHOLDER: bump allocator with no reuse, so that other units build while the real
 * allocator is written. Replaced wholesale by the real implementation. */
#include "shared_heap.h"

#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {
struct Header {
  char *base, *cursor, *end;
};
Header *heap;
struct Block {
  size_t size;
  size_t pad;
};
}  // namespace

int veskShCreate(size_t size) {
  long page = sysconf(_SC_PAGESIZE);
  if (page <= 0) return -1;
  size_t len = size - size % (size_t)page + (size_t)page;
  void *m = mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (m == MAP_FAILED) return -1;
  heap = (Header *)m;
  heap->base = heap->cursor = (char *)m + 64;
  heap->end = (char *)m + len;
  return 0;
}
int veskShDestroy(void) {
  if (!heap) return 0;
  int rc = munmap(heap, heap->end - (char *)heap);
  heap = nullptr;
  return rc;
}
void *veskShMalloc(size_t size) {
  size = (size + 15) & ~(size_t)15;
  if (!heap || (size_t)(heap->end - heap->cursor) < size + sizeof(Block)) return nullptr;
  Block *b = (Block *)heap->cursor;
  b->size = size;
  heap->cursor += size + sizeof(Block);
  return b + 1;
}
void *veskShCalloc(size_t count, size_t size) {
  if (size && count > SIZE_MAX / size) return nullptr;
  void *p = veskShMalloc(count * size);
  if (p) memset(p, 0, count * size);
  return p;
}
void *veskShRealloc(void *ptr, size_t size) {
  if (!ptr) return veskShMalloc(size);
  Block *b = (Block *)ptr - 1;
  if (b->size >= size) return ptr;
  void *n = veskShMalloc(size);
  if (n) memcpy(n, ptr, b->size);
  return n;
}
char *veskShStrndup(const char *bytes, size_t length) {
  char *p = (char *)veskShMalloc(length + 1);
  if (p) {
    memcpy(p, bytes, length);
    p[length] = 0;
  }
  return p;
}
char *veskShStrdup(const char *str) { return veskShStrndup(str, strlen(str)); }
void veskShFree(void *) {}
size_t veskShSize(void) { return heap ? heap->end - heap->base : 0; }
size_t veskShCappedSize(void) { return veskShSize(); }
size_t veskShAvailable(void) { return heap ? heap->end - heap->cursor : 0; }
bool veskShOwns(const void *p) { return heap && (const char *)p >= heap->base && (const char *)p < heap->end; }
int veskShAllocated(uint64_t *allocated, uint64_t *active, uint64_t *resident, uint64_t *arena) {
  uint64_t used = heap ? heap->cursor - heap->base : 0;
  if (allocated) *allocated = used;
  if (active) *active = used;
  if (resident) *resident = used;
  if (arena) *arena = used;
  return 0;
}
int veskGetAllocationStats(uint64_t stats[4]) { return veskShAllocated(&stats[0], &stats[1], &stats[2], &stats[3]); }
