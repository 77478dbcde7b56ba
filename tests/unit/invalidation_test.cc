/* Invalidation against a running worker and a real server: another client's write removes the
 * key and reaches every listening queue; a flush empties the link; this link's own writes drop
 * their keys before the writer is woken (table commands, raw commands, scripts, flushes) while
 * reads drop nothing; a lost connection empties the link. Also push parsing and the queues'
 * hand-over, with entries freed by the cron; the bound of a queue that nobody consumes, and the
 * cron giving back the queue of a process killed while holding it. */
#include "invalidation.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "cache_helpers.h"
#include "cache_updates.h"
#include "cache_worker_fixture.h"
#include "reply_builders.h"

namespace {

using namespace veskTest;

class Invalidation : public CacheWorker {
 protected:
  /* Every entry now in the queue as "link:key" ("link:*" for a flush), retired. */
  std::string Drain(veskInvalidationQueue *q) {
    std::string s;
    while (veskInvalidation *e = veskInvalidationDequeue(q)) {
      s += (s.empty() ? "" : " ") + std::to_string(e->link) + ":" +
           (e->key.bytes ? std::string(e->key.bytes, e->key.length) : "*");
      veskInvalidationRetire(veskInvalidations(), e);
    }
    return s;
  }
  /* As Drain, but what a listener would hear: superseded entries are skipped. */
  std::string Deliver(veskInvalidationQueue *q) {
    std::string s;
    while (veskInvalidation *e = veskInvalidationDequeue(q)) {
      if (!e->superseded)
        s += (s.empty() ? "" : " ") + std::to_string(e->link) + ":" +
             (e->key.bytes ? std::string(e->key.bytes, e->key.length) : "*");
      veskInvalidationRetire(veskInvalidations(), e);
    }
    return s;
  }
};

TEST_F(Invalidation, AnotherClientsWriteRemovesTheKeyAndReachesListeners) {
  Start();
  veskInvalidationQueue *q = veskInvalidationQueueTake(veskInvalidations());
  ASSERT_NE(nullptr, q);
  Side({"SET", "k", "1"});
  ASSERT_EQ("$1", Run(VESK_CMD_GET, {"k"}));
  ASSERT_EQ("string[c]:1", Cached("k"));
  Side({"SET", "k", "2"});
  EXPECT_TRUE(Eventually([&] { return Cached("k") == "(miss)"; }));
  std::string got;
  EXPECT_TRUE(Eventually([&] { return (got += Drain(q)).find(":k") != std::string::npos; }));
  EXPECT_EQ(std::to_string(link) + ":k", got);
  EXPECT_EQ("$2", Run(VESK_CMD_GET, {"k"}));
  EXPECT_EQ("string[c]:2", Cached("k"));

  /* A flush from elsewhere empties the link and reaches the listener as a flush. */
  Side({"HSET", "hh", "f", "v"});
  ASSERT_EQ("*2", Run(VESK_CMD_HGETALL, {"hh"}));
  Side({"FLUSHDB"});
  EXPECT_TRUE(Eventually([&] { return veskCacheCount(veskCache(), link) == 0; }));
  got.clear();
  EXPECT_TRUE(Eventually([&] { return (got += Drain(q)).find('*') != std::string::npos; }));
  EXPECT_NE(std::string::npos, got.find(std::to_string(link) + ":*")) << got;

  /* Entries given back are freed by the cron. */
  int64_t held = veskSharedLiveBlocks();
  veskInvalidationQueuePush(veskInvalidations(), q);
  EXPECT_TRUE(Eventually([&] { return veskSharedLiveBlocks() <= held; }));
}

TEST_F(Invalidation, OwnWritesDropTheirKeysBeforeTheWriterWakes) {
  Start();
  struct Case {
    const char *what;
    int32_t cmd;
    std::vector<std::string> write; /* after the name for table commands */
    std::vector<std::string> dropped, kept;
  } cases[] = {
      {"SET", VESK_CMD_SET, {"a", "x"}, {"a"}, {"b"}},
      {"DEL of two", VESK_CMD_DEL, {"a", "b"}, {"a", "b"}, {"c"}},
      {"MSET steps over values", VESK_CMD_MSET, {"a", "b", "c", "d"}, {"a", "c"}, {"b", "d"}},
      {"HSET", VESK_CMD_HSET, {"h", "f", "v"}, {"h"}, {"f"}},
      {"raw SET", -1, {"SET", "a", "y"}, {"a"}, {"y"}},
      {"raw RENAME", -1, {"RENAME", "a", "b"}, {"a", "b"}, {"c"}},
      {"script (movable keys)", VESK_CMD_EVAL, {"redis.call('SET', KEYS[1], 'z')", "1", "c"}, {"c"}, {"a"}},
      {"FLUSHDB", VESK_CMD_FLUSHDB, {}, {"a", "b", "c"}, {}},
  };
  for (const Case &c : cases) {
    for (int round = 0; round < 20; round++) {
      for (const char *k : {"a", "b", "c", "d", "f", "y"}) {
        Side({"SET", k, "v"});
        ASSERT_EQ("$v", Run(VESK_CMD_GET, {k})) << c.what;
      }
      Side({"DEL", "h"});
      Side({"HSET", "h", "f", "v"});
      ASSERT_EQ("*2", Run(VESK_CMD_HGETALL, {"h"})) << c.what;
      Run(c.cmd, c.write, false);
      /* The waiter has just woken: nothing the write named may still be cached. */
      for (const std::string &k : c.dropped) ASSERT_EQ("(miss)", Cached(k)) << c.what << " " << k << " round " << round;
      for (const std::string &k : c.kept) ASSERT_NE("(miss)", Cached(k)) << c.what << " " << k;
    }
  }
}

TEST_F(Invalidation, ReadsAndFailedWritesDropNothing) {
  Start();
  Side({"SET", "s", "v"});
  ASSERT_EQ("$v", Run(VESK_CMD_GET, {"s"}));
  EXPECT_EQ(":1", Run(VESK_CMD_EXISTS, {"s"}, false));
  EXPECT_EQ(":1", Run(VESK_CMD_STRLEN, {"s"}, false));
  EXPECT_EQ("$v", Run(-1, {"GET", "s"}));
  EXPECT_EQ("string[c]:v", Cached("s"));
  /* A write the server refused changed nothing. */
  EXPECT_EQ('-', Run(VESK_CMD_HSET, {"s", "f", "v"})[0]);
  EXPECT_EQ("string[c]:v", Cached("s"));
}

TEST_F(Invalidation, ALostConnectionFlushesTheLink) {
  Start();
  veskInvalidationQueue *q = veskInvalidationQueueTake(veskInvalidations());
  ASSERT_NE(nullptr, q);
  Side({"SET", "k", "1"});
  ASSERT_EQ("$1", Run(VESK_CMD_GET, {"k"}));
  ASSERT_EQ(1u, veskCacheCount(veskCache(), link));
  /* Kills every normal client but the caller: the link's connection goes. */
  Side({"CLIENT", "KILL", "TYPE", "normal"});
  EXPECT_TRUE(Eventually([&] { return veskCacheCount(veskCache(), link) == 0; }));
  std::string got;
  EXPECT_TRUE(Eventually([&] { return (got += Drain(q)).find('*') != std::string::npos; }));
  /* The link comes back and caches again. */
  EXPECT_TRUE(Eventually([&] { return Run(VESK_CMD_GET, {"k"}) == "$1"; }, 5.0));
  EXPECT_EQ("string[c]:1", Cached("k"));
  veskInvalidationQueuePush(veskInvalidations(), q);
}

TEST_F(Invalidation, OnlyWellFormedPushesAreTaken) {
  Start();
  veskInvalidationQueue *q = veskInvalidationQueueTake(veskInvalidations());
  veskLink *l = veskCacheGetLinkByDb(veskCache(), link);
  struct Case {
    const char *what;
    veskReply *push;
    std::string want;
  } cases[] = {
      {"keys", mkAgg(VESK_REPLY_PUSH, {mkStr("invalidate"), mkAgg(VESK_REPLY_ARRAY, {mkStr("a"), mkStr("zz")})}),
       ":a :zz"},
      {"empty array", mkAgg(VESK_REPLY_PUSH, {mkStr("invalidate"), mkAgg(VESK_REPLY_ARRAY, {})}), ""},
      {"flush", mkAgg(VESK_REPLY_PUSH, {mkStr("invalidate"), mkNil()}), ":*"},
      {"letter case", mkAgg(VESK_REPLY_PUSH, {mkStr("Invalidate"), mkNil()}), ""},
      {"other length", mkAgg(VESK_REPLY_PUSH, {mkStr("invalidated"), mkNil()}), ""},
      {"not a push", mkAgg(VESK_REPLY_ARRAY, {mkStr("invalidate"), mkNil()}), ""},
      {"payload a string", mkAgg(VESK_REPLY_PUSH, {mkStr("invalidate"), mkStr("a")}), ""},
  };
  std::string prefix = std::to_string(link);
  for (Case &c : cases) {
    /* Pushes arrive on the worker; this thread stands in for it while the worker is idle. */
    veskPushCb(l, c.push);
    std::string got = Drain(q), want;
    for (size_t i = 0; i < c.want.size(); i++) want += c.want[i] == ':' ? prefix + ":" : std::string(1, c.want[i]);
    EXPECT_EQ(want, got) << c.what;
    freeBuilt(c.push);
  }
  veskInvalidationQueuePush(veskInvalidations(), q);
}

TEST_F(Invalidation, QueuesHandOverWithoutStaleEntries) {
  Start();
  veskInvalidationPool *pool = veskInvalidations();
  veskInvalidationQueue *q = veskInvalidationQueueTake(pool);
  ASSERT_NE(nullptr, q);
  EXPECT_EQ(&pool->queues[pool->queueCount - 1], q) << "the first taker gets the last queue";
  /* Taking every queue leaves none; a broadcast reaches each once. */
  std::vector<veskInvalidationQueue *> all = {q};
  while (veskInvalidationQueue *x = veskInvalidationQueueTake(pool)) all.push_back(x);
  EXPECT_EQ(pool->queueCount, all.size());
  ASSERT_EQ(0, veskInvalidationBroadcast(pool, 3, "key", 3));
  for (veskInvalidationQueue *x : all) EXPECT_EQ("3:key", Drain(x));
  /* Entries still queued when a queue is given back are not seen by its next holder. */
  ASSERT_EQ(0, veskInvalidationBroadcast(pool, 3, "old", 3));
  for (veskInvalidationQueue *x : all) veskInvalidationQueuePush(pool, x);
  ASSERT_EQ(0, veskInvalidationBroadcast(pool, 3, "nobody", 6));
  veskInvalidationQueue *again = veskInvalidationQueueTake(pool);
  EXPECT_EQ("", Drain(again));
  veskInvalidationQueuePush(pool, again);
}

TEST_F(Invalidation, AFullQueueTradesKeysForOneFlushPerLink) {
  Start();
  veskInvalidationPool *pool = veskInvalidations();
  pool->limit = 8;
  veskInvalidationQueue *q = veskInvalidationQueueTake(pool);
  ASSERT_NE(nullptr, q);
  auto send = [&](int32_t link, const char *key) {
    ASSERT_EQ(0, veskInvalidationBroadcast(pool, link, key, key ? strlen(key) : 0));
  };
  for (const char *k : {"k0", "k1", "k2", "k3", "k4", "k5"}) send(3, k);
  send(5, "a0");
  send(3, "k6");
  /* Full: link 3's keys give way to one flush; later keys of 3 are covered by it. */
  send(3, "x");
  send(3, "y");
  send(5, "b");
  send(5, nullptr);
  EXPECT_EQ(2u, pool->overflows);
  EXPECT_EQ(2u, pool->dropped);
  EXPECT_LE(q->produced - q->consumed, pool->limit + 2);
  EXPECT_EQ("3:* 5:*", Deliver(q));
  /* Consumed: events are normal again. */
  send(3, "z");
  EXPECT_EQ("3:z", Deliver(q));

  /* A key queued after the flush ends its cover: a later overflow is not dropped. */
  for (int i = 0; i < 8; i++) send(3, "f");
  send(3, "over");
  for (int i = 0; i < 2; i++) veskInvalidationRetire(pool, veskInvalidationDequeue(q)); /* room for one */
  send(3, "after");
  uint64_t overflows = pool->overflows, dropped = pool->dropped;
  send(3, "again");
  EXPECT_EQ(overflows + 1, pool->overflows);
  EXPECT_EQ(dropped, pool->dropped);
  EXPECT_EQ("3:*", Deliver(q)) << "one flush after 'after'";
  veskInvalidationQueuePush(pool, q);
}

TEST_F(Invalidation, NoOneConsumingKeepsTheHeapBounded) {
  Start();
  veskInvalidationPool *pool = veskInvalidations();
  veskInvalidationQueue *q = veskInvalidationQueueTake(pool);
  ASSERT_NE(nullptr, q);
  char key[32];
  int64_t before = 0;
  for (int i = 0; i < 100000; i++) {
    if (i == (int)pool->limit + 10) before = veskSharedLiveBlocks();
    snprintf(key, sizeof key, "key:%d", i);
    ASSERT_EQ(0, veskInvalidationBroadcast(pool, 1, key, strlen(key)));
  }
  EXPECT_LE(veskSharedLiveBlocks(), before) << "past the bound nothing more is allocated";
  /* Only link 1's entries are this test's: the running worker may queue a flush of its own link
   * meanwhile (this thread stands in for the worker as a second producer). */
  std::string heard = " " + Deliver(q) + " ";
  EXPECT_NE(std::string::npos, heard.find(" 1:* ")) << heard;
  EXPECT_EQ(heard.find(" 1:"), heard.rfind(" 1:")) << "one flush for link 1, nothing else of it: " << heard;
  veskInvalidationQueuePush(pool, q);
}

TEST_F(Invalidation, TheCronGivesBackTheQueueOfAKilledHolder) {
  Start();
  veskInvalidationPool *pool = veskInvalidations();
  uint64_t reclaimed = pool->reclaimed;
  int fds[2];
  ASSERT_EQ(0, pipe(fds));
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    veskInvalidationQueue *mine = veskInvalidationQueueTake(pool);
    int64_t index = mine ? mine - pool->queues : -1;
    if (write(fds[1], &index, sizeof index) != (ssize_t)sizeof index) _exit(1);
    for (;;) pause();
  }
  int64_t index = -1;
  ASSERT_EQ((ssize_t)sizeof index, read(fds[0], &index, sizeof index));
  close(fds[0]);
  close(fds[1]);
  ASSERT_GE(index, 0);
  veskInvalidationQueue *q = &pool->queues[index];
  EXPECT_NE(0u, q->owner);
  EXPECT_FALSE(veskInvalidationQueueOwned(q));
  ASSERT_EQ(0, veskInvalidationBroadcast(pool, 2, "held", 4));
  int64_t held = veskSharedLiveBlocks();
  /* Alive: kept, whatever it does not consume. */
  pool->nextReclaimUs = 0;
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_NE(0u, __atomic_load_n(&q->owner, __ATOMIC_ACQUIRE));
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  EXPECT_TRUE(Eventually([&] { return __atomic_load_n(&q->owner, __ATOMIC_ACQUIRE) == 0; }));
  EXPECT_EQ(reclaimed + 1, __atomic_load_n(&pool->reclaimed, __ATOMIC_RELAXED));
  EXPECT_EQ(0, q->active);
  EXPECT_TRUE(Eventually([&] { return veskSharedLiveBlocks() < held; })) << "its entries were freed";
  EXPECT_EQ(0u, veskInvalidationsInUse(pool));
}

}  // namespace
