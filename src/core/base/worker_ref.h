/* The cache worker's identity as any layer sees it: its thread, process, loop and wake-up
 * descriptor, and the shutdown flag. The record is the head of the shared-state record; attaching
 * to the shared state points veskWorker at it, so layers below the worker can wake it, test that
 * it lives, or tell whether they run on it without including the shared state. */
#ifndef VESK_WORKER_REF_H
#define VESK_WORKER_REF_H

#include <pthread.h>
#include <stdint.h>
#include <unistd.h>

struct ev_loop;

struct veskWorkerRef {
  pthread_t workerThread; /* written by the worker at its start */
  int32_t workerPid;      /* written by the worker at its start */
  struct ev_loop *loop;   /* published by the worker before it raises the start-up barrier */
  double lastActivity;    /* worker only */
  /* Any process wakes the worker by writing to wakeFd, an eventfd made before the first fork:
   * one system call, nothing shared is left half-set by a process that dies around it. The
   * worker then serves requests, connection requests and growth records alike. */
  int32_t wakeFd;
  int32_t shutdown; /* atomic increment by module shutdown; plain loads by the worker */
};

/* The worker's record inside the shared state; null without shared state. */
extern veskWorkerRef *veskWorker;

/* Wakes the worker from any process or thread. */
inline void veskWakeWorker() {
  uint64_t one = 1;
  ssize_t n = write(veskWorker->wakeFd, &one, sizeof one);
  (void)n; /* a full counter (EAGAIN) already means "wake up" */
}

/* True only on the cache worker thread of the process that runs it. */
inline bool veskIsServer() {
  return veskWorker && veskWorker->workerPid == (int32_t)getpid() &&
         pthread_equal(pthread_self(), veskWorker->workerThread);
}

/* True while the worker can still answer: start-up done, no shutdown, its process alive. */
bool veskWorkerAlive(void);

#endif
