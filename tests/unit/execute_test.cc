/* The request path end to end without the PHP engine: start-up builds the rings, records, counters
 * and futures; commands are formatted here and in forked children, queued, executed by the running
 * cache worker against a real redis-server, and their replies found in the futures table. Also the
 * worker's side of failures (unknown or broken links, wrong reply types, cache callbacks that fail,
 * growth that the heap cannot serve) and waits that end when the worker's process is gone. */
#include "execute.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "command_table.h"
#include "conn_requests.h"
#include "futures.h"
#include "links.h"
#include "queues.h"
#include "redis_fixture.h"
#include "shared_heap.h"
#include "shared_heap_env.h"
#include "vesk_shared.h"
#include "worker_fixture.h"

namespace {

using namespace veskTest;
using Clock = std::chrono::steady_clock;

// Measured on the steady clock, so a change of the system time during a run cannot upset the time
// limits checked below.
double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Labels failures. A negative id marks a command that was started by its name and has no table
// entry, so it prints as "raw", as does an id for which the table returns no name.
std::string nameOf(int32_t cmd) {
  size_t length = 0;
  const char *name = cmd >= 0 ? veskCmdToString((uint32_t)cmd, &length) : nullptr;
  return name ? std::string(name, length) : "raw";
}

// Copies by length, so embedded zero bytes survive. A null bytes pointer becomes an empty string.
std::string text(const veskString &s) { return s.bytes ? std::string(s.bytes, s.length) : std::string(); }

/* A filed marker as text: "$bulk", "+" (status), "-error", ":int", ",double", "nil", "=verbatim",
 * "*[..]" / "~[..]" / "%[..]" for flat aggregates, "^" + the reply for kept clones, "!kind/flags"
 * for error markers. */
std::string describe(const veskFutureMarker *m) {
  // Tested before the type, so an error marker is printed from its kind and flags and no payload
  // member is read for it.
  if (m->error) return "!" + std::to_string(m->kind) + "/" + std::to_string(m->flags);
  switch (m->type) {
    case VESK_REPLY_STRING: return "$" + text(m->payload.str);
    case VESK_REPLY_VERB: return "=" + text(m->payload.str);
    case VESK_REPLY_ERROR: return "-" + text(m->payload.str);
    // The status text is left out: whatever the server said, a status marker prints as a bare "+".
    case VESK_REPLY_STATUS: return "+";
    case VESK_REPLY_NIL: return "nil";
    case VESK_REPLY_INTEGER: return ":" + std::to_string(m->payload.integer);
    case VESK_REPLY_DOUBLE: {
      char d[64];
      // %g drops trailing zeros, so a score of 1.5 prints as ",1.5".
      snprintf(d, sizeof d, ",%g", m->payload.dval);
      return d;
    }
    // The three flat shapes share one payload form. A map lists its keys and values in turn, so
    // f1=a, f2=b prints as "%[f1,a,f2,b]".
    case VESK_REPLY_ARRAY:
    case VESK_REPLY_SET:
    case VESK_REPLY_MAP: {
      std::string s = m->type == VESK_REPLY_ARRAY ? "*[" : m->type == VESK_REPLY_SET ? "~[" : "%[";
      const veskArrayPayload &a = m->payload.array;
      for (uint32_t i = 0; i < a.count; i++) {
        if (i) s += ",";
        // A null pointer is a nil element, while an empty string has a pointer and a length of 0.
        // That keeps "*[a,,c]" from LRANGE distinct from "*[v,nil]" from MGET.
        s += a.items[i].bytes ? std::string(a.items[i].bytes, a.items[i].length) : "nil";
      }
      return s + "]";
    }
    // Nested replies are kept as a whole tree, which is printed recursively after the "^": {1,{2}}
    // becomes "^*[:1,*[:2]]".
    case VESK_MARKER_CLONE: return "^" + Describe(m->payload.reply);
    // An unforeseen type shows its number, so a failed comparison tells what was filed.
    default: return "?" + std::to_string(m->type);
  }
}

// A relaxed load is enough to read one counter whole while the worker may be raising it. It orders
// no other memory, so a caller must first have waited for the event it counts.
uint32_t stat(int which) { return __atomic_load_n(&veskSharedData->stats[which], __ATOMIC_RELAXED); }

/* What one command came back as. */
struct Outcome {
  bool queued = false;
  // Stays 99 when nothing was queued and so no wait took place.
  int wait = 99;
  // True when a marker was found under the request's future id. A wait can end with VESK_WAIT_OK
  // and leave this false, as it does for an unknown link.
  bool filed = false;
  std::string reply;
  uint32_t flags = 0;
  // Covers the submit and the wait, but not the formatting or any growth that the arguments
  // needed.
  double seconds = 0;
};

/* The PHP side of one command: take, start (by id, or by name when cmd is -1), append, queue,
 * wait, find the marker, retire it. */
Outcome run(uint32_t link, int32_t cmd, const std::vector<std::string> &args, veskCacheCbFn cacheCb = nullptr,
            time_t timeoutSec = 10) {
  Outcome o;
  veskKeyRequest *r = veskRequestTake(nullptr);
  if (!r) return o;
  // With a cmd of -1, args[0] is the command name itself, so args must not be empty and the append
  // loop starts at 1 instead of 0.
  bool ok = cmd >= 0 ? veskKeyRequestInit(r, link, (uint32_t)cmd, veskRedisCb, cacheCb) == 0
                     : veskKeyRequestInitStr(r, link, args[0].data(), args[0].size(), veskRedisCb, cacheCb) == 0;
  // Ends at the first append that fails, and ok then keeps the request from being queued half
  // formatted.
  for (size_t i = cmd >= 0 ? 0 : 1; ok && i < args.size(); i++)
    ok = veskKeyRequestAppend(r, args[i].data(), args[i].size()) == 0;
  veskSnapshot pending{};
  pending.timeout = timespec{timeoutSec, 0};
  Clock::time_point t0 = Clock::now();
  // A record that was not queued still belongs to this function and has to go back here, or the
  // pool would stay one short. After a successful submit it is not touched again: it returns to
  // the pool without the caller's help.
  if (!ok || !veskRequestSubmit(r, &pending)) {
    veskRequestGiveBack(r);
    return o;
  }
  o.queued = true;
  o.wait = veskSnapshotWait(&pending, &veskWorkerWaitEnv);
  o.seconds = since(t0);
  // Looks for the marker whatever the wait returned, so a test can tell a wake-up with a reply
  // from one without. Finding the marker also claims it for this process.
  if (veskFutureMarker *m = veskFuturesGetMarker(&veskSharedData->futures, pending.futureId)) {
    o.filed = true;
    o.reply = describe(m);
    o.flags = m->flags;
    // Reply and flags were copied out above because the worker may free a marker once it has been
    // retired.
    veskFuturesDelMarker(&veskSharedData->futures, m);
  }
  return o;
}

// Turns each way of failing into a text that no expected reply equals, so a test compares one
// string and a failure names the stage that was not passed.
std::string reply(uint32_t link, int32_t cmd, const std::vector<std::string> &args) {
  Outcome o = run(link, cmd, args);
  if (!o.queued) return "(not queued)";
  if (o.wait != VESK_WAIT_OK) return "(wait " + std::to_string(o.wait) + ")";
  return o.filed ? o.reply : "(no marker)";
}

class Execute : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = new TempDir;
    server = new RedisServer;
    // The result is only recorded here. SetUp hands it to VESK_REQUIRE_REDIS before each test, so
    // the server is not started again per test.
    up = server->Start(dir->path);
  }
  static void TearDownTestSuite() {
    // The server goes first because it was started in that directory.
    delete server;
    delete dir;
    server = nullptr;
    dir = nullptr;
  }
  void SetUp() override { VESK_REQUIRE_REDIS(up); }
  void TearDown() override {
    // A test whose veskSharedCreate failed has no worker to stop, hence the flag.
    if (started) veskSharedDestroy(worker);
    started = false;
  }

  /* Shared state with a heap of the given size, and a link to the suite's server. */
  void start(size_t heapBytes) {
    WorkerSettings((int64_t)heapBytes, U);
    veskCfgVals.initialCommandArgs = 4;
    veskCfgVals.initialCommandSize = 256;
    uint8_t key[16] = {9, 8, 7};
    ASSERT_EQ(VESK_START_OK, veskSharedCreate(key, &worker));
    started = true;
    ASSERT_EQ(0, connect(server->port, &link));
    ASSERT_EQ("+", reply(link, VESK_CMD_FLUSHALL, {}));
  }
  static int connect(int port, uint32_t *index) {
    veskConnBody body = LoopbackBody(port);
    std::string err;
    timespec limit = {5, 0};
    veskLink *l = ConnectLink(&body, &err, &limit);
    if (!l) {
      ADD_FAILURE() << "connect: " << err;
      return -1;
    }
    *index = l->index;
    return 0;
  }
  /* Takes every idle record, checks it came back shrunk, and gives them all back. */
  static void expectAllRecordsIdleAtInitialCapacities() {
    ASSERT_TRUE(Eventually([] {
      veskRequestCounts c;
      veskRequestTableCounts(&veskSharedData->requests, &c);
      return c.free == U - 1;
    })) << "a record never came back";
    std::vector<veskKeyRequest *> held(U);
    uint32_t n = 0;
    while (n < U && (held[n] = veskRequestTake(nullptr))) n++;
    EXPECT_EQ(U - 1, n);
    for (uint32_t i = 0; i < n; i++) {
      EXPECT_EQ(4u, held[i]->argcap) << i;
      EXPECT_EQ(256u, held[i]->cap) << i;
    }
    for (uint32_t i = 0; i < n; i++) veskRequestGiveBack(held[i]);
  }

  static constexpr uint32_t U = 64;
  static inline TempDir *dir = nullptr;
  static inline RedisServer *server = nullptr;
  static inline bool up = false;
  pthread_t worker{};
  bool started = false;
  uint32_t link = 0;
};

