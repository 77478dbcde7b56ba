/* Tests of the shared heap: a long randomized run against a model of live blocks, exhaustion and
 * recovery, a fully carved mapping, in-place reallocation, the sizing edge cases and sharing with a forked child.
 * veskShCheck cross-checks the allocator's own bookkeeping along the way, so a broken tag or
 * free list shows up where it happens rather than as a later crash. */
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "shared_heap.h"

namespace {

size_t pageSize() { return (size_t)sysconf(_SC_PAGESIZE); }

uint64_t statAllocated() {
  uint64_t s[4];
  veskGetAllocationStats(s);
  return s[0];
}
uint64_t statActive() {
  uint64_t s[4];
  veskGetAllocationStats(s);
  return s[1];
}

class SharedHeap : public ::testing::Test {
 protected:
  void create(size_t size) { ASSERT_EQ(0, veskShCreate(size)); }
  void TearDown() override { veskShDestroy(); }
};

/* Blocks are patterned with one byte value; large blocks only at the head, the tail and one
 * stamp per 4 KiB, so that millions of steps stay within seconds. */
template <class F>
void forPattern(size_t n, size_t m, F f) {  // regions of an n-byte block, clipped to [0, m)
  if (m > n) m = n;
  if (n <= 8192) {
    if (m) f(0, m);
    return;
  }
  f(0, m < 1024 ? m : 1024);
  for (size_t o = 4096; o < m; o += 4096) f(o, m - o < 64 ? m - o : 64);
  if (n - 512 < m) f(n - 512, m - (n - 512));
}
void fill(void *p, size_t n, uint8_t v) {
  forPattern(n, n, [&](size_t o, size_t len) { memset((char *)p + o, v, len); });
}
bool holds(const void *p, size_t n, size_t m, uint8_t v) {  // first m bytes of an n-byte fill
  bool ok = true;
  forPattern(n, m, [&](size_t o, size_t len) {
    const unsigned char *q = (const unsigned char *)p + o;
    ok = ok && (len == 0 || (q[0] == v && (len < 2 || memcmp(q, q + 1, len - 1) == 0)));
  });
  return ok;
}
bool allZero(const void *p, size_t n) {
  const unsigned char *q = (const unsigned char *)p;
  return n == 0 || (q[0] == 0 && (n < 2 || memcmp(q, q + 1, n - 1) == 0));
}

struct Live {
  size_t size, usable;
  uint8_t v;
};

struct Rng {  // xorshift64*: the run is long, and std::mt19937_64 is slow in debug builds
  uint64_t s;
  uint64_t operator()() {
    s ^= s >> 12;
    s ^= s << 25;
    s ^= s >> 27;
    return s * 0x2545F4914F6CDD1DULL;
  }
};

size_t randomSize(Rng &rng) {
  unsigned r = (unsigned)(rng() % 1000);
  if (r < 5) return 65536 + rng() % (1 << 20);  // runs up to ~1 MiB
  if (r < 100) return 4097 + rng() % 60000;     // small runs
  if (r < 110) return rng() % 17;               // 0 and the first classes' edges
  if (r < 600) return 1 + rng() % 256;
  return 1 + rng() % 4096;
}

/* The checks run on every step, so they are plain comparisons that turn into a message only
 * when something is wrong. */
TEST_F(SharedHeap, RandomizedRunMatchesModel) {
  create(size_t(1) << 30);
  const uint64_t seed = 0x5eed1234;
  SCOPED_TRACE("seed " + std::to_string(seed));
  Rng rng{seed};
  const uint64_t baseAllocated = statAllocated(), baseActive = statActive();
  struct Slot {
    void *p;
    Live l;
  };
  std::vector<Slot> slots(4096, Slot{nullptr, {}});
  std::map<uintptr_t, size_t> live;  // address -> usable bytes
  uint64_t usableSum = 0;
  uint8_t nextV = 1;

  auto admit = [&](Slot &sl, size_t size, uint8_t v) -> const char * {
    size_t usable = veskShUsableSize(sl.p);
    uintptr_t a = (uintptr_t)sl.p;
    if (a % 16) return "misaligned";
    if (usable < size) return "usable size below the request";
    if (!veskShOwns(sl.p) || !veskShOwns((char *)sl.p + usable - 1)) return "outside the mapping";
    auto [it, fresh] = live.emplace(a, usable);
    if (!fresh) return "address handed out twice";
    auto next = std::next(it);
    if (next != live.end() && a + usable > next->first) return "overlaps the next block";
    if (it != live.begin() && std::prev(it)->first + std::prev(it)->second > a) return "overlaps the previous block";
    sl.l = Live{size, usable, v};
    usableSum += usable;
    return nullptr;
  };
  auto retire = [&](Slot &sl) -> Live {
    live.erase((uintptr_t)sl.p);
    usableSum -= sl.l.usable;
    return sl.l;
  };

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(6);
  const long steps = 3000000;
  long done = 0;
  for (; done < steps; ++done) {
    if ((done & 1023) == 0 && std::chrono::steady_clock::now() > deadline) break;
    Slot &sl = slots[rng() % slots.size()];
    unsigned op = (unsigned)(rng() % 10);
    const char *bad = nullptr;
    size_t size = 0, was = sl.p ? sl.l.size : 0;
    if (!sl.p) {
      size = randomSize(rng);
      uint8_t v = nextV = (uint8_t)(nextV % 251 + 1);
      if (op < 2) {
        size_t count = size % 7 + 1;
        size = size / count * count;
        sl.p = veskShCalloc(count, size / count);
        if (sl.p && !allZero(sl.p, size)) bad = "calloc not zeroed";
      } else {
        sl.p = veskShMalloc(size);
      }
      if (!sl.p) bad = "allocation failed";
      if (!bad) {
        fill(sl.p, size, v);
        bad = admit(sl, size, v);
      }
    } else if (op < 3) {
      Live old = retire(sl);
      size = randomSize(rng);
      void *q = veskShRealloc(sl.p, size);
      if (!q) {
        bad = "realloc failed";
      } else if (!holds(q, old.size, size, old.v)) {
        bad = "realloc lost bytes";
      } else {
        sl.p = q;
        uint8_t v = nextV = (uint8_t)(nextV % 251 + 1);
        fill(sl.p, size, v);
        bad = admit(sl, size, v);
      }
    } else {
      Live old = retire(sl);
      if (!holds(sl.p, old.size, old.size, old.v)) bad = "block corrupted while live";
      veskShFree(sl.p);
      sl.p = nullptr;
    }
    uint64_t st[4];
    veskGetAllocationStats(st);
    if (!bad && (st[0] != baseAllocated + usableSum || st[3] != st[0])) bad = "allocated disagrees with the model";
    if (!bad && (st[1] < st[0] || st[1] > st[2])) bad = "active outside [allocated, resident]";
    if (!bad && done % 50000 == 0 && veskShCheck() != 0) bad = "bookkeeping broken";
    if (bad) FAIL() << bad << " at step " << done << " (size " << was << " -> " << size << ", check " << veskShCheck() << ")";
  }
  EXPECT_GE(done, 200000) << "too few steps in the time allowed";
  RecordProperty("steps", std::to_string(done));
  ASSERT_EQ(0, veskShCheck());
  for (Slot &sl : slots) {
    if (!sl.p) continue;
    Live old = retire(sl);
    ASSERT_TRUE(holds(sl.p, old.size, old.size, old.v));
    veskShFree(sl.p);
    sl.p = nullptr;
  }
  EXPECT_EQ(baseAllocated, statAllocated());
  EXPECT_EQ(baseActive, statActive());
  EXPECT_EQ(0, veskShCheck());
}

/* Fills the heap with sizes from pick until the first null; returns the blocks. */
template <class Pick>
std::vector<void *> fillUntilNull(Pick pick) {
  std::vector<void *> out;
  for (int i = 0; i < 1000000; ++i) {
    void *p = veskShMalloc(pick());
    if (!p) break;
    *(uint64_t *)p = (uint64_t)(uintptr_t)p;
    out.push_back(p);
  }
  return out;
}

TEST_F(SharedHeap, ExhaustionReturnsNullAndRecovers) {
  create(16 << 20);
  const size_t total = veskShSize();
  std::mt19937_64 rng(7);
  auto large = [&] { return (size_t)(4096 + rng() % (1 << 20)); };
  auto small = [&] { return (size_t)(16 + rng() % 4081); };

  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::vector<void *> blocks = fillUntilNull(large);
    ASSERT_FALSE(blocks.empty());
    std::vector<void *> more = fillUntilNull(small);  // a null for one size leaves room for others
    ASSERT_FALSE(more.empty());
    blocks.insert(blocks.end(), more.begin(), more.end());
    EXPECT_LT(veskShAvailable(), size_t(128) << 10);
    EXPECT_GT(statAllocated(), total * 3 / 4) << "too much lost to fragmentation and bookkeeping";
    ASSERT_EQ(0, veskShCheck());
    EXPECT_EQ(nullptr, veskShMalloc(total / 2));

    std::shuffle(blocks.begin(), blocks.end(), rng);
    for (void *p : blocks) {
      ASSERT_EQ((uint64_t)(uintptr_t)p, *(uint64_t *)p);
      veskShFree(p);
    }
    EXPECT_EQ(0u, statAllocated());
    EXPECT_EQ(0u, statActive());
    ASSERT_EQ(0, veskShCheck());

    /* Everything coalesced again, spare slabs included: one run of most of the heap fits. */
    void *big = veskShMalloc(total - (1 << 20));
    ASSERT_NE(nullptr, big);
    veskShFree(big);
    std::vector<void *> again = fillUntilNull(small);
    EXPECT_GT(again.size(), more.size());
    for (void *p : again) veskShFree(p);
    ASSERT_EQ(0, veskShCheck());
  }
}

