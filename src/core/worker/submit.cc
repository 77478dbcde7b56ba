/* The PHP side of the shared rings: taking a request record from the shared state's table,
 * giving it back, submitting it to the worker, and posting a growth record for the worker to
 * serve. Above the records and queues, as these reach the shared-state record. */
#include "request.h"

#include <ev.h>

#include "owner.h"
#include "queues.h"
#include "vesk_shared.h"

int veskReallocExec(veskReallocRequest *growth) {
  veskSharedState *s = veskSharedData;
  if (!s || !s->loop) return -1;
  veskReallocPost(&s->reallocRequests, growth);
  veskWakeWorker();
  return 0;
}

veskKeyRequest *veskRequestTake(const struct timespec *wait) {
  veskSharedState *s = veskSharedData;
  if (!s) return nullptr;
  return veskRequestClaimWait(&s->requests, veskOwnerSelf(), wait, &veskWorkerWaitEnv);
}

void veskRequestGiveBack(veskKeyRequest *request) {
  veskSharedState *s = veskSharedData;
  if (!s) return;
  /* A growth whose wait gave up may still be served into this record: the worker frees it. */
  if (request->realloc && __atomic_load_n(&request->realloc->result, __ATOMIC_ACQUIRE) >= 1)
    veskRequestOrphan(request);
  else
    veskRequestFree(&s->requests, request, veskKeyRequestShrink);
}

bool veskRequestSubmit(veskKeyRequest *request, veskSnapshot *pending) {
  veskSharedState *s = veskSharedData;
  if (!s || !veskWorkerAlive()) return false;
  veskRequestPush(&s->requests, &s->futures, request, pending);
  veskWakeWorkerIfAsleep();
  return true;
}

bool veskRequestSubmitBatch(veskKeyRequest *const *requests, veskSnapshot *const *pending, uint32_t count) {
  veskSharedState *s = veskSharedData;
  if (!s || !veskWorkerAlive()) return false;
  veskRequestPushBatch(&s->requests, &s->futures, requests, pending, count);
  veskWakeWorkerIfAsleep();
  return true;
}