TEST_F(Execute, CommandsOfEveryReplyShapeComeBackThroughTheFuturesTable) {
  start(64 << 20);
  struct Step {
    int32_t cmd;
    std::vector<std::string> args;
    std::string expect;
  };
  const Step steps[] = {
      {VESK_CMD_SET, {"k", "v"}, "+"},
      {VESK_CMD_GET, {"k"}, "$v"},
      {VESK_CMD_GET, {"missing"}, "nil"},
      {VESK_CMD_INCR, {"n"}, ":1"},
      {VESK_CMD_HSET, {"h", "f1", "a", "f2", "b"}, ":2"},
      {VESK_CMD_HGETALL, {"h"}, "%[f1,a,f2,b]"},
      {VESK_CMD_SADD, {"s", "x"}, ":1"},
      {VESK_CMD_SMEMBERS, {"s"}, "~[x]"},
      {VESK_CMD_RPUSH, {"l", "a", "", "c"}, ":3"},
      {VESK_CMD_LRANGE, {"l", "0", "-1"}, "*[a,,c]"},
      {VESK_CMD_MGET, {"k", "nope"}, "*[v,nil]"},
      {VESK_CMD_ZADD, {"z", "1.5", "m"}, ":1"},
      {VESK_CMD_ZSCORE, {"z", "m"}, ",1.5"},
      {VESK_CMD_PING, {}, "+"},
      {VESK_CMD_PING, {"hello"}, "$hello"},
      {VESK_CMD_EVAL, {"return {1,{2}}", "0"}, "^*[:1,*[:2]]"},
      {VESK_CMD_GET, {"l"}, "-WRONGTYPE Operation against a key holding the wrong kind of value"},
      {-1, {"echo", "raw"}, "$raw"},
  };
  for (const Step &s : steps) EXPECT_EQ(s.expect, reply(link, s.cmd, s.args)) << nameOf(s.cmd);
  /* A name the server does not know goes out byte for byte and comes back as its error. */
  EXPECT_EQ(0u, reply(link, -1, {"NoSuchCommand"}).find("-ERR unknown command 'NoSuchCommand'"));
  std::string info = reply(link, VESK_CMD_INFO, {"server"});
  EXPECT_EQ(0u, info.find("=# Server")) << info.substr(0, 40);

  EXPECT_EQ(0u, stat(VESK_STAT_ERRORS));
  EXPECT_EQ(0u, stat(VESK_STAT_OOM));
  /* Every marker was retired; the cron takes them out of the table. */
  EXPECT_TRUE(Eventually([] { return veskFuturesCount(&veskSharedData->futures) == 0; }));
  expectAllRecordsIdleAtInitialCapacities();
}

