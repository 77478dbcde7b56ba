/* What every suite that runs the real cache worker does the same way: the settings it starts the
 * shared state with, and a link to a server obtained as the binding obtains one (a connection
 * request to the worker, then a lookup by the link's key). */
#ifndef VESK_TEST_WORKER_FIXTURE_H
#define VESK_TEST_WORKER_FIXTURE_H

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "conn_requests.h"
#include "links.h"
#include "vesk_shared.h"

namespace veskTest {

/* Fresh settings: a heap of heapBytes, a 100 Hz cron, 32 concurrent requests, queues of
 * queueSize records. Suites set what their tests are about on top. */
inline void WorkerSettings(int64_t heapBytes, int32_t queueSize = 64) {
  veskCfgVals = veskConfig{};
  veskCfgVals.maxMemory = heapBytes;
  veskCfgVals.cronHz = 100;
  veskCfgVals.maxConcurrentRequests = 32;
  veskCfgVals.requestQueueSize = queueSize;
}

/* The link the worker made for body, by its key; null when it has none. */
inline veskLink *FindLink(const veskConnBody *body) {
  char key[VESK_LINK_KEY_SIZE];
  int n = veskCacheGetLinkKey(key, sizeof key, body);
  return n > 0 ? veskCacheGetLink(veskCache(), key, (size_t)n) : nullptr;
}

/* Asks the worker for a link to body and finds it. Null on refusal, with the worker's message in
 * *error. A null timeout waits as long as the binding would. */
inline veskLink *ConnectLink(const veskConnBody *body, std::string *error = nullptr, const timespec *timeout = nullptr) {
  char err[256] = "";
  int rc = veskConnRequestSubmit(body, timeout, err, sizeof err);
  if (error) *error = err;
  return rc == 0 ? FindLink(body) : nullptr;
}

/* A plain TCP link to 127.0.0.1:port, database 0. */
inline veskConnBody LoopbackBody(int port) {
  veskConnBody body{};
  body.kind = VESK_LINK_TCP;
  body.host = "127.0.0.1";
  body.hostLength = 9;
  body.port = port;
  return body;
}

inline bool Eventually(const std::function<bool()> &done, double limit = 3.0) {
  auto t0 = std::chrono::steady_clock::now();
  while (!done()) {
    if (std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() > limit) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace veskTest

#endif
