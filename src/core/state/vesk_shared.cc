/* Building and tearing down the shared state: the heap, the shared-state record in it, the
 * structures every process reaches through it, and the cache worker. Engine-free, so the same
 * start-up runs under the module and under the unit tests. */
#include "vesk_shared.h"

#include <string.h>

#include "cache_updates.h"
#include "cluster_map.h"
#include "conn_requests.h"
#include "invalidation.h"
#include "links.h"
#include "owner.h"
#include "shared_heap.h"
#include "worker.h"

veskSharedState *veskSharedData;
veskConfig veskCfgVals;

/* Records that embed epoch records want whole cache lines; these are never freed one by one. */
static void *veskShAllocAligned(size_t size, size_t align) {
  char *raw = (char *)veskShCalloc(1, size + align);
  if (!raw) return nullptr;
  return (void *)(((uintptr_t)raw + align - 1) & ~(uintptr_t)(align - 1));
}

/* U: the request queue size as start-up clamps it, a power of two of at least 64. */
static uint32_t veskRequestQueueSize() {
  int64_t want = veskCfgVals.requestQueueSize;
  uint32_t u = 64;
  while ((int64_t)u < want && u < (1u << 30)) u <<= 1;
  return u;
}

/* The request path: U - 1 request records and the futures table. Nothing here is freed one by
 * one on failure: the caller drops the whole heap. */
static int veskBuildRequestPath(veskSharedState *s) {
  uint32_t u = veskRequestQueueSize();
  veskStackInit(&s->reallocRequests);
  if (veskRequestTableInit(&s->requests, u - 1, veskReallocExec) != 0) return -1;
  if (veskFuturesInit(&s->futures, u) != 0) return -1;
  s->futures.ownerAlive = veskOwnerAlive;
  if (veskCfgVals.readerGraceMs > 0) s->futures.stuckMs = (uint64_t)veskCfgVals.readerGraceMs;
  return 0;
}

static int veskBuildState(const uint8_t passKey[16]) {
  veskSharedState *s = (veskSharedState *)veskShAllocAligned(sizeof(veskSharedState), alignof(veskSharedState));
  if (!s) return -1;
  s->cronHz = veskCfgVals.cronHz;
  memcpy(s->passKey, passKey, sizeof s->passKey);
  veskCacheSetHashKey(passKey);
  veskSharedAttach(s);
  if (veskCacheInit(&s->cache, (uint64_t)veskCfgVals.maxConcurrentRequests) != 0) return -1;
  if (veskBuildRequestPath(s) != 0) return -1;
  veskLinksInit();
  if (veskConnRequestsInit(s) != 0) return -1;
  if (!(s->invalidations = veskInvalidationsCreate(veskRequestQueueSize()))) return -1;
  veskInvalidationsInstallHooks();
  veskCacheUpdatesInit();
  if (veskClusterMapsInit() != 0) return -1;
  return 0;
}

static void veskDropHeap() {
  veskSharedAttach(nullptr);
  veskShDestroy();
}

int veskSharedCreate(const uint8_t passKey[16], pthread_t *worker) {
  if (veskShCreate((size_t)veskCfgVals.maxMemory) != 0) return VESK_START_NO_HEAP;
  if (veskBuildState(passKey) != 0) {
    veskDropHeap();
    return VESK_START_NO_STATE;
  }
  if (worker && veskStartWorker(worker, false) != 0) {
    veskDropHeap();
    return VESK_START_NO_WORKER;
  }
  return VESK_START_OK;
}

int veskSharedStartWorker(pthread_t *worker, bool gated) {
  if (!veskSharedData || __atomic_load_n(&veskSharedData->workerPid, __ATOMIC_ACQUIRE) != 0) return -1;
  return veskStartWorker(worker, gated);
}

void veskSharedDestroy(pthread_t worker) {
  if (!veskSharedData || veskSharedData->workerPid != (int32_t)getpid()) return;
  veskStopWorker(worker);
  veskDropHeap();
}