TEST_F(Execute, SixteenProcessesFormatAndWaitConcurrently) {
  start(128 << 20);
  constexpr int kProcs = 16, kRounds = 60;
  // A local copy, so the lambda carries the index into the children and does not capture the
  // fixture.
  uint32_t l = link;
  // The children format in the shared records and wait by themselves, while the single worker in
  // the parent executes for all of them. A child returns 1 when a SET was not confirmed and 2 when
  // a GET read back something else.
  std::vector<pid_t> kids = forkChildren(kProcs, [l](int p) {
    for (int i = 0; i < kRounds; i++) {
      // Key, length and letter all depend on process and round, so a reply that reached the wrong
      // waiter would rarely pass. For p=1 and i=7 the key is "key:1:7" and the value is (131 +
      // 6839) % 6000 = 970 times the letter "i"; p=0 and i=0 give an empty value.
      std::string key = "key:" + std::to_string(p) + ":" + std::to_string(i);
      /* Up to ~6 KB: many values outgrow the 256-byte buffer and take the growth round trip. */
      std::string value((size_t)((p * 131 + i * 977) % 6000), (char)('a' + (p + i) % 26));
      if (reply(l, VESK_CMD_SET, {key, value}) != "+") return 1;
      if (reply(l, VESK_CMD_GET, {key}) != "$" + value) return 2;
      if (reply(l, VESK_CMD_INCR, {"shared"}).empty()) return 3;
    }
    return 0;
  });
  EXPECT_EQ(0, reapChildren(kids));
  // 16 processes times 60 rounds make 960 increments of one key, so a lost or repeated command
  // shows in the total. GET returns the number as a string, hence "$960".
  EXPECT_EQ("$" + std::to_string(kProcs * kRounds), reply(link, VESK_CMD_GET, {"shared"}));
  EXPECT_EQ(0u, stat(VESK_STAT_ERRORS));
  expectAllRecordsIdleAtInitialCapacities();
}

