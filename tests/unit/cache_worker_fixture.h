/* Test support for the cache against a running worker and a real redis-server: start-up with
 * chosen heap and eviction settings, a link to the suite's server, and commands sent the way the
 * binding sends them (take, start, append, queue, wait, retire the marker), with the command's
 * own cache callback attached. */
#ifndef VESK_TEST_CACHE_WORKER_FIXTURE_H
#define VESK_TEST_CACHE_WORKER_FIXTURE_H

#include <ev.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "cache.h"
#include "command_table.h"
#include "conn_requests.h"
#include "event_counters.h"
#include "futures.h"
#include "keys.h"
#include "links.h"
#include "queues.h"
#include "redis_fixture.h"
#include "request.h"
#include "vesk_shared.h"
#include "worker_fixture.h"

namespace veskTest {

class CacheWorker : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = new TempDir;
    server = new RedisServer;
    up = server->Start(dir->path);
  }
  static void TearDownTestSuite() {
    delete server;
    delete dir;
    server = nullptr;
    dir = nullptr;
  }
  void SetUp() override { VESK_REQUIRE_REDIS(up); }
  void TearDown() override {
    if (slot) veskCacheUnregisterReader(veskCache(), slot);
    slot = nullptr;
    if (started) veskSharedDestroy(worker);
    started = false;
    /* The worker pointed libev's process-wide allocator at the heap that is now gone; suites
     * that run later use libev on their own. */
    ev_set_allocator(libcRealloc);
    /* Start-up filled the static table's cache callbacks; leave it as a fresh process has it. */
    for (uint32_t i = 0; i < VESK_COMMAND_COUNT; i++) veskCommandTable[i].cacheCb = nullptr;
  }
  static void *libcRealloc(void *ptr, long size) noexcept {
    if (size == 0) {
      free(ptr);
      return nullptr;
    }
    return realloc(ptr, (size_t)size);
  }

  /* Shared state, a link to the server (flushed), and a reader slot for this thread. */
  void Start(int64_t heapBytes = 64 << 20, int32_t policy = 0, int32_t pct = 75) {
    WorkerSettings(heapBytes);
    veskCfgVals.maxMemoryPct = pct;
    veskCfgVals.evictionPolicy = policy;
    veskCfgVals.evictionSampleKeys = 128;
    veskCfgVals.initialCommandArgs = 8;
    veskCfgVals.initialCommandSize = 256;
    uint8_t key[16] = {3, 1, 4, 1, 5};
    ASSERT_EQ(VESK_START_OK, veskSharedCreate(key, &worker));
    started = true;
    veskConnBody body = LoopbackBody(server->port);
    std::string err;
    timespec limit = {5, 0};
    veskLink *l = ConnectLink(&body, &err, &limit);
    ASSERT_NE(nullptr, l) << err;
    link = l->index;
    ASSERT_EQ("+", Run(VESK_CMD_FLUSHALL, {}));
    /* The flush's own invalidation push follows its reply; one more round trip takes it in. */
    ASSERT_EQ("+", Run(VESK_CMD_PING, {}));
    slot = veskCacheRegisterReader(veskCache());
    ASSERT_NE(nullptr, slot);
  }

  /* The reply as text ("$bulk", ":int", "+", "-err", "nil", "*n" for aggregates of n), or a
   * parenthesised failure. cmd -1: args[0] is the name (rawCommand). */
  std::string Run(int32_t cmd, const std::vector<std::string> &args, bool cache = true) {
    veskKeyRequest *r = veskRequestTake(nullptr);
    if (!r) return "(no record)";
    veskCacheCbFn cb = cache && cmd >= 0 ? veskCommandTable[cmd].cacheCb : nullptr;
    bool ok = cmd >= 0 ? veskKeyRequestInit(r, link, (uint32_t)cmd, veskRedisCb, cb) == 0
                       : veskKeyRequestInitStr(r, link, args[0].data(), args[0].size(), veskRedisCb, nullptr) == 0;
    for (size_t i = cmd >= 0 ? 0 : 1; ok && i < args.size(); i++)
      ok = veskKeyRequestAppend(r, args[i].data(), args[i].size()) == 0;
    veskSnapshot pending{};
    pending.timeout = timespec{10, 0};
    if (!ok || !veskRequestSubmit(r, &pending)) {
      veskRequestGiveBack(r);
      return "(not queued)";
    }
    if (veskSnapshotWait(&pending, &veskWorkerWaitEnv) != VESK_WAIT_OK) return "(wait)";
    veskFutureMarker *m = veskFuturesGetMarker(&veskSharedData->futures, pending.futureId);
    if (!m) return "(no marker)";
    std::string out;
    if (m->error) out = "(error)";
    else if (m->type == VESK_REPLY_STRING) out = "$" + std::string(m->payload.str.bytes ? m->payload.str.bytes : "", m->payload.str.length);
    else if (m->type == VESK_REPLY_INTEGER) out = ":" + std::to_string(m->payload.integer);
    else if (m->type == VESK_REPLY_STATUS) out = "+";
    else if (m->type == VESK_REPLY_ERROR) out = "-" + std::string(m->payload.str.bytes, m->payload.str.length);
    else if (m->type == VESK_REPLY_NIL) out = "nil";
    else if (m->type == VESK_REPLY_ARRAY || m->type == VESK_REPLY_SET || m->type == VESK_REPLY_MAP)
      out = "*" + std::to_string(m->payload.array.count);
    else if (m->type == VESK_MARKER_CLONE) out = "^";
    else out = "?" + std::to_string(m->type);
    veskFuturesDelMarker(&veskSharedData->futures, m);
    return out;
  }

  /* What the cache holds for key, rendered, looked up inside a read section. */
  std::string Cached(const std::string &key) {
    veskEpochBeginOn(slot);
    veskKeyRecord *r = veskCacheGet(veskCache(), link, key.data(), key.size());
    std::string s = r ? recordTextOf(r) : "(miss)";
    veskEpochEndOn(slot);
    return s;
  }
  static std::string recordTextOf(const veskKeyRecord *r);

  std::string Side(const std::vector<std::string> &args) { return SyncCommand(server->port, args); }

  static inline TempDir *dir = nullptr;
  static inline RedisServer *server = nullptr;
  static inline bool up = false;
  pthread_t worker{};
  bool started = false;
  uint32_t link = 0;
  veskReaderSlot *slot = nullptr;
};

}  // namespace veskTest

#include "cache_helpers.h"
inline std::string veskTest::CacheWorker::recordTextOf(const veskKeyRecord *r) { return recordText(r); }

#endif
