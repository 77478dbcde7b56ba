/* The cache structure on its own (a cache record in a test heap, this thread as the worker):
 * stores, typed lookups, deadlines, replacement, deletion and flushes while a reader holds old
 * records in its read section, and memory back to its baseline after collection. Then the cache
 * callbacks fed real replies by a running worker, checked through the lookups the binding uses. */
#include "cache.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "cache_helpers.h"
#include "cache_updates.h"
#include "cache_worker_fixture.h"
#include "eviction.h"
#include "keys.h"
#include "reply_builders.h"
#include "shared_heap_env.h"
#include "vesk_shared.h"

namespace {

using namespace veskTest;

/* A cache record with `links` key sets, in the shared heap. */
class CacheAlone : public SharedHeapTest {
 protected:
  void SetUp() override {
    base = veskSharedLiveBlocks();
    heapBase = heapAllocatedBytes();
    cache = (veskCacheRecord *)veskShCalloc(1, sizeof(veskCacheRecord) + 64);
    cache = (veskCacheRecord *)(((uintptr_t)cache + 63) & ~(uintptr_t)63);
    ASSERT_EQ(0, veskCacheInit(cache, 4));
    for (uint32_t i = 0; i < 2; i++)
      ASSERT_TRUE(ck_rhs_init(&cache->keySets[i], CK_RHS_MODE_OBJECT, veskCacheRhsHash, veskCacheRhsCmp,
                              &veskCacheAllocators, 16, 1234 + i));
    cache->linkCount = 2;
    reader = veskCacheRegisterReader(cache);
    ASSERT_NE(nullptr, reader);
  }
  void TearDown() override {
    veskCacheUnregisterReader(cache, reader);
    for (uint32_t i = 0; i < 2; i++) {
      veskCacheFlush(cache, i);
      ck_rhs_destroy(&cache->keySets[i]);
    }
    collect();
    SharedHeapTest::TearDown();
  }
  veskKeyRecord *str(const std::string &s) {
    veskReply *r = mkStr(s);
    veskKeyRecord *k = veskKeyFromReply(VESK_KEY_STRING, VESK_KEYF_COMPLETE, r);
    freeBuilt(r);
    return k;
  }
  void collect() {
    for (int i = 0; i < 8; i++) veskCacheGC(cache);
  }
  veskCacheRecord *cache = nullptr;
  veskReaderSlot *reader = nullptr;
  int64_t base = 0;
  uint64_t heapBase = 0;
};

TEST_F(CacheAlone, StoresAndTypedLookups) {
  ASSERT_EQ(0, veskCacheSetEx(cache, 0, "s", 1, 1, str("v")));
  ASSERT_EQ(0, veskCacheSetEx(cache, 0, "", 0, 1, str("empty name")));
  ASSERT_EQ(0, veskCacheSetEx(cache, 0, "S", 1, 1, &veskNilKey));
  ASSERT_EQ(0, veskCacheSetEx(cache, 0, "e", 1, 1, &veskExistsKey));
  ASSERT_EQ(0, veskCacheSetEx(cache, 0, "c", 1, 1, &veskEmptyArrayKey));
  EXPECT_EQ("string[c]:empty name", recordText(veskCacheGet(cache, 0, "", 0)));
  EXPECT_EQ(nullptr, veskCacheGet(cache, 1, "s", 1)) << "key sets are per link";
  EXPECT_EQ(nullptr, veskCacheGet(cache, 2, "s", 1)) << "a link index past linkCount misses";
  EXPECT_EQ(-1, veskCacheSetEx(cache, 7, "s", 1, 1, &veskNilKey));

  struct Case {
    const char *key;
    uint32_t wanted;
    int result;
    const veskKeyRecord *out; /* null: not checked */
  } cases[] = {
      {"s", VESK_KEY_STRING, 2, nullptr},           {"s", VESK_KEY_HASH, 1, nullptr},
      {"S", VESK_KEY_HASH, 2, &veskNilKey},         {"S", VESK_KEY_LIST, 2, &veskNilKey},
      {"e", VESK_KEY_NIL, 0, nullptr},              {"e", VESK_KEY_STRING, 0, nullptr},
      {"c", VESK_KEY_SET, 2, &veskEmptySetKey},     {"c", VESK_KEY_HASH, 2, &veskEmptyHashKey},
      {"c", VESK_KEY_LIST, 2, &veskEmptyArrayKey},  {"c", VESK_KEY_STRING, 1, nullptr},
      {"missing", VESK_KEY_STRING, 0, nullptr},
  };
  for (const Case &c : cases) {
    veskKeyRecord *out = nullptr;
    EXPECT_EQ(c.result, veskCacheGetType(cache, 0, c.key, strlen(c.key), c.wanted, &out)) << c.key << c.wanted;
    if (c.out) {
      EXPECT_EQ(c.out, out) << c.key << c.wanted;
    }
  }

  /* Put keeps what is there; set replaces it. */
  veskKeyRecord *other = str("other");
  EXPECT_EQ(-1, veskCachePutEx(cache, 0, "s", 1, 1, other));
  EXPECT_EQ("string[c]:v", recordText(veskCacheGet(cache, 0, "s", 1)));
  EXPECT_EQ(0, veskCacheSetEx(cache, 0, "s", 1, 1, other));
  EXPECT_EQ("string[c]:other", recordText(veskCacheGet(cache, 0, "s", 1)));
  EXPECT_EQ(0, veskCacheDel(cache, 0, "s", 1));
  EXPECT_EQ(-1, veskCacheDel(cache, 0, "s", 1));
  EXPECT_EQ(nullptr, veskCacheGet(cache, 0, "s", 1));
  EXPECT_NE(nullptr, veskCacheGet(cache, 0, "S", 1)) << "keys differing in case are distinct";

  veskCacheFlush(cache, 0);
  EXPECT_EQ(0u, veskCacheCount(cache, 0));
  collect();
  EXPECT_EQ(base, veskSharedLiveBlocks()) << "every record is freed after collection";
}

TEST_F(CacheAlone, EntriesMissFromTheirDeadlineAndTheSweepTakesThemOut) {
  uint64_t now = veskCoarseMs();
  ASSERT_EQ(0, veskCacheSetUntil(cache, 0, "live", 4, str("v"), now + 60000));
  ASSERT_EQ(0, veskCacheSetUntil(cache, 0, "due", 3, str("v"), now));
  ASSERT_EQ(0, veskCacheSetUntil(cache, 0, "forever", 7, str("v"), 0));
  EXPECT_EQ("string[c]:v", recordText(veskCacheGet(cache, 0, "live", 4)));
  EXPECT_EQ(nullptr, veskCacheGet(cache, 0, "due", 3)) << "a deadline reached is a miss";
  EXPECT_EQ(VESK_CACHE_MISS, veskCacheGetType(cache, 0, "due", 3, VESK_KEY_STRING, nullptr));
  EXPECT_EQ("string[c]:v", recordText(veskCacheGet(cache, 0, "forever", 7)));
  EXPECT_EQ(0, veskCachePutUntil(cache, 0, "due", 3, str("new"), 0)) << "an insert replaces an expired entry";
  EXPECT_EQ("string[c]:new", recordText(veskCacheGet(cache, 0, "due", 3)));
  EXPECT_EQ(-1, veskCachePutUntil(cache, 0, "live", 4, &veskNilKey, 0)) << "but not a live one";

  /* The cron's sweep takes out what has expired, on every link, and nothing else. */
  ASSERT_EQ(0, veskCacheSetUntil(cache, 0, "gone", 4, str("v"), 1));
  ASSERT_EQ(0, veskCacheSetUntil(cache, 1, "gone", 4, str("v"), 1));
  for (int i = 0; i < 40; i++) {
    std::string k = "k" + std::to_string(i);
    ASSERT_EQ(0, veskCacheSetUntil(cache, 0, k.data(), k.size(), str("v"), i % 2 ? 1 : now + 60000));
  }
  uint64_t before = veskCacheCount(cache, 0);
  uint32_t removed = 0;
  for (int pass = 0; pass < 10; pass++) removed += veskCacheSweepExpired(cache, 16);
  EXPECT_EQ(22u, removed);
  EXPECT_EQ(before - 21, veskCacheCount(cache, 0));
  EXPECT_EQ(0u, veskCacheCount(cache, 1));
  EXPECT_NE(nullptr, veskCacheGet(cache, 0, "k0", 2));
  EXPECT_NE(nullptr, veskCacheGet(cache, 0, "live", 4));

  /* Every removal request and flush moves the link's count, found or not; other links keep theirs. */
  uint64_t seq = veskCacheDropSeq(0), other = veskCacheDropSeq(1);
  veskCacheDel(cache, 0, "never cached", 12);
  EXPECT_EQ(seq + 1, veskCacheDropSeq(0));
  veskCacheFlush(cache, 0);
  EXPECT_EQ(seq + 2, veskCacheDropSeq(0));
  EXPECT_EQ(other, veskCacheDropSeq(1));
}

TEST_F(CacheAlone, ReadersInASectionKeepOldRecordsByteForByte) {
  const int n = 200;
  for (int i = 0; i < n; i++) {
    std::string k = "k" + std::to_string(i);
    ASSERT_EQ(0, veskCacheSetEx(cache, 0, k.data(), k.size(), 1, str("old value " + std::to_string(i))));
  }
  uint64_t filled = heapAllocatedBytes();
  veskEpochBeginOn(reader);
  std::vector<veskKeyRecord *> held;
  std::vector<std::string> copies;
  for (int i = 0; i < n; i++) {
    std::string k = "k" + std::to_string(i);
    veskKeyRecord *r = veskCacheGet(cache, 0, k.data(), k.size());
    ASSERT_NE(nullptr, r);
    held.push_back(r);
    copies.push_back(std::string(r->payload.bytes, r->count));
  }
  /* The worker replaces a third, deletes a third and then flushes everything, and collects. */
  for (int i = 0; i < n; i++) {
    std::string k = "k" + std::to_string(i);
    if (i % 3 == 0) {
      ASSERT_EQ(0, veskCacheSetEx(cache, 0, k.data(), k.size(), 1, str("new")));
    }
    if (i % 3 == 1) {
      ASSERT_EQ(0, veskCacheDel(cache, 0, k.data(), k.size()));
    }
  }
  EXPECT_EQ("string[c]:new", recordText(veskCacheGet(cache, 0, "k0", 2))) << "a reader sees the new record";
  veskCacheFlush(cache, 0);
  collect();
  for (int i = 0; i < n; i++) {
    ASSERT_EQ(VESK_KEY_STRING, held[i]->type) << i;
    ASSERT_EQ(copies[i], std::string(held[i]->payload.bytes, held[i]->count)) << i;
  }
  EXPECT_EQ(nullptr, veskCacheGet(cache, 0, "k2", 2));
  veskEpochEndOn(reader);
  collect();
  EXPECT_EQ(base, veskSharedLiveBlocks());
  EXPECT_LT(heapAllocatedBytes(), filled) << "the heap's own count fell after collection";
}

TEST_F(CacheAlone, AFailedStoreLeavesTheRecordWithTheCaller) {
  ASSERT_EQ(0, veskCacheSetEx(cache, 0, "k", 1, 1, str("kept")));
  veskKeyRecord *r = str("refused");
  EXPECT_EQ(-1, veskCacheSetEx(cache, 0, "k", (size_t)1 << 32, 1, r));
  EXPECT_EQ("string[c]:refused", recordText(r));
  veskKeyFree(r);
  EXPECT_EQ("string[c]:kept", recordText(veskCacheGet(cache, 0, "k", 1)));
  veskCacheFlush(cache, 0);
  collect();
  EXPECT_EQ(base, veskSharedLiveBlocks());
}

/* The heap taken to its last byte: a flush can have no fresh map, and must still leave nothing
 * reachable that it retired. A reader inside its section keeps its record; the emptied set takes
 * stores again once there is room. */
TEST_F(CacheAlone, AFlushOnAFullHeapEmptiesTheSetInPlace) {
  const int n = 3000;
  for (int i = 0; i < n; i++) {
    std::string k = "k" + std::to_string(i);
    ASSERT_EQ(0, veskCacheSetEx(cache, 0, k.data(), k.size(), 1, str("v" + std::to_string(i))));
  }
  veskEpochBeginOn(reader);
  veskKeyRecord *held = veskCacheGet(cache, 0, "k7", 2);
  std::vector<void *> filler;
  for (size_t size = size_t(64) << 20; size > 4096; size /= 2)
    while (void *p = veskShMalloc(size)) filler.push_back(p);
  for (size_t size = 4096; size >= 16; size -= 16)
    while (void *p = veskShMalloc(size)) filler.push_back(p);
  ASSERT_EQ(nullptr, veskShMalloc(16));

  veskCacheFlush(cache, 0);
  EXPECT_EQ(0u, veskCacheCount(cache, 0));
  int found = 0;
  for (int i = 0; i < n; i++) {
    std::string k = "k" + std::to_string(i);
    found += veskCacheGet(cache, 0, k.data(), k.size()) != nullptr;
  }
  EXPECT_EQ(0, found);
  EXPECT_EQ("string[c]:v7", recordText(held));
  veskCacheFlush(cache, 0); /* an empty set flushes again */
  veskEpochEndOn(reader);

  for (void *p : filler) veskShFree(p);
  ASSERT_EQ(0, veskCacheSetEx(cache, 0, "again", 5, 1, str("x")));
  EXPECT_EQ(1u, veskCacheCount(cache, 0));
  EXPECT_EQ("string[c]:x", recordText(veskCacheGet(cache, 0, "again", 5)));
  veskCacheFlush(cache, 0);
  collect();
  EXPECT_EQ(base, veskSharedLiveBlocks());
  EXPECT_EQ(0, veskShCheck());
}

/* Stores keep the cache to its share: under noeviction the store past it is refused and the
 * record stays the caller's; under lru and random older entries make room, so every store lands.
 * The bytes counted return to zero once everything is flushed and collected. */
TEST_F(CacheAlone, StoresKeepTheCacheToItsShare) {
  const veskConfig saved = veskCfgVals;
  veskCfgVals.maxMemory = 4 << 20;
  veskCfgVals.maxMemoryPct = 50;
  const std::string value(1000, 'v');
  for (int32_t policy : {VESK_EVICT_NONE, VESK_EVICT_LRU, VESK_EVICT_RANDOM}) {
    SCOPED_TRACE("policy " + std::to_string(policy));
    veskCfgVals.evictionPolicy = policy;
    int refused = 0;
    for (int i = 0; i < 4000; i++) {
      std::string k = "k" + std::to_string(i);
      veskKeyRecord *r = str(value);
      int rc = veskCacheSetEx(cache, 0, k.data(), k.size(), 1, r);
      if (rc == VESK_CACHE_FULL) {
        refused++;
        EXPECT_EQ("string[c]:" + value, recordText(r));
        veskKeyFree(r);
      } else {
        ASSERT_EQ(0, rc);
      }
      ASSERT_LE(veskCacheBytes(cache), veskCacheLimit()) << "after " << i;
    }
    uint64_t count = veskCacheCount(cache, 0);
    EXPECT_LT(count, 4000u);
    EXPECT_GT(count * value.size(), veskCacheLimit() / 2) << "the share was not used";
    if (policy == VESK_EVICT_NONE) {
      EXPECT_EQ(4000 - (int)count, refused);
    } else {
      EXPECT_EQ(0, refused);
      EXPECT_NE(nullptr, veskCacheGet(cache, 0, "k3999", 5));
    }
    veskCacheFlush(cache, 0);
    collect();
    EXPECT_EQ(0u, veskCacheBytes(cache));
  }
  veskCfgVals = saved;
}

/* ---- cache callbacks fed by a running worker ------------------------------------------------ */

class CacheCallbacks : public CacheWorker {};

TEST_F(CacheCallbacks, RealRepliesBecomeTheRecordsLookupsFind) {
  Start();
  Side({"SET", "s", "hello"});
  Side({"SET", "s2", "world"});
  Side({"HSET", "h", "z", "1", "10", "two", "a", ""});
  Side({"HSET", "h2", "a", "1", "b", "2"});
  Side({"HSET", "h3", "a", "1", "b", "2"});
  Side({"RPUSH", "l", "x", "y", "z"});
  Side({"RPUSH", "l2", "x", "y", "z"});
  Side({"SADD", "st", "m"});
  Side({"SADD", "st2", "m"});
  struct Case {
    int32_t cmd;
    std::vector<std::string> args;
    std::string key, want;
  } cases[] = {
      {VESK_CMD_GET, {"s"}, "s", "string[c]:hello"},
      {VESK_CMD_GET, {"nope"}, "nope", "nil[sc]"},
      {VESK_CMD_HGETALL, {"h"}, "h", "hash[c]:{z=1,10=two,a=}"},
      {VESK_CMD_HGETALL, {"nope2"}, "nope2", "nil[sc]"},
      {VESK_CMD_HGET, {"h2", "a"}, "h2", "hash[]:{a=1}"},
      {VESK_CMD_HMGET, {"h3", "b", "q"}, "h3", ""}, /* checked below: slot order */
      {VESK_CMD_LRANGE, {"l", "0", "-1"}, "l", "list[cl3]:[x,y,z]"},
      {VESK_CMD_LRANGE, {"l2", "0", "1"}, "l2", "list[]:[x,y]"},
      {VESK_CMD_LRANGE, {"l", "1", "2"}, "l", "list[cl3]:[x,y,z]"}, /* not a prefix: nothing changes */
      {VESK_CMD_SMEMBERS, {"st"}, "st", "set[c]:{m}"},
      {VESK_CMD_SISMEMBER, {"st2", "m"}, "st2", "set[]:{m+}"},
      {VESK_CMD_SMISMEMBER, {"st3", "q"}, "st3", "set[]:{q-}"},
      {VESK_CMD_HLEN, {"h2"}, "h2", "hash[l2]:{a=1}"},
      {VESK_CMD_STRLEN, {"s2"}, "s2", "string[l5]"},
      {VESK_CMD_SCARD, {"none"}, "none", "nil[sc]"},
      {VESK_CMD_EXISTS, {"s2"}, "s2", "string[l5]"}, /* a richer record stays */
      {VESK_CMD_EXISTS, {"st", "ex"}, "ex", "(miss)"}, /* 1 of 2: teaches nothing */
      {VESK_CMD_EXISTS, {"h", "h2"}, "h", "hash[c]:{z=1,10=two,a=}"},
      {VESK_CMD_EXISTS, {"l3"}, "l3", "nil[sc]"},
      {VESK_CMD_EXISTS, {"l2", "l"}, "l2", "list[]:[x,y]"},
  };
  for (const Case &c : cases) {
    std::vector<std::string> args = c.args;
    std::string r = Run(c.cmd, args);
    EXPECT_NE('(', r[0]) << c.args[0] << " " << r;
    if (!c.want.empty()) {
      EXPECT_EQ(c.want, Cached(c.key)) << c.args[0];
    }
  }
  veskEpochBeginOn(slot);
  veskKeyRecord *h3 = nullptr;
  ASSERT_EQ(2, veskCacheGetType(veskCache(), link, "h3", 2, VESK_KEY_HASH, &h3));
  int st = -1;
  veskMapEntry *b = veskMapGetEx(h3, &st, "b", 1);
  ASSERT_NE(nullptr, b);
  EXPECT_EQ("b=2", entryText(b));
  veskMapEntry *q = veskMapGetEx(h3, &st, "q", 1);
  ASSERT_NE(nullptr, q);
  EXPECT_EQ("q=nil", entryText(q)) << "a field the server answered nil for is known empty";
  veskMapGetEx(h3, &st, "a", 1);
  EXPECT_EQ(2, st);
  veskEpochEndOn(slot);
  EXPECT_EQ(0u, __atomic_load_n(&veskSharedData->stats[VESK_STAT_OOM], __ATOMIC_RELAXED));
}

TEST_F(CacheAlone, SlotsOfDeadReadersComeBackAndStopHoldingFreesUp) {
  /* Child A dies inside a read section (and is reaped by waitpid); child B takes a slot and
   * exits unwaited (a zombie). Both slots come back; only then is a retired entry freed. */
  int fds[2];
  ASSERT_EQ(0, pipe(fds));
  pid_t a = fork();
  if (a == 0) {
    veskReaderSlot *s = veskCacheRegisterReader(cache);
    if (!s) _exit(1);
    veskEpochBeginOn(s);
    (void)!write(fds[1], "a", 1);
    for (;;) pause();
  }
  pid_t b = fork();
  if (b == 0) _exit(veskCacheRegisterReader(cache) ? 0 : 1);
  char c;
  ASSERT_EQ(1, read(fds[0], &c, 1));
  int status = 0;
  siginfo_t info;
  ASSERT_EQ(0, waitid(P_PID, b, &info, WEXITED | WNOWAIT));
  EXPECT_EQ(3u, veskCacheReadersInUse(cache));

  ASSERT_EQ(0, veskCacheSetEx(cache, 0, "k", 1, 1, str("old")));
  ASSERT_EQ(0, veskCacheSetEx(cache, 0, "k", 1, 1, str("new")));
  collect();
  EXPECT_EQ(1u, cache->workerRecord.n_pending) << "a live reader's section holds the old entry";
  EXPECT_EQ(0u, veskCacheReapReaders(cache, false)) << "a zombie's pid still exists";
  EXPECT_EQ(1u, veskCacheReapReaders(cache, true)) << "the zombie's slot, not the living reader's";

  kill(a, SIGKILL);
  ASSERT_EQ(a, waitpid(a, &status, 0));
  EXPECT_EQ(1u, veskCacheReapReaders(cache, false));
  EXPECT_EQ(2u, cache->readerReclaimed);
  collect();
  EXPECT_EQ(0u, cache->workerRecord.n_pending);

  std::vector<veskReaderSlot *> again;
  for (veskReaderSlot *s; (s = veskCacheRegisterReader(cache));) again.push_back(s);
  EXPECT_EQ(3u, again.size());
  EXPECT_EQ(1u, cache->readerExhausted);
  for (veskReaderSlot *s : again) {
    EXPECT_EQ(0u, s->record.active);
    veskCacheUnregisterReader(cache, s);
  }
  waitpid(b, &status, 0);
  close(fds[0]);
  close(fds[1]);
}

TEST_F(CacheCallbacks, MgetStoresStringsAndNothingForNil) {
  Start();
  Side({"SET", "a", "1"});
  Side({"HSET", "h", "f", "v"});
  EXPECT_EQ("*3", Run(VESK_CMD_MGET, {"a", "missing", "h"}));
  EXPECT_EQ("string[c]:1", Cached("a"));
  /* MGET answers nil for a hash too: caching that as "no such key" would make HGETALL wrong. */
  EXPECT_EQ("(miss)", Cached("h"));
  EXPECT_EQ("(miss)", Cached("missing"));
  EXPECT_EQ("*2", Run(VESK_CMD_HGETALL, {"h"}));
  EXPECT_EQ("hash[c]:{f=v}", Cached("h"));
}

TEST_F(CacheCallbacks, MembershipCarriesALearnedLength) {
  Start();
  Side({"SADD", "s", "a", "b", "c"});
  EXPECT_EQ(":3", Run(VESK_CMD_SCARD, {"s"}));
  EXPECT_EQ("set[l3]", Cached("s"));
  EXPECT_EQ("^", Run(VESK_CMD_SMISMEMBER, {"s", "a", "z"}));
  veskEpochBeginOn(slot);
  veskKeyRecord *r = nullptr;
  ASSERT_EQ(2, veskCacheGetType(veskCache(), link, "s", 1, VESK_KEY_SET, &r));
  EXPECT_EQ(3, veskKeyRealLen(r));
  int st = -1;
  veskMapGetEx(r, &st, "a", 1);
  EXPECT_EQ(0, st);
  veskMapGetEx(r, &st, "z", 1);
  EXPECT_EQ(1, st);
  veskMapGetEx(r, &st, "b", 1);
  EXPECT_EQ(2, st);
  veskEpochEndOn(slot);
}

}  // namespace