TEST_F(Execute, A32MiBValueGrowsThroughTheWorkerAndTheRecordShrinksBack) {
  start(768u << 20);
  /* Under the heap's local bound (a sixteenth of it), so it is formatted in the heap. */
  std::string big(32u << 20, '\0');
  for (size_t i = 0; i < big.size(); i += 4096) big[i] = (char)(i / 4096);

  veskKeyRequest *taken = veskRequestTake(nullptr);
  ASSERT_NE(nullptr, taken);
  veskKeyRequest &r = *taken;
  ASSERT_EQ(0, veskKeyRequestInit(&r, link, VESK_CMD_SET, veskRedisCb, nullptr));
  ASSERT_EQ(0, veskKeyRequestAppend(&r, "big", 3));
  uint32_t served = r.realloc->counter;
  ASSERT_EQ(0, veskKeyRequestAppend(&r, big.data(), big.size()));
  EXPECT_EQ(served + 1, r.realloc->counter) << "one round trip to the worker";
  EXPECT_EQ(4 + 4 + big.size() + 1 + VESK_REQUEST_GROWTH_STEP, r.cap);
  EXPECT_EQ(0, memcmp(r.argv[2], big.data(), big.size()));
  veskSnapshot pending{};
  pending.timeout = timespec{30, 0};
  ASSERT_TRUE(veskRequestSubmit(&r, &pending));
  ASSERT_EQ(VESK_WAIT_OK, veskSnapshotWait(&pending, &veskWorkerWaitEnv));
  veskFutureMarker *m = veskFuturesGetMarker(&veskSharedData->futures, pending.futureId);
  ASSERT_NE(nullptr, m);
  EXPECT_EQ("+", describe(m));
  veskFuturesDelMarker(&veskSharedData->futures, m);

  /* Many arguments: the arrays double through the worker as well. */
  std::vector<std::string> fields = {"wide"};
  for (int i = 0; i < 1500; i++) fields.insert(fields.end(), {"f" + std::to_string(i), std::to_string(i)});
  EXPECT_EQ(":1500", reply(link, VESK_CMD_HSET, fields));

  Outcome got = run(link, VESK_CMD_GET, {"big"}, nullptr, 30);
  ASSERT_TRUE(got.filed);
  ASSERT_EQ(big.size() + 1, got.reply.size());
  EXPECT_TRUE(got.reply.compare(1, std::string::npos, big) == 0);
  EXPECT_EQ(0u, stat(VESK_STAT_OOM));
  expectAllRecordsIdleAtInitialCapacities();
}

TEST_F(Execute, UnknownAndBrokenLinksWakeTheWaiterAtOnce) {
  start(64 << 20);
  uint32_t errors = stat(VESK_STAT_ERRORS);
  Outcome o = run(VESK_MAX_LINKS - 1, VESK_CMD_PING, {});
  ASSERT_TRUE(o.queued);
  EXPECT_EQ(VESK_WAIT_OK, o.wait);
  EXPECT_FALSE(o.filed);
  EXPECT_LT(o.seconds, 0.5);
  EXPECT_EQ(errors + 1, stat(VESK_STAT_ERRORS));

  /* A link whose server went away fails at once until a reconnection completes: with the link's
   * error, or with the failure of the attempt the call itself set off. */
  TempDir otherDir;
  RedisServer other;
  ASSERT_TRUE(other.Start(otherDir.path));
  uint32_t second = 0;
  ASSERT_EQ(0, connect(other.port, &second));
  ASSERT_EQ("+", reply(second, VESK_CMD_PING, {}));
  other.Kill();
  veskLink *l = veskCacheGetLinkByDb(veskCache(), second);
  ASSERT_TRUE(Eventually([l] { return __atomic_load_n(&l->error, __ATOMIC_ACQUIRE) != 0; }));
  errors = stat(VESK_STAT_ERRORS);
  o = run(second, VESK_CMD_PING, {});
  EXPECT_EQ(VESK_WAIT_OK, o.wait);
  EXPECT_TRUE(!o.filed || (o.flags & VESK_FUT_ERR_LOST)) << o.reply;
  EXPECT_LT(o.seconds, 0.5);
  EXPECT_GE(stat(VESK_STAT_ERRORS), errors + 1);
  /* The healthy link is untouched. */
  EXPECT_EQ("+", reply(link, VESK_CMD_PING, {}));
}

// Atomic because the callback runs on the worker's thread while the test's thread resets and reads
// the count.
std::atomic<int> cacheCalls;
// What the callback answers next: 0 for a stored value, anything else for one that the cache could
// not take.
std::atomic<int> cacheResult;
// Leaves its arguments alone: the test needs only the number of calls and control over the result.
int countingCacheCb(veskCacheRecord *, uint32_t, veskKeyRequest *, veskReply *) {
  cacheCalls++;
  return cacheResult.load();
}