TEST_F(SharedHeap, ImpossibleRequestsAreNullAndCarveNothing) {
  create(16 << 20);
  void *keep = veskShMalloc(5000);
  ASSERT_NE(nullptr, keep);
  memset(keep, 0x5a, 5000);
  const size_t avail = veskShAvailable();
  const uint64_t allocated = statAllocated();
  struct {
    const char *what;
    void *p;
  } cases[] = {
      {"malloc over the mapping", veskShMalloc(veskShSize() + 1)},
      {"malloc of all but a page", veskShMalloc(veskShSize() - 4096)},
      {"malloc SIZE_MAX", veskShMalloc(SIZE_MAX)},
      {"malloc SIZE_MAX - 8", veskShMalloc(SIZE_MAX - 8)},
      {"calloc overflow", veskShCalloc(SIZE_MAX / 2, 3)},
      {"calloc overflow to small", veskShCalloc((SIZE_MAX >> 4) + 2, 16)},
      {"calloc over the mapping", veskShCalloc(veskShSize(), 2)},
      {"realloc over the mapping", veskShRealloc(keep, veskShSize() + 1)},
      {"realloc SIZE_MAX", veskShRealloc(keep, SIZE_MAX)},
      {"strndup SIZE_MAX", veskShStrndup("x", SIZE_MAX)},
  };
  for (const auto &c : cases) EXPECT_EQ(nullptr, c.p) << c.what;
  EXPECT_EQ(avail, veskShAvailable());
  EXPECT_EQ(allocated, statAllocated());
  for (int i = 0; i < 5000; ++i) ASSERT_EQ(0x5a, ((unsigned char *)keep)[i]) << "failed realloc touched the block";
  EXPECT_EQ(0, veskShCheck());
  veskShFree(keep);
}

