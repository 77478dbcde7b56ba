/* Allocation benchmark: the shared heap against glibc malloc and jemalloc on two random patterns,
 * small objects over many slots and large runs over few. Each step picks a random slot and
 * allocates into it when empty or frees it when full, so the heap hovers around half full with
 * a steady mix of both operations; every allocator replays the same sequence from one seed. */
#include <jemalloc/jemalloc.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <chrono>
#include <vector>

#include "shared_heap.h"

/* jemalloc takes over malloc in this binary; glibc's own entry points stay reachable. */
extern "C" void *__libc_malloc(size_t);
extern "C" void __libc_free(void *);

namespace {

struct Pattern {
  const char *name;
  size_t slots;
  long steps;
  size_t minSize, maxSize;
};

struct Rng {  // xorshift64*: cheap enough not to blur the figures
  uint64_t s;
  uint64_t next() {
    s ^= s >> 12;
    s ^= s << 25;
    s ^= s >> 27;
    return s * 0x2545F4914F6CDD1DULL;
  }
};

struct Ours {
  static void *alloc(size_t n) { return veskShMalloc(n); }
  static void release(void *p) { veskShFree(p); }
};
struct Glibc {
  static void *alloc(size_t n) { return __libc_malloc(n); }
  static void release(void *p) { __libc_free(p); }
};
struct Jemalloc {
  static void *alloc(size_t n) { return mallocx(n, 0); }
  static void release(void *p) { dallocx(p, 0); }
};

/* Nanoseconds per step; the first word of each block is written, as any user would. */
template <class A>
double runOnce(const Pattern &pt, uint64_t seed, std::vector<void *> &slots) {
  Rng rng{seed};
  const uint64_t span = pt.maxSize - pt.minSize + 1;
  long failures = 0;
  auto t0 = std::chrono::steady_clock::now();
  for (long i = 0; i < pt.steps; ++i) {
    uint64_t r = rng.next();
    void *&p = slots[(r >> 32) % pt.slots];
    if (!p) {
      p = A::alloc(pt.minSize + (r & 0xffffffffu) % span);
      if (p) *(volatile uint64_t *)p = (uint64_t)i;
      else ++failures;
    } else {
      A::release(p);
      p = nullptr;
    }
  }
  auto t1 = std::chrono::steady_clock::now();
  for (void *&p : slots) {
    if (p) A::release(p);
    p = nullptr;
  }
  if (failures) fprintf(stderr, "%s: %ld allocations failed\n", pt.name, failures);
  return std::chrono::duration<double, std::nano>(t1 - t0).count() / (double)pt.steps;
}

/* Best of two: the first run also pays each allocator's page faults. */
template <class A>
double run(const Pattern &pt, uint64_t seed) {
  std::vector<void *> slots(pt.slots, nullptr);
  double best = 0;
  for (int rep = 0; rep < 2; ++rep) {
    double ns = runOnce<A>(pt, seed, slots);
    if (rep == 0 || ns < best) best = ns;
  }
  return best;
}

}  // namespace

int main() {
  const size_t heapBytes = size_t(4) << 30;
  if (veskShCreate(heapBytes) != 0) {
    fprintf(stderr, "cannot create a %zu-byte shared heap\n", heapBytes);
    return 1;
  }
  const uint64_t seed = 0x9e3779b97f4a7c15ULL;
  const Pattern patterns[] = {
      {"small 16-256 B, 100k slots", 100000, 5000000, 16, 256},
      {"large 4 KiB-1 MiB, 1k slots", 1000, 1500000, 4096, 1 << 20},
  };
  printf("%-30s %10s %10s %10s %10s %10s\n", "ns per operation", "ours", "jemalloc", "glibc", "/jemalloc", "/glibc");
  for (const Pattern &pt : patterns) {
    double ours = run<Ours>(pt, seed);
    double je = run<Jemalloc>(pt, seed);
    double gl = run<Glibc>(pt, seed);
    printf("%-30s %10.1f %10.1f %10.1f %10.2f %10.2f\n", pt.name, ours, je, gl, ours / je, ours / gl);
  }
  uint64_t st[4];
  veskGetAllocationStats(st);
  printf("shared heap afterwards: allocated %llu, active %llu, resident %llu bytes\n", (unsigned long long)st[0],
         (unsigned long long)st[1], (unsigned long long)st[2]);
  return veskShDestroy() == 0 ? 0 : 1;
}