TEST_F(Execute, OnlyValidatedRepliesReachTheCacheCallback) {
  start(64 << 20);
  ASSERT_EQ("+", reply(link, VESK_CMD_SET, {"str", "v"}));
  ASSERT_EQ(":1", reply(link, VESK_CMD_RPUSH, {"list", "a"}));
  struct Case {
    int32_t cmd;
    std::vector<std::string> args;
    int cbResult;
    std::string expect;
    int calls;
    uint32_t flags;
  };
  // GET accepts a string or nil, so "$v" reaches the callback. An error in place of the accepted
  // type goes to the waiter without it, which is why calls is 0 in the WRONGTYPE rows.
  const Case cases[] = {
      {VESK_CMD_GET, {"str"}, 0, "$v", 1, 0},
      {VESK_CMD_GET, {"list"}, 0, "-WRONGTYPE Operation against a key holding the wrong kind of value", 0, 0},
      {VESK_CMD_HGETALL, {"str"}, 0, "-WRONGTYPE Operation against a key holding the wrong kind of value", 0, 0},
      /* EVAL may answer anything, errors included. */
      {VESK_CMD_EVAL, {"return redis.error_reply('no')", "0"}, 0, "-ERR no", 1, 0},
      /* A value the cache could not store: still answered, flagged, counted. */
      {VESK_CMD_GET, {"str"}, 1, "$v", 1, VESK_MARKER_CACHE_FAILED},
  };
  for (const Case &c : cases) {
    // Resetting between the cases works because the callback has run before the waiter goes on:
    // its result is already in the flags of the marker that run() reads.
    cacheCalls = 0;
    cacheResult = c.cbResult;
    uint32_t oom = stat(VESK_STAT_OOM);
    Outcome o = run(link, c.cmd, c.args, countingCacheCb);
    EXPECT_EQ(c.expect, o.reply) << c.args[0];
    EXPECT_EQ(c.calls, cacheCalls.load()) << c.args[0];
    EXPECT_EQ(c.flags, o.flags) << c.args[0];
    // A nonzero callback result raises the out-of-memory count by one; the other rows must leave
    // it as it was.
    EXPECT_EQ(oom + (c.cbResult ? 1 : 0), stat(VESK_STAT_OOM)) << c.args[0];
  }
}

TEST_F(Execute, RequestsQueuedBeforeTheWorkerRunsGoOutInQueueOrder) {
  start(64 << 20);
  constexpr int kN = 12;
  veskKeyRequest *r[kN];
  veskSnapshot pending[kN] = {};
  for (int i = 0; i < kN; i++) {
    ASSERT_NE(nullptr, r[i] = veskRequestTake(nullptr));
    ASSERT_EQ(0, veskKeyRequestInit(r[i], link, VESK_CMD_RPUSH, veskRedisCb, nullptr));
    std::string v = std::to_string(i);
    ASSERT_EQ(0, veskKeyRequestAppend(r[i], "order", 5));
    ASSERT_EQ(0, veskKeyRequestAppend(r[i], v.data(), v.size()));
  }
  /* Pushed before the worker is told (its cron may find them first: a lost wake-up costs at
   * most a tick). */
  for (int i = 0; i < kN; i++) veskRequestPush(&veskSharedData->requests, &veskSharedData->futures, r[i], &pending[i]);
  // One wake-up serves all twelve requests, as the pushes above only queue them.
  veskWakeWorker();
  for (int i = 0; i < kN; i++) {
    pending[i].timeout = timespec{5, 0};
    ASSERT_EQ(VESK_WAIT_OK, veskSnapshotWait(&pending[i], &veskWorkerWaitEnv));
    veskFutureMarker *m = veskFuturesGetMarker(&veskSharedData->futures, pending[i].futureId);
    ASSERT_NE(nullptr, m);
    // RPUSH answers with the new length of the list, so request 0 must get 1 and request 11 must
    // get 12. Two requests executed in the other order would swap their numbers.
    EXPECT_EQ(":" + std::to_string(i + 1), describe(m)) << "replies in queue order";
    veskFuturesDelMarker(&veskSharedData->futures, m);
  }
  // The same order as seen by the server, independent of which future each reply was filed under.
  EXPECT_EQ("*[0,1,2,3,4,5,6,7,8,9,10,11]", reply(link, VESK_CMD_LRANGE, {"order", "0", "-1"}));
}

/* A cache callback that stores nothing: the records below count as cached reads. */
int noFill(veskCacheRecord *, uint32_t, veskKeyRequest *, veskReply *) { return 0; }

/* One run of commands pushed as one chain (so the worker takes it whole): which reads join an
 * identical one in flight, and what each gets. "GET k" words; a leading "!" makes a raw command. */
