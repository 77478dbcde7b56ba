/* What one invalidation costs the cache worker per listening process (an entry, a key copy and a
 * recycled node each), what consuming and freeing it costs, and what a full queue costs once the
 * listener stopped consuming (a covered drop). Runs on one thread with the worker's code; every
 * loop is bounded by a count. */
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <vector>

#include "invalidation.h"
#include "shared_heap.h"

namespace {

uint64_t nowNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (uint64_t)ts.tv_sec * 1000000000u + (uint64_t)ts.tv_nsec;
}

void broadcastCost(veskInvalidationPool *pool, size_t listeners) {
  std::vector<veskInvalidationQueue *> held;
  for (size_t i = 0; i < listeners; i++) held.push_back(veskInvalidationQueueTake(pool));
  constexpr int kN = 200000, kBatch = 1000;
  const char key[] = "user:1234:profile";
  uint64_t produce = 0, consume = 0, collect = 0;
  for (int done = 0; done < kN; done += kBatch) {
    uint64_t t0 = nowNs();
    for (int i = 0; i < kBatch; i++) veskInvalidationBroadcast(pool, 1, key, sizeof key - 1);
    uint64_t t1 = nowNs();
    for (veskInvalidationQueue *q : held) {
      while (veskInvalidation *e = veskInvalidationDequeue(q)) veskInvalidationRetire(pool, e);
    }
    uint64_t t2 = nowNs();
    veskInvalidationsCollect(pool);
    uint64_t t3 = nowNs();
    produce += t1 - t0, consume += t2 - t1, collect += t3 - t2;
  }
  double perEntry = listeners ? (double)kN * listeners : 1;
  printf("%3zu listeners: broadcast %8.1f ns (%6.1f ns a listener)   consume %6.1f ns   free %6.1f ns an entry\n",
         listeners, produce / (double)kN, listeners ? produce / perEntry : 0.0, listeners ? consume / perEntry : 0.0,
         listeners ? collect / perEntry : 0.0);
  for (veskInvalidationQueue *q : held) veskInvalidationQueuePush(pool, q);
  veskInvalidationsCollect(pool);
}

void fullQueueCost(veskInvalidationPool *pool) {
  veskInvalidationQueue *q = veskInvalidationQueueTake(pool);
  const char key[] = "user:1234:profile";
  for (uint64_t i = 0; i <= pool->limit; i++) veskInvalidationBroadcast(pool, 1, key, sizeof key - 1);
  constexpr int kN = 1000000;
  uint64_t t0 = nowNs();
  for (int i = 0; i < kN; i++) veskInvalidationBroadcast(pool, 1, key, sizeof key - 1);
  printf("a full queue (listener asleep): %.1f ns a broadcast, dropped %llu, %llu overflow\n", (nowNs() - t0) / (double)kN,
         (unsigned long long)pool->dropped, (unsigned long long)pool->overflows);
  veskInvalidationQueuePush(pool, q);
  veskInvalidationsCollect(pool);
}

}  // namespace

int main() {
  if (veskShCreate(size_t(256) << 20) != 0) {
    fprintf(stderr, "no shared heap\n");
    return 1;
  }
  veskInvalidationPool *pool = veskInvalidationsCreate(128);
  if (!pool) {
    fprintf(stderr, "no pool\n");
    return 1;
  }
  for (size_t n : {0, 1, 8, 32, 128}) broadcastCost(pool, n);
  fullQueueCost(pool);
  return 0;
}