/* Once the whole mapping is carved, a request that the good-fit search misses but the free block
 * ending the region holds must be served from that block: nothing carved, nothing written past
 * the mapping's end (a page mapped right after it, where the kernel allows, stays untouched). */
TEST_F(SharedHeap, FullyCarvedHeapServesTheLastFreeBlock) {
  create(16 << 20);
  const size_t state = (size_t)veskShSize() - veskShAvailable();
  const size_t rest = 40000;  // inside its list, not on a list boundary: the good fit misses it
  char *a = (char *)veskShMalloc(veskShAvailable() - 2 * 16 - 16 - rest);
  ASSERT_NE(nullptr, a);
  ASSERT_EQ(0u, veskShAvailable()) << "the first run carves the mapping to its end";
  char *end = a - 16 - state + veskShSize();
  const size_t page = pageSize();
  void *guard = mmap(end, page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
  if (guard != MAP_FAILED && guard != end) munmap(guard, page), guard = MAP_FAILED;
  if (guard != MAP_FAILED) memset(guard, 0x5a, page);

  char *r = (char *)veskShMalloc(rest);
  EXPECT_EQ(a + veskShUsableSize(a) + 16, r);
  EXPECT_EQ(0, veskShCheck());
  EXPECT_EQ(0u, veskShAvailable());
  if (guard != MAP_FAILED) {
    for (size_t i = 0; i < page; ++i) ASSERT_EQ(0x5a, ((unsigned char *)guard)[i]) << "written past the mapping at +" << i;
    munmap(guard, page);
  }
  if (r) veskShFree(r);
  veskShFree(a);
  EXPECT_EQ(0, veskShCheck());
}

TEST_F(SharedHeap, ReallocInPlace) {
  create(64 << 20);
  /* On a fresh heap there is one free block, so runs are carved in address order. */
  char *a = (char *)veskShMalloc(100000);
  char *g = (char *)veskShMalloc(100000);
  ASSERT_TRUE(a && g);
  ASSERT_EQ(a + 100000 + 16, g);
  memset(a, 2, 100000);

  /* Shrinking splits; growing takes the freed tail back without moving. */
  EXPECT_EQ(a, veskShRealloc(a, 20000));
  EXPECT_EQ(20000u, veskShUsableSize(a));
  EXPECT_EQ(a, veskShRealloc(a, 60000));
  EXPECT_TRUE(holds(a, 20000, 20000, 2));
  ASSERT_EQ(0, veskShCheck());

  /* A run that ends the carved region grows with the region. */
  size_t avail = veskShAvailable();
  memset(g, 3, 100000);
  EXPECT_EQ(g, veskShRealloc(g, 16 << 20));
  EXPECT_LT(veskShAvailable(), avail);
  EXPECT_TRUE(holds(g, 100000, 100000, 3));
  ASSERT_EQ(0, veskShCheck());

  uint64_t active = statActive(), usable = veskShUsableSize(g);
  EXPECT_EQ(g, veskShRealloc(g, 50000));
  EXPECT_EQ(usable - 50000, active - statActive()) << "the split-off tail is no longer active";
  ASSERT_EQ(0, veskShCheck());

  /* Same size class stays; crossing between slab and run keeps the contents. */
  char *s = (char *)veskShMalloc(100);
  ASSERT_NE(nullptr, s);
  EXPECT_EQ(s, veskShRealloc(s, 112));
  EXPECT_EQ(s, veskShRealloc(s, 97));
  memset(s, 4, 112);
  char *big = (char *)veskShRealloc(s, 9000);
  ASSERT_NE(nullptr, big);
  EXPECT_TRUE(holds(big, 112, 112, 4));
  memset(big, 5, 9000);
  char *back = (char *)veskShRealloc(big, 300);
  ASSERT_NE(nullptr, back);
  EXPECT_EQ(320u, veskShUsableSize(back)) << "a run shrunk to a small size moves into a slab";
  EXPECT_TRUE(holds(back, 300, 300, 5));
  veskShFree(back);
  veskShFree(a);
  veskShFree(g);
  EXPECT_EQ(0u, statAllocated());
  EXPECT_EQ(0, veskShCheck());
}

/* Empty slabs go back to the runs, so memory moves between classes and to large blocks
 * without carving more of the mapping. */
TEST_F(SharedHeap, FreedSlabsServeOtherClassesAndRuns) {
  create(64 << 20);
  std::vector<void *> blocks;
  auto fillWith = [&](size_t size, size_t bytes) {
    for (size_t i = 0; i < bytes / size; ++i) {
      blocks.push_back(veskShMalloc(size));
      ASSERT_NE(nullptr, blocks.back());
    }
  };
  auto freeAll = [&] {
    for (void *p : blocks) veskShFree(p);
    blocks.clear();
  };
  fillWith(1024, 12 << 20);
  const size_t avail = veskShAvailable();
  freeAll();
  fillWith(2048, 12 << 20);
  EXPECT_EQ(avail, veskShAvailable()) << "another class carved instead of reusing slabs";
  freeAll();
  fillWith(12 << 20, 12 << 20);
  EXPECT_EQ(avail, veskShAvailable()) << "a run carved instead of reusing slabs";
  freeAll();
  EXPECT_EQ(0, veskShCheck());
}

TEST_F(SharedHeap, UsableSizesAndStatistics) {
  create(16 << 20);
  struct {
    size_t ask, usable;
  } cases[] = {{0, 16}, {1, 16}, {16, 16}, {17, 32}, {129, 160}, {4095, 4096}, {4096, 4096}, {4097, 4112}, {100000, 100000}};
  for (const auto &c : cases) {
    void *p = veskShMalloc(c.ask);
    ASSERT_NE(nullptr, p) << c.ask;
    EXPECT_EQ(c.usable, veskShUsableSize(p)) << c.ask;
    EXPECT_EQ(c.usable, statAllocated()) << c.ask;
    EXPECT_EQ(c.ask <= 4096 ? 65536u : c.usable + 16, statActive()) << c.ask;
    veskShFree(p);
    EXPECT_EQ(0u, statAllocated());
    EXPECT_EQ(0u, statActive());
  }
  uint64_t st[4] = {1, 1, 1, 1};
  EXPECT_EQ(0, veskShAllocated(nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(0, veskShAllocated(&st[0], nullptr, &st[2], nullptr));
  EXPECT_EQ(0u, st[0]);
  EXPECT_EQ(veskShSize() - veskShAvailable(), st[2]) << "resident is what was carved";
  veskShFree(nullptr);
  EXPECT_EQ(0u, statAllocated());
}

TEST_F(SharedHeap, StringsAndOwnership) {
  create(1 << 20);
  char *e = veskShStrndup("abc", 0);
  ASSERT_NE(nullptr, e);
  EXPECT_EQ('\0', e[0]);
  char *s = veskShStrdup("shared");
  ASSERT_NE(nullptr, s);
  EXPECT_STREQ("shared", s);
  char *n = veskShStrndup("abcdef", 3);
  EXPECT_STREQ("abc", n);
  EXPECT_TRUE(veskShOwns(s));
  int local;
  EXPECT_FALSE(veskShOwns(&local));
  EXPECT_FALSE(veskShOwns(nullptr));
  veskShFree(e);
  veskShFree(s);
  veskShFree(n);
}

/* Length of the mapping that contains p, from /proc/self/maps; 0 when not found. */
size_t mappingLength(const void *p) {
  FILE *f = fopen("/proc/self/maps", "r");
  if (!f) return 0;
  char line[512];
  size_t len = 0;
  while (fgets(line, sizeof line, f)) {
    unsigned long lo, hi;
    if (sscanf(line, "%lx-%lx", &lo, &hi) == 2 && (uintptr_t)p >= lo && (uintptr_t)p < hi) len = hi - lo;
  }
  fclose(f);
  return len;
}

TEST_F(SharedHeap, MappingLengthAndLifecycle) {
  const size_t page = pageSize();
  struct {
    size_t ask, length;
  } cases[] = {
      {64 * page, 65 * page}, {64 * page + 1, 65 * page}, {64 * page - 1, 64 * page}, {(16 << 20) + 100, (16 << 20) + page}};
  for (const auto &c : cases) {
    ASSERT_EQ(0, veskShCreate(c.ask)) << c.ask;
    EXPECT_EQ(c.length - veskShHeaderSize(), veskShSize()) << c.ask;
    EXPECT_EQ(veskShSize(), veskShCappedSize());
    void *p = veskShMalloc(10);
    ASSERT_NE(nullptr, p);
    EXPECT_EQ(c.length, mappingLength(p)) << "mmap length for " << c.ask;
    EXPECT_EQ(-1, veskShCreate(c.ask)) << "a second heap while one exists";
    EXPECT_TRUE(veskShOwns(p));
    EXPECT_EQ(0, veskShDestroy());
    EXPECT_EQ(0u, mappingLength(p)) << "unmapped";
    EXPECT_EQ(0, veskShDestroy());
  }
  EXPECT_EQ(nullptr, veskShMalloc(10));
  EXPECT_EQ(0u, veskShSize());
  EXPECT_EQ(0u, veskShAvailable());
  EXPECT_EQ(-1, veskShCreate(0)) << "one page cannot hold the allocator's state";
  EXPECT_EQ(0u, veskShSize());
}

TEST_F(SharedHeap, ForkedChildSharesMemory) {
  create(16 << 20);
  char *down = veskShStrdup("from the parent");
  char *up = (char *)veskShCalloc(1, 64);
  ASSERT_TRUE(down && up);
  const size_t size = veskShSize(), avail = veskShAvailable();
  pid_t pid = fork();
  ASSERT_NE(-1, pid);
  if (pid == 0) {
    int bad = strcmp(down, "from the parent") != 0;
    bad |= (veskShSize() != size) << 1;
    bad |= (veskShAvailable() != avail) << 2;
    strcpy(up, "from the child");
    _exit(bad);
  }
  int status = 0;
  ASSERT_EQ(pid, waitpid(pid, &status, 0));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(0, WEXITSTATUS(status)) << "bit 0: data, 1: size, 2: available";
  EXPECT_STREQ("from the child", up);
}

}  // namespace
