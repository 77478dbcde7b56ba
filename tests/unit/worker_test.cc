/* Start-up, the cache worker's wake-ups from this and from forked processes, reader slots, and
 * shutdown, without the PHP engine. */
#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/wait.h>

#include <chrono>
#include <set>
#include <thread>

#include "shared_heap.h"
#include "vesk_shared.h"
#include "worker.h"

namespace {

class WorkerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    veskCfgVals = veskConfig{};
    veskCfgVals.maxMemory = 32 << 20;
    veskCfgVals.cronHz = 100;
    veskCfgVals.maxConcurrentRequests = 32;
    veskCfgVals.requestQueueSize = 64;
    uint8_t key[16] = {1, 2, 3};
    ASSERT_EQ(VESK_START_OK, veskSharedCreate(key, &worker_));
  }
  void TearDown() override {
    if (veskSharedData) veskSharedDestroy(worker_);
  }
  /* Waits until the worker has handled something after `since` (its loop time is later). */
  static bool workerActiveAfter(double since, int ms = 2000) {
    for (int i = 0; i < ms; i++) {
      if (*(volatile double *)&veskSharedData->lastActivity > since) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }
  pthread_t worker_{};
};

TEST_F(WorkerTest, StartsAndPublishesItsLoop) {
  ASSERT_NE(nullptr, veskSharedData->loop);
  EXPECT_EQ((int32_t)getpid(), veskSharedData->workerPid);
  EXPECT_FALSE(veskIsServer());
  EXPECT_GT(veskBarrier, 0u);
}

TEST_F(WorkerTest, WakesFromThisProcessAndFromForkedChildren) {
  /* Let the worker fall asleep (no activity for 100 ms) so the wake-up goes through the kernel. */
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  double before = veskSharedData->lastActivity;
  veskWakeWorker();
  ASSERT_TRUE(workerActiveAfter(before));

  for (int round = 0; round < 3; round++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    before = veskSharedData->lastActivity;
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      veskWakeWorker();
      _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_TRUE(workerActiveAfter(before)) << "round " << round;
  }
}

TEST_F(WorkerTest, CronFollowsTheSharedFrequency) {
  /* The cron samples memory on every tick; a sample taken after we zeroed it proves a tick. */
  __atomic_store_n(&veskSharedData->cronHz, 1000, __ATOMIC_RELAXED);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_NEAR(0.001, veskSharedData->cronTimer.repeat, 1e-9);
  __atomic_store_n(&veskSharedData->cronHz, 5000, __ATOMIC_RELAXED); /* out of range: 10 Hz */
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_NEAR(0.1, veskSharedData->cronTimer.repeat, 1e-9);
}

TEST_F(WorkerTest, ShutdownJoinsASleepingWorkerAtOnce) {
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  auto t0 = std::chrono::steady_clock::now();
  veskSharedDestroy(worker_);
  auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_EQ(nullptr, veskSharedData);
  EXPECT_LT(took, std::chrono::milliseconds(200));
  EXPECT_EQ(0u, veskShSize());
}

TEST_F(WorkerTest, ReaderSlotsRunOutAndRecycle) {
  veskCacheRecord *cache = veskCache();
  std::vector<veskReaderSlot *> slots;
  for (int i = 0; i < 32; i++) {
    veskReaderSlot *s = veskCacheRegisterReader(cache);
    ASSERT_NE(nullptr, s) << i;
    for (veskReaderSlot *o : slots) ASSERT_NE(o, s);
    slots.push_back(s);
  }
  EXPECT_EQ(nullptr, veskCacheRegisterReader(cache));
  /* A request that died inside a read section still gives its slot back whole. */
  veskEpochBeginOn(slots[5]);
  veskEpochBeginOn(slots[5]);
  veskCacheUnregisterReader(cache, slots[5]);
  veskReaderSlot *again = veskCacheRegisterReader(cache);
  EXPECT_EQ(slots[5], again);
  EXPECT_EQ(0u, again->record.active);
  EXPECT_EQ(nullptr, veskCacheRegisterReader(cache));
  for (veskReaderSlot *s : slots) veskCacheUnregisterReader(cache, s);
}

