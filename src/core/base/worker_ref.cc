/* The worker's identity record as lower layers reach it, and the liveness test every submitter
 * runs before it hands the worker anything. */
#include "worker_ref.h"

#include <errno.h>
#include <signal.h>

#include "stats.h"

veskWorkerRef *veskWorker;
uint32_t *veskSharedStats;

bool veskWorkerAlive(void) {
  veskWorkerRef *s = veskWorker;
  if (!s || !__atomic_load_n(&s->loop, __ATOMIC_ACQUIRE) || __atomic_load_n(&s->shutdown, __ATOMIC_ACQUIRE)) return false;
  pid_t pid = (pid_t)__atomic_load_n(&s->workerPid, __ATOMIC_ACQUIRE);
  return pid > 0 && (kill(pid, 0) == 0 || errno == EPERM);
}
