/* Eviction: the sampling policies on a cache record of their own (this thread as the worker, LRU
 * stamps set by hand), and stores keeping the cache under its share with a running worker while
 * a hot set stays cached. */
#include "eviction.h"

#include <gtest/gtest.h>

#include <string>

#include "cache.h"
#include "cache_helpers.h"
#include "cache_worker_fixture.h"
#include "keys.h"
#include "reply_builders.h"
#include "shared_heap.h"
#include "shared_heap_env.h"

namespace {

using namespace veskTest;

class EvictionAlone : public SharedHeapTest {
 protected:
  void SetUp() override {
    base = veskSharedLiveBlocks();
    char *raw = (char *)veskShCalloc(1, sizeof(veskCacheRecord) + 64);
    cache = (veskCacheRecord *)(((uintptr_t)raw + 63) & ~(uintptr_t)63);
    ASSERT_EQ(0, veskCacheInit(cache, 4));
    for (uint32_t i = 0; i < 2; i++)
      ASSERT_TRUE(ck_rhs_init(&cache->keySets[i], CK_RHS_MODE_OBJECT, veskCacheRhsHash, veskCacheRhsCmp,
                              &veskCacheAllocators, 16, 99 + i));
    cache->linkCount = 2;
  }
  void TearDown() override {
    for (uint32_t i = 0; i < 2; i++) {
      veskCacheFlush(cache, i);
      ck_rhs_destroy(&cache->keySets[i]);
    }
    for (int i = 0; i < 8; i++) veskCacheGC(cache);
    SharedHeapTest::TearDown();
  }
  /* n string keys "p0".."p<n-1>" on link, each idle for idle(i) seconds. */
  template <typename Idle>
  void fill(uint32_t link, const std::string &prefix, int n, Idle idle) {
    uint32_t now = veskLruTime();
    veskReply *v = mkStr("value");
    for (int i = 0; i < n; i++) {
      veskKeyRecord *r = veskKeyFromReply(VESK_KEY_STRING, VESK_KEYF_COMPLETE, v);
      r->lru = now - (uint32_t)idle(i);
      std::string k = prefix + std::to_string(i);
      ASSERT_EQ(0, veskCacheSetEx(cache, link, k.data(), k.size(), 1, r));
    }
    freeBuilt(v);
  }
  bool cached(uint32_t link, const std::string &k) {
    /* Untyped lookups stamp the LRU clock; peek at the set directly instead. */
    veskKeyPair p = {k.data(), (uint32_t)k.size()};
    return ck_rhs_get(&cache->keySets[link], veskCacheRhsHash(&p, cache->keySets[link].seed), &p) != nullptr;
  }
  veskCacheRecord *cache = nullptr;
  int64_t base = 0;
};

TEST_F(EvictionAlone, NoevictionAndEmptyCachesRemoveNothing) {
  EXPECT_EQ(0u, veskCacheEvictKeys(cache, 128, VESK_EVICT_LRU));
  EXPECT_EQ(0u, veskCacheEvictKeys(cache, 128, VESK_EVICT_RANDOM));
  fill(0, "k", 50, [](int) { return 100; });
  EXPECT_EQ(0u, veskCacheEvictKeys(cache, 128, VESK_EVICT_NONE));
  EXPECT_EQ(50u, veskCacheCount(cache, 0));
  veskCacheFlush(cache, 0);
  EXPECT_EQ(0u, veskCacheEvictKeys(cache, 128, VESK_EVICT_LRU));
}

TEST_F(EvictionAlone, LruTakesEverythingOfASmallSetAndSparesTheHotOnes) {
  fill(0, "k", 10, [](int i) { return i; });
  EXPECT_EQ(10u, veskCacheEvictKeys(cache, 128, VESK_EVICT_LRU));
  EXPECT_EQ(0u, veskCacheCount(cache, 0));

  /* 1000 keys: 100 hot (idle 0), the rest idle 10 to 909 s. Calls take the 32 most idle of at
   * most 128 samples; the hot keys stay while the samples hold enough cold ones to fill the pool
   * (with 300 cold keys left, three samples in four are cold). */
  fill(0, "hot", 100, [](int) { return 0; });
  fill(0, "cold", 900, [](int i) { return 10 + i; });
  int calls = 0;
  while (veskCacheCount(cache, 0) > 100 + 300 && calls++ < 200) {
    size_t n = veskCacheEvictKeys(cache, 128, VESK_EVICT_LRU);
    ASSERT_GT(n, 0u);
    ASSERT_LE(n, 32u);
  }
  int hot = 0;
  for (int i = 0; i < 100; i++) hot += cached(0, "hot" + std::to_string(i));
  EXPECT_EQ(100, hot) << "after " << calls << " calls";
}

TEST_F(EvictionAlone, LruPicksTheMostIdleAcrossLinks) {
  fill(0, "a", 40, [](int i) { return i; });       /* idle 0..39 */
  fill(1, "b", 40, [](int i) { return 100 + i; }); /* idle 100..139 */
  EXPECT_EQ(32u, veskCacheEvictKeys(cache, 128, VESK_EVICT_LRU));
  EXPECT_EQ(40u, veskCacheCount(cache, 0));
  EXPECT_EQ(8u, veskCacheCount(cache, 1));
  for (int i = 0; i < 8; i++) EXPECT_TRUE(cached(1, "b" + std::to_string(i))) << "the least idle of link 1 stay";
}

TEST_F(EvictionAlone, RandomAlternatesBetweenLinksAndSkipsEmptyOnes) {
  fill(0, "a", 100, [](int) { return 0; });
  fill(1, "b", 100, [](int) { return 0; });
  size_t n = veskCacheEvictKeys(cache, 128, VESK_EVICT_RANDOM);
  /* 32 picks, 16 a link; picks that land on the same entry remove it once. */
  EXPECT_GE(n, 12u);
  EXPECT_NEAR((double)(100 - veskCacheCount(cache, 0)), (double)(100 - veskCacheCount(cache, 1)), 8.0);
  veskCacheFlush(cache, 1);
  uint64_t before = veskCacheCount(cache, 0);
  n = veskCacheEvictKeys(cache, 128, VESK_EVICT_RANDOM);
  EXPECT_GT(n, 0u);
  EXPECT_EQ(before - n, veskCacheCount(cache, 0));
  for (int i = 0; i < 8; i++) veskCacheGC(cache);
  veskCacheFlush(cache, 0);
  for (int i = 0; i < 8; i++) veskCacheGC(cache);
  EXPECT_EQ(base, veskSharedLiveBlocks()) << "evicted records are freed by collection";
}

TEST(EvictionThreshold, IsThePercentageOfTheHeap) {
  EXPECT_EQ(75u, veskEvictionThreshold(100, 75));
  EXPECT_EQ(24u << 20, veskEvictionThreshold(32 << 20, 75));
  EXPECT_EQ(UINT64_MAX, veskEvictionThreshold(0, 75));
  EXPECT_EQ(1000000000000000000ull / 2, veskEvictionThreshold(1000000000000000000ll, 50));
}

/* ---- with the worker ------------------------------------------------------------------------- */

class EvictionCron : public CacheWorker {};

TEST_F(EvictionCron, TheCacheStaysUnderItsShareAndKeepsItsHotKeys) {
  const int64_t heap = 24 << 20;
  Start(heap, VESK_EVICT_LRU, 50);
  const uint64_t threshold = veskEvictionThreshold(heap, 50);
  ASSERT_EQ(threshold, veskCacheLimit());
  const std::string value(16 << 10, 'v');
  const int room = (int)((threshold - veskCacheBytes(veskCache())) / value.size());

  /* Old keys fill about 70% of the share, then age past the LRU clock's one-second grain. */
  int cold = 0;
  for (; cold < room * 7 / 10; cold++) {
    std::string k = "old" + std::to_string(cold);
    Side({"SET", k, value});
    ASSERT_EQ('$', Run(VESK_CMD_GET, {k})[0]);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(2200));
  for (int i = 0; i < 20; i++) {
    std::string k = "hot" + std::to_string(i);
    Side({"SET", k, value});
    ASSERT_EQ('$', Run(VESK_CMD_GET, {k})[0]);
  }
  /* New keys worth the rest of the share and a tenth again: stores must evict as they go, and
   * old keys stay the bulk of the samples. Every read is answered whatever the cache does. */
  uint64_t peak = 0, peakActive = 0, active = 0;
  for (int i = 0; i < room * 4 / 10; i++) {
    std::string k = "new" + std::to_string(i);
    Side({"SET", k, value});
    ASSERT_EQ('$', Run(VESK_CMD_GET, {k})[0]);
    for (int h = 0; h < 20; h++) Cached("hot" + std::to_string(h)); /* keeps them recent */
    peak = std::max(peak, veskCacheBytes(veskCache()));
    veskShAllocated(nullptr, &active, nullptr, nullptr);
    peakActive = std::max(peakActive, active);
  }
  EXPECT_LE(peak, threshold);
  EXPECT_LT(veskCacheCount(veskCache(), link), (uint64_t)(cold + 20 + room * 4 / 10)) << "nothing was evicted";
  int hot = 0;
  for (int h = 0; h < 20; h++) hot += Cached("hot" + std::to_string(h)) != "(miss)";
  EXPECT_EQ(20, hot);
  EXPECT_LT(peakActive, (uint64_t)heap) << "the heap filled up";
  RecordProperty("peak_cache_bytes", std::to_string(peak));
}

}  // namespace
