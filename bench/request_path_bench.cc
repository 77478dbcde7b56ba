/* Costs on the request path between PHP processes and the cache worker: ring round trips,
 * counter-pool pops, wake-up latency across processes (futex against the polling sleep, for a
 * waiter that is still spinning and for one already asleep), and filing, finding and collecting
 * futures markers. Every loop is bounded by a count; the run takes a few seconds. */
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "event_counters.h"
#include "futures.h"
#include "owner.h"
#include "queues.h"
#include "shared_heap.h"
#include "shared_strings.h"

namespace {

uint64_t nowNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (uint64_t)ts.tv_sec * 1000000000u + (uint64_t)ts.tv_nsec;
}

void report(const char *what, std::vector<uint64_t> &ns) {
  std::sort(ns.begin(), ns.end());
  printf("%-48s median %8.2f us   p99 %8.2f us   max %8.2f us\n", what, ns[ns.size() / 2] / 1e3,
         ns[ns.size() * 99 / 100] / 1e3, ns.back() / 1e3);
}

/* A record's road without the worker's send: claim, push, take, free. */
void tableRoundTrip() {
  veskRequestTable *table = (veskRequestTable *)veskShCalloc(1, sizeof(veskRequestTable));
  veskFutures *futures = (veskFutures *)veskShCalloc(1, sizeof(veskFutures));
  veskRequestTableInit(table, 63, nullptr);
  veskFuturesInit(futures, 64);
  uint64_t owner = veskOwnerSelf();
  veskSnapshot pending;
  constexpr int kN = 2000000;
  uint64_t t0 = nowNs();
  for (int i = 0; i < kN; i++) {
    veskKeyRequest *r = veskRequestClaim(table, owner);
    veskRequestPush(table, futures, r, &pending);
    veskRequestFree(table, &veskRequestTakeAll(table)->request, nullptr);
  }
  printf("%-48s %8.1f ns\n", "record claim + push + take + free (one process)", (nowNs() - t0) / (double)kN);
}

struct PingPong {
  uint32_t ping, pong;
  uint64_t bumpedAt;
};

/* The child waits on ping and answers on pong; sleepUs before each bump lets the waiter fall
 * asleep first. Reports the bump-to-wake time the child measured. */
void wakeLatency(const char *what, const ck_ec_ops *ops, useconds_t sleepUs, int rounds) {
  PingPong *pp = (PingPong *)veskShCalloc(1, sizeof(PingPong));
  uint64_t *lat = (uint64_t *)veskShCalloc(rounds, sizeof(uint64_t));
  veskWaitEnv env = {ops, nullptr, nullptr};
  pid_t pid = fork();
  if (pid == 0) {
    for (int i = 0; i < rounds; i++) {
      veskEc32Wait(&pp->ping, (uint32_t)i, nullptr, &env);
      uint64_t bumped = __atomic_load_n(&pp->bumpedAt, __ATOMIC_ACQUIRE), woke = nowNs();
      /* Clocks of two cores may differ by a fraction of a microsecond. */
      lat[i] = woke > bumped ? woke - bumped : 0;
      veskEc32Inc(&pp->pong);
    }
    _exit(0);
  }
  for (int i = 0; i < rounds; i++) {
    if (sleepUs) usleep(sleepUs);
    __atomic_store_n(&pp->bumpedAt, nowNs(), __ATOMIC_RELEASE);
    veskEc32Inc(&pp->ping);
    veskEc32Wait(&pp->pong, (uint32_t)i, nullptr, &env);
  }
  waitpid(pid, nullptr, 0);
  std::vector<uint64_t> v(lat, lat + rounds);
  report(what, v);
}

void futuresCycle() {
  veskFutures *t = (veskFutures *)veskShCalloc(1, sizeof(veskFutures));
  veskFuturesInit(t, 1024);
  veskReply r = {};
  char text[] = "a reply of some thirty-two bytes";
  r.type = VESK_REPLY_STRING;
  r.str = text;
  r.len = sizeof text - 1;
  constexpr int kN = 200000, kBatch = 256;
  uint64_t t0 = nowNs();
  for (int i = 1; i <= kN; i++) {
    veskFuturesEmplaceReply(t, i, &r);
    veskFuturesDelMarker(t, veskFuturesGetMarker(t, i));
    if (i % kBatch == 0) veskFuturesGC(t);
  }
  veskFuturesGC(t);
  printf("%-48s %8.1f ns\n", "futures: file + find + retire + collect", (nowNs() - t0) / (double)kN);
  t0 = nowNs();
  for (int i = 0; i < kN; i++) veskFuturesGetMarker(t, -i);
  printf("%-48s %8.1f ns\n", "futures: lookup of an absent id", (nowNs() - t0) / (double)kN);
  veskFuturesFree(t);
}

}  // namespace

int main() {
  if (veskShCreate(size_t(512) << 20) != 0) {
    fprintf(stderr, "no shared heap\n");
    return 1;
  }
  tableRoundTrip();
  futuresCycle();
  wakeLatency("wake, waiter spinning, futex ops", &veskSigOps, 0, 20000);
  wakeLatency("wake, waiter spinning, polling ops", &veskPollOps, 0, 20000);
  wakeLatency("wake, waiter asleep (2 ms), futex ops", &veskSigOps, 2000, 500);
  wakeLatency("wake, waiter asleep (2 ms), polling ops", &veskPollOps, 2000, 500);
  wakeLatency("wake, waiter asleep (30 ms), futex ops", &veskSigOps, 30000, 40);
  wakeLatency("wake, waiter asleep (30 ms), polling ops", &veskPollOps, 30000, 40);
  veskShDestroy();
  return 0;
}