TEST_F(WorkerTest, ReaderSlotsAreTakenOnceAcrossProcesses) {
  /* 40 children race for 32 slots; each reports the slot it got through a pipe and lives on
   * until all have reported (the cron takes a dead child's slot back). */
  int fds[2], hold[2];
  ASSERT_EQ(0, pipe(fds));
  ASSERT_EQ(0, pipe(hold));
  std::vector<pid_t> kids;
  for (int i = 0; i < 40; i++) {
    pid_t pid = fork();
    if (pid == 0) {
      close(fds[0]);
      close(hold[1]);
      veskReaderSlot *s = veskCacheRegisterReader(veskCache());
      uintptr_t v = (uintptr_t)s;
      if (write(fds[1], &v, sizeof v) != sizeof v) _exit(2);
      char c;
      (void)!read(hold[0], &c, 1);
      _exit(0);
    }
    kids.push_back(pid);
  }
  close(fds[1]);
  close(hold[0]);
  std::set<uintptr_t> got;
  int nulls = 0;
  uintptr_t v;
  for (int i = 0; i < 40 && read(fds[0], &v, sizeof v) == sizeof v; i++) {
    if (!v) nulls++;
    else EXPECT_TRUE(got.insert(v).second) << "slot handed out twice";
  }
  close(hold[1]);
  for (pid_t k : kids) waitpid(k, nullptr, 0);
  close(fds[0]);
  EXPECT_EQ(32u, got.size());
  EXPECT_EQ(8, nulls);
}

}  // namespace

namespace {

size_t countEntries(const char *dir) {
  size_t n = 0;
  if (DIR *d = opendir(dir)) {
    while (readdir(d)) n++;
    closedir(d);
  }
  return n;
}

bool mapped(const void *p) {
  FILE *f = fopen("/proc/self/maps", "r");
  unsigned long lo, hi;
  bool found = false;
  char line[512];
  while (f && fgets(line, sizeof line, f)) {
    if (sscanf(line, "%lx-%lx", &lo, &hi) == 2 && (uintptr_t)p >= lo && (uintptr_t)p < hi) found = true;
  }
  if (f) fclose(f);
  return found;
}

TEST(WorkerLifecycle, NothingOutlivesShutdown) {
  veskCfgVals = veskConfig{};
  veskCfgVals.maxMemory = 16 << 20;
  veskCfgVals.cronHz = 10;
  veskCfgVals.maxConcurrentRequests = 32;
  size_t threads = countEntries("/proc/self/task"), fds = countEntries("/proc/self/fd");
  uint8_t key[16] = {};
  pthread_t worker;
  ASSERT_EQ(VESK_START_OK, veskSharedCreate(key, &worker));
  void *state = veskSharedData;
  EXPECT_EQ(threads + 1, countEntries("/proc/self/task"));
  EXPECT_TRUE(mapped(state));
  veskSharedDestroy(worker);
  EXPECT_EQ(threads, countEntries("/proc/self/task"));
  EXPECT_EQ(fds, countEntries("/proc/self/fd"));
  EXPECT_FALSE(mapped(state));
}

TEST(WorkerLifecycle, AHeapTooLargeFailsStartUp) {
  veskCfgVals = veskConfig{};
  veskCfgVals.maxMemory = (int64_t)1 << 50;
  veskCfgVals.maxConcurrentRequests = 32;
  uint8_t key[16] = {};
  pthread_t worker;
  EXPECT_EQ(VESK_START_NO_HEAP, veskSharedCreate(key, &worker));
  EXPECT_EQ(nullptr, veskSharedData);
}

TEST(WorkerDeferred, StartsLaterBehindAGateAndOnlyOnce) {
  /* The state without a worker, as php-fpm's start-up builds it; then the master's start from a
   * fork's prepare step, gated until the fork is over. */
  veskCfgVals = veskConfig{};
  veskCfgVals.maxMemory = 32 << 20;
  veskCfgVals.cronHz = 100;
  veskCfgVals.maxConcurrentRequests = 32;
  veskCfgVals.requestQueueSize = 64;
  uint8_t key[16] = {4, 5, 6};
  ASSERT_EQ(VESK_START_OK, veskSharedCreate(key, nullptr));
  EXPECT_EQ(0, veskSharedData->workerPid);
  EXPECT_EQ(nullptr, veskSharedData->loop);
  pthread_t worker{};
  ASSERT_EQ(0, veskSharedStartWorker(&worker, true));
  EXPECT_NE(nullptr, veskSharedData->loop);
  EXPECT_EQ((int32_t)getpid(), veskSharedData->workerPid);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(0u, __atomic_load_n(&veskSharedData->memoryStats[0], __ATOMIC_RELAXED)) << "no cron tick behind the gate";
  veskOpenWorkerGate();
  for (int i = 0; i < 1000 && !__atomic_load_n(&veskSharedData->memoryStats[0], __ATOMIC_RELAXED); i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_NE(0u, __atomic_load_n(&veskSharedData->memoryStats[0], __ATOMIC_RELAXED));
  pthread_t second{};
  EXPECT_EQ(-1, veskSharedStartWorker(&second, false));
  veskSharedDestroy(worker);
  EXPECT_EQ(nullptr, veskSharedData);
}

}  // namespace
