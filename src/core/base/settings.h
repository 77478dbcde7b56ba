/* The clamped settings record: module start-up fills it in the master from the ini settings, and
 * every process inherits it by fork, so any layer may read it without the shared state. */
#ifndef VESK_SETTINGS_H
#define VESK_SETTINGS_H

#include <stdint.h>

/* Clamped settings, read once by module start-up in the master and inherited by fork. */
struct veskConfig {
  int32_t initialCommandArgs;
  int32_t cronHz;
  int64_t initialCommandSize;
  int64_t maxConcurrentRequests;
  int64_t maxMemory;
  int32_t maxMemoryPct;
  int32_t evictionPolicy; /* 0 noeviction, 1 lru, 2 random */
  int64_t evictionSampleKeys;
  int64_t requestQueueSize; /* U: a power of two */
  int64_t connectionQueueSize;
  int64_t readerGraceMs; /* a read section held longer than this is revoked */
};
extern veskConfig veskCfgVals;

#endif