TEST_F(Execute, IdenticalReadsOfOneRunJoinTheFirstUnlessAWriteOrAskingComesBetween) {
  start(64 << 20);
  struct Case {
    const char *name;
    std::vector<std::vector<std::string>> run;
    std::vector<std::string> replies;
    uint32_t joined;
  } const cases[] = {
      {"three identical reads", {{"GET", "k"}, {"GET", "k"}, {"GET", "k"}}, {"$v0", "$v0", "$v0"}, 2},
      {"other words", {{"GET", "k"}, {"GET", "k2"}, {"HGET", "k", "f"}}, {"$v0", "nil", "-WRONGTYPE"}, 0},
      {"a write between", {{"GET", "k"}, {"SET", "k", "v1"}, {"GET", "k"}, {"GET", "k"}}, {"$v0", "+", "$v1", "$v1"}, 1},
      {"a write between, twice", {{"GET", "k"}, {"GET", "k"}, {"SET", "k", "v1"}, {"GET", "k"}, {"GET", "k"},
                                  {"SET", "k", "v2"}, {"GET", "k"}, {"GET", "k"}},
       {"$v0", "$v0", "+", "$v1", "$v1", "+", "$v2", "$v2"}, 3},
      /* The read after ASKING is the one ASKING applies to: it neither joins nor leads. */
      {"the read after ASKING", {{"!ASKING"}, {"GET", "k"}, {"GET", "k"}, {"GET", "k"}}, {"-ERR", "$v0", "$v0", "$v0"}, 1},
      {"an error reply", {{"HGET", "k", "f"}, {"HGET", "k", "f"}}, {"-WRONGTYPE", "-WRONGTYPE"}, 1},
  };
  for (const Case &c : cases) {
    ASSERT_EQ("+", reply(link, VESK_CMD_SET, {"k", "v0"}));
    size_t n = c.run.size();
    std::vector<veskKeyRequest *> r(n);
    std::vector<veskSnapshot> pending(n);
    std::vector<veskSnapshot *> pp(n);
    for (size_t i = 0; i < n; i++) {
      const std::vector<std::string> &w = c.run[i];
      ASSERT_NE(nullptr, r[i] = veskRequestTake(nullptr));
      if (w[0][0] == '!') {
        ASSERT_EQ(0, veskKeyRequestInitStr(r[i], link, w[0].data() + 1, w[0].size() - 1, veskRedisCb, nullptr));
      } else {
        uint32_t id;
        ASSERT_EQ(0, veskStringToCmd(&id, w[0].data(), w[0].size()));
        ASSERT_EQ(0, veskKeyRequestInit(r[i], link, id, veskRedisCb, id == VESK_CMD_SET ? nullptr : noFill));
      }
      for (size_t a = 1; a < w.size(); a++) ASSERT_EQ(0, veskKeyRequestAppend(r[i], w[a].data(), w[a].size()));
      pending[i] = veskSnapshot{};
      pp[i] = &pending[i];
    }
    uint32_t before = stat(VESK_STAT_COALESCED);
    veskRequestPushBatch(&veskSharedData->requests, &veskSharedData->futures, r.data(), pp.data(), (uint32_t)n);
    veskWakeWorker();
    for (size_t i = 0; i < n; i++) {
      pending[i].timeout = timespec{5, 0};
      ASSERT_EQ(VESK_WAIT_OK, veskSnapshotWait(&pending[i], &veskWorkerWaitEnv)) << c.name << " " << i;
      veskFutureMarker *m = veskFuturesGetMarker(&veskSharedData->futures, pending[i].futureId);
      ASSERT_NE(nullptr, m) << c.name << " " << i;
      std::string got = describe(m);
      if (got[0] == '-') got = got.substr(0, got.find(' '));
      EXPECT_EQ(c.replies[i], got) << c.name << ", command " << i;
      veskFuturesDelMarker(&veskSharedData->futures, m);
    }
    EXPECT_EQ(c.joined, stat(VESK_STAT_COALESCED) - before) << c.name;
  }
  expectAllRecordsIdleAtInitialCapacities();
}

/* A request past the heap's local bound formats in process memory, its arrays still growing
 * through the worker; the record gets its heap buffer back when it is given back, and when its
 * owner dies holding it the worker restores the heap buffer without touching the other process's
 * memory (a free of it would end the worker: it is no block of the heap). */
TEST_F(Execute, ARequestPastTheLocalBoundFormatsInProcessMemoryAndGivesTheHeapBufferBack) {
  start(16 << 20);
  std::string huge(32u << 20, 'h');
  auto build = [&](veskKeyRequest &r) {
    if (veskKeyRequestInit(&r, link, VESK_CMD_MSET, veskRedisCb, nullptr) != 0) return false;
    for (const char *a : {"a", "1", "b"})
      if (veskKeyRequestAppend(&r, a, 1) != 0) return false;
    return veskKeyRequestAppend(&r, huge.data(), huge.size()) == 0;
  };
  veskKeyRequest *taken = veskRequestTake(nullptr);
  ASSERT_NE(nullptr, taken);
  veskKeyRequest &r = *taken;
  char *heapBuf = r.buf;
  ASSERT_TRUE(build(r));
  EXPECT_TRUE(veskKeyRequestLocal(&r));
  EXPECT_FALSE(veskShOwns(r.buf));
  EXPECT_TRUE(veskShOwns(r.argv)) << "the arrays stay in the heap";
  EXPECT_EQ(8u, r.argcap);
  ASSERT_EQ(5u, r.argc);
  for (uint32_t i = 0; i + 1 < r.argc; i++) EXPECT_EQ(r.argv[i] + r.argvlen[i] + 1, r.argv[i + 1]);
  EXPECT_EQ(0, memcmp(r.argv[4], huge.data(), huge.size()));
  veskRequestGiveBack(&r);
  EXPECT_EQ(heapBuf, r.buf);
  EXPECT_FALSE(veskKeyRequestLocal(&r));
  expectAllRecordsIdleAtInitialCapacities();

  std::vector<pid_t> kids = forkChildren(1, [&](int) {
    veskKeyRequest *mine = veskRequestTake(nullptr);
    if (!mine || !build(*mine)) return 1;
    kill(getpid(), SIGKILL);
    return 2;
  });
  reapChildren(kids);
  expectAllRecordsIdleAtInitialCapacities();
  EXPECT_EQ("+", reply(link, VESK_CMD_SET, {"after", "1"})) << "the worker lives on";
}

