/* The (head, generation) stack under contention: many poppers and pushers, as threads and as
 * forked processes on the shared mapping, never lose an entry and never hand one entry to two
 * holders at once. A handful of entries under heavy churn is exactly the ABA pattern (pop A, pop
 * B, push A while a stale pop still holds A -> B), which a pop without the generation fails. */
#include "lf_stack.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "shared_heap_env.h"

namespace {

struct Item {
  uint32_t index;
  veskStackEntry link;
};

/* Everything the contenders share, in the shared heap. */
struct Arena {
  veskStack stack;
  Item items[6];
  uint32_t held[6];   /* 1 while some contender holds item i */
  uint32_t faults;    /* duplicate holds or foreign pointers seen */
  uint32_t pops;
};

class LfStack : public SharedHeapTest {
 protected:
  Arena *arena = nullptr;
  void SetUp() override {
    arena = (Arena *)veskShCalloc(1, sizeof(Arena));
    ASSERT_NE(nullptr, arena);
    veskStackInit(&arena->stack);
    for (uint32_t i = 0; i < 6; i++) {
      arena->items[i].index = i;
      veskStackPush(&arena->stack, &arena->items[i].link);
    }
  }
};

/* Pops, claims, releases and pushes back for `rounds` rounds or until the deadline. */
void churn(Arena *a, int rounds, uint64_t deadlineNs) {
  for (int r = 0; r < rounds; r++) {
    if ((r & 1023) == 0 && testMonoNs() > deadlineNs) return;
    veskStackEntry *e = veskStackPop(&a->stack);
    if (!e) continue;
    Item *it = VESK_CONTAINER_OF(e, Item, link);
    if (it < a->items || it >= a->items + 6) {
      __atomic_fetch_add(&a->faults, 1, __ATOMIC_RELAXED);
      return;
    }
    if (__atomic_exchange_n(&a->held[it->index], 1, __ATOMIC_ACQ_REL) != 0)
      __atomic_fetch_add(&a->faults, 1, __ATOMIC_RELAXED);
    __atomic_fetch_add(&a->pops, 1, __ATOMIC_RELAXED);
    __atomic_store_n(&a->held[it->index], 0, __ATOMIC_RELEASE);
    veskStackPush(&a->stack, e);
  }
}

/* After the contenders stop, every item is on the stack exactly once. */
void expectAllBackOnce(Arena *a) {
  bool seen[6] = {};
  int n = 0;
  while (veskStackEntry *e = veskStackPop(&a->stack)) {
    Item *it = VESK_CONTAINER_OF(e, Item, link);
    ASSERT_TRUE(it >= a->items && it < a->items + 6);
    EXPECT_FALSE(seen[it->index]) << "item " << it->index << " twice";
    seen[it->index] = true;
    ASSERT_LE(++n, 6);
  }
  EXPECT_EQ(6, n);
}

TEST_F(LfStack, LifoOrderPopAllAndEmpty) {
  veskStackEntry *e = veskStackPop(&arena->stack);
  EXPECT_EQ(5u, VESK_CONTAINER_OF(e, Item, link)->index);
  uint64_t gen = veskStackGeneration(&arena->stack);
  veskStackPush(&arena->stack, e);
  EXPECT_EQ(gen, veskStackGeneration(&arena->stack)); /* pushes leave the generation alone */
  veskStackEntry *all = veskStackPopAll(&arena->stack);
  EXPECT_TRUE(veskStackEmpty(&arena->stack));
  EXPECT_EQ(nullptr, veskStackPop(&arena->stack));
  int n = 0;
  for (veskStackEntry *p = all; p; p = p->next) EXPECT_EQ(uint32_t(5 - n++), VESK_CONTAINER_OF(p, Item, link)->index);
  EXPECT_EQ(6, n);
}

TEST_F(LfStack, ThreadsNeverLoseOrDuplicate) {
  uint64_t deadline = testMonoNs() + 2000000000ull;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; t++) threads.emplace_back(churn, arena, 300000, deadline);
  for (auto &t : threads) t.join();
  EXPECT_EQ(0u, arena->faults);
  EXPECT_GT(arena->pops, 10000u);
  expectAllBackOnce(arena);
}

TEST_F(LfStack, ProcessesNeverLoseOrDuplicate) {
  uint64_t deadline = testMonoNs() + 2000000000ull;
  Arena *a = arena;
  auto pids = forkChildren(4, [a, deadline](int) {
    std::thread second(churn, a, 300000, deadline);
    churn(a, 300000, deadline);
    second.join();
    return 0;
  });
  EXPECT_EQ(0, reapChildren(pids));
  EXPECT_EQ(0u, arena->faults);
  EXPECT_GT(arena->pops, 10000u);
  expectAllBackOnce(arena);
}

}  // namespace