/* ---- without a server ------------------------------------------------------------------------ */

TEST(ReplyTypes, EachCommandAcceptsExactlyItsTypes) {
  // Everything but the type is zero, so the verdict can depend on nothing else.
  auto ofType = [](int type) {
    veskReply r{};
    r.type = type;
    return r;
  };
  struct Case {
    int32_t cmd;
    std::vector<int> accepted; /* empty: every type */
  };
  // The expected types are those of RESP3, such as a map for HGETALL and a double for ZSCORE. A
  // command sent by name (-1) or a script may answer anything, so its list stays empty.
  const Case cases[] = {
      {-1, {}},
      {VESK_CMD_EVAL, {}},
      {VESK_CMD_EVALSHA, {}},
      {VESK_CMD_GET, {VESK_REPLY_STRING, VESK_REPLY_NIL}},
      {VESK_CMD_SET, {VESK_REPLY_STATUS}},
      {VESK_CMD_DEL, {VESK_REPLY_INTEGER}},
      {VESK_CMD_PING, {VESK_REPLY_STATUS, VESK_REPLY_STRING}},
      {VESK_CMD_ZADD, {VESK_REPLY_DOUBLE, VESK_REPLY_INTEGER}},
      {VESK_CMD_SPOP, {VESK_REPLY_STRING, VESK_REPLY_NIL, VESK_REPLY_SET}},
      {VESK_CMD_INFO, {VESK_REPLY_VERB}},
      {VESK_CMD_SMEMBERS, {VESK_REPLY_SET}},
      {VESK_CMD_HGETALL, {VESK_REPLY_MAP}},
      {VESK_CMD_ZSCORE, {VESK_REPLY_DOUBLE}},
      {VESK_CMD_GETRANGE, {VESK_REPLY_STRING}},
      {VESK_CMD_ZUNION, {VESK_REPLY_ARRAY}},
      {VESK_CMD_ZUNIONSTORE, {VESK_REPLY_INTEGER}},
  };
  for (const Case &c : cases) {
    for (int type = 1; type <= 14; type++) {
      // An empty list starts at true and so accepts each type; otherwise a listed type has to
      // match. Types outside the list are checked too and must be refused.
      bool want = c.accepted.empty();
      for (int a : c.accepted) want = want || a == type;
      veskReply r = ofType(type);
      EXPECT_EQ(want ? 1 : 0, veskValidateReplyType(c.cmd, &r)) << nameOf(c.cmd) << " type " << type;
    }
  }
  /* Errors are never valid outside the scripts; every command accepts something. */
  veskReply error = ofType(VESK_REPLY_ERROR);
  // Covers the whole table, so a newly added command that accepts nothing, or that accepts errors
  // without being a script, fails here even without a row above.
  for (uint32_t id = 0; id < VESK_COMMAND_COUNT; id++) {
    bool script = id == VESK_CMD_EVAL || id == VESK_CMD_EVALSHA || id == VESK_CMD_EVAL_RO || id == VESK_CMD_EVALSHA_RO;
    EXPECT_EQ(script ? 1 : 0, veskValidateReplyType((int32_t)id, &error)) << nameOf((int32_t)id);
    int accepted = 0;
    for (int type = 1; type <= 14; type++) {
      veskReply r = ofType(type);
      accepted += veskValidateReplyType((int32_t)id, &r);
    }
    EXPECT_GT(accepted, 0) << nameOf((int32_t)id);
  }
  // A missing reply is refused without being dereferenced.
  EXPECT_EQ(0, veskValidateReplyType(VESK_CMD_GET, nullptr));
}

TEST(ReplyTypesDeathTest, AnIdOutsideTheTableEndsTheProcess) {
  veskReply r{};
  r.type = VESK_REPLY_STRING;
  EXPECT_EXIT(veskValidateReplyType((int32_t)VESK_COMMAND_COUNT, &r), ::testing::KilledBySignal(SIGABRT),
              "execute\\.cc:[0-9]+: .*command id [0-9]+ is not in the command table");
}

/* The worker lives in a process that then exits, as after a daemonizing fork: its grandchild
 * keeps the mapping but must not wait on anything the worker would have answered. */
TEST(DeadWorker, WaitsEndAtOnceWhenTheWorkersProcessIsGone) {
  // The owner below creates the heap after the fork, so this process must have none that it would
  // pass on.
  ASSERT_EQ(0u, veskShSize()) << "needs a process without a heap";
  int fds[2];
  ASSERT_EQ(0, pipe(fds));
  // Three processes take part: this one reads the report, the owner creates the shared state and
  // runs the worker thread, and the heir waits. fork copies only the calling thread, so the heir
  // gets the mapping but no worker.
  pid_t owner = fork();
  ASSERT_GE(owner, 0);
  if (owner == 0) {
    veskCfgVals = veskConfig{};
    veskCfgVals.maxMemory = 16 << 20;
    veskCfgVals.cronHz = 10;
    veskCfgVals.maxConcurrentRequests = 32;
    veskCfgVals.requestQueueSize = 64;
    uint8_t key[16] = {};
    pthread_t worker;
    // The owner's exit code names the stage: 3 when the start fails, 4 when the second fork does.
    if (veskSharedCreate(key, &worker) != VESK_START_OK) _exit(3);
    pid_t heir = fork();
    if (heir == 0) {
      close(fds[0]);
      /* A wait that begins while the worker lives ends soon after it dies. */
      veskKeyRequest *taken = veskRequestTake(nullptr);
      bool took = taken != nullptr;
      if (!took) _exit(5);
      veskKeyRequest &r = *taken;
      veskSnapshot s;
      // Waits on the record's done word although nothing was queued, so no completion will ever
      // arrive. Only the worker's death or the 10 s timeout can end this wait.
      veskSnapshotInit(&s, &veskRequestSlotOf(taken)->done, nullptr);
      s.timeout = timespec{10, 0};
      Clock::time_point t0 = Clock::now();
      int inFlight = veskSnapshotWait(&s, &veskWorkerWaitEnv);
      double inFlightSec = since(t0);
      /* Everything after it fails at once. */
      t0 = Clock::now();
      bool alive = veskWorkerAlive();
      // Starting a command needs no worker, so this is expected to succeed even now. Only the
      // growth and the submit that follow must fail.
      bool init = veskKeyRequestInit(&r, 0, VESK_CMD_SET, veskRedisCb, nullptr) == 0;
      std::string value(4000, 'x');
      // This value needs growth, which only the worker could serve, so the append must return -1
      // at once and not wait for an answer.
      int grow = veskKeyRequestAppend(&r, value.data(), value.size());
      veskSnapshot pending{};
      bool submitted = veskRequestSubmit(&r, &pending);
      double restSec = since(t0);
      char line[160];
      // Failed checks in a forked process would not reach the test's own result, so the findings
      // travel as one line of text and are checked by the outermost process.
      int n = snprintf(line, sizeof line, "%d %d %.3f %d %d %d %d %.3f", took, inFlight, inFlightSec, alive, init, grow,
                       submitted, restSec);
      if (write(fds[1], line, (size_t)n) != n) _exit(1);
      // _exit leaves out the exit handlers and the buffered output that were inherited from the
      // test process.
      _exit(0);
    }
    /* Let the heir start waiting, then go away with the worker thread. */
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // Ends the worker thread along with its process and without veskSharedDestroy, so the heir is
    // left with shared state whose worker has simply vanished.
    _exit(heir > 0 ? 0 : 4);
  }
  // With this copy of the write end closed, a heir that dies without a report ends the pipe, and
  // the read below fails without sitting out the full poll.
  close(fds[1]);
  int status = 0;
  // Only the owner is a child of this process. The heir is a grandchild that cannot be waited for,
  // so its result comes through the pipe.
  ASSERT_EQ(owner, waitpid(owner, &status, 0));
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(0, WEXITSTATUS(status));
  pollfd p{fds[0], POLLIN, 0};
  ASSERT_EQ(1, poll(&p, 1, 10000)) << "the heir never reported";
  char line[160] = "";
  // One byte less than the buffer, so the zero at its end remains as the terminator that sscanf
  // needs.
  ASSERT_GT(read(fds[0], line, sizeof line - 1), 0);
  close(fds[0]);
  int took = 0, inFlight = 0, alive = 1, init = 0, grow = 0, submitted = 1;
  double inFlightSec = 99, restSec = 99;
  ASSERT_EQ(8, sscanf(line, "%d %d %lf %d %d %d %d %lf", &took, &inFlight, &inFlightSec, &alive, &init, &grow,
                      &submitted, &restSec))
      << line;
  EXPECT_EQ(1, took);
  EXPECT_EQ(VESK_WAIT_DEAD, inFlight);
  EXPECT_LT(inFlightSec, 2.0) << "a wait of 10 s ended when the worker died";
  EXPECT_EQ(0, alive);
  EXPECT_EQ(1, init);
  EXPECT_EQ(-1, grow) << "no growth without a worker";
  EXPECT_EQ(0, submitted);
  // The liveness check, the start, the refused growth and the refused submit together, so none of
  // them may have waited for the worker.
  EXPECT_LT(restSec, 0.2);
}

}  // namespace
