/* The module's face to the engine: its entry, per-process globals and class entries. Everything
 * that touches Zend lives under src/php; the core it drives is engine-free. */
#ifndef PHP_VESK_H
#define PHP_VESK_H

#ifdef HAVE_CONFIG_H
#include "config.h"
#endif

extern "C" {
#include "php.h"
}

#include <pthread.h>

#include "cache.h"
#include "request.h"

struct veskFutureMarker;

/* Request records and claimed markers a call is holding, so that request shutdown can give them
 * back when a fatal error skipped the code that would have. Calls nest (packing a value can run
 * user code that calls vesk again), hence a small stack of each. */
#define VESK_MAX_HELD 8

#define PHP_VESK_VERSION "0.1.0"

extern zend_module_entry vesk_module_entry;

ZEND_BEGIN_MODULE_GLOBALS(vesk)
  void *invalidationQueue;
  uint32_t requestStats[6];
  uint8_t runId[16];
  uint8_t salt[16];
  veskReaderSlot *readerSlot;
  pid_t readerPid; /* process that registered readerSlot */
  zval listenerRegistry;
  pthread_t workerThread;
  uint8_t passKey[16];
  veskKeyRequest *held[VESK_MAX_HELD]; /* request records claimed, being formatted */
  uint32_t heldCount;
  veskFutureMarker *claimed[VESK_MAX_HELD]; /* markers claimed, being converted */
  uint32_t claimedCount;
  veskKeyRequest **batchHeld; /* records queued in pipelines and transactions, not yet pushed */
  uint32_t batchHeldCount, batchHeldCap;
  uint64_t batchGen; /* bumped whenever request shutdown gave every queued record back */
  struct veskDedicated *dedicatedList; /* open dedicated connections, closed at request end */
ZEND_END_MODULE_GLOBALS(vesk)

ZEND_EXTERN_MODULE_GLOBALS(vesk)
#define VESK_G(v) ZEND_MODULE_GLOBALS_ACCESSOR(vesk, v)

extern zend_class_entry *vesk_ce, *vesk_event_ce, *vesk_future_ce, *vesk_exception_ce;

/* Settings (settings.cc). */
void veskRegisterSettings(int type, int module_number);
void veskReadSettings();
const char *veskEvictionPolicyName(int policy);
long veskCronHzSetting();
/* vesk.log_level as a VESK_LOG_* level. */
int veskLogLevelSetting();
/* One row per registered setting, with the value in force. */
void veskInfoSettingRows(int module_number);
/* A php-fpm child's first request: warns once about start-up settings its pool changed, which the
 * master never applies. */
void veskCheckPoolSettings();
/* Module shutdown: frees what veskReadSettings kept. */
void veskReleaseSettings();

/* The CLI's lazy start (vesk.cc): makes sure this process has the shared state and a live worker,
 * starting them on first use, and again in a forked child whose parent's worker has gone (the
 * generation then moves on and clients find their links again). 0, or -1 with the reason. */
int veskEnsureWorker(char *err, size_t size);
extern uint32_t veskStateGen;
/* The shared state a child used before it started its own (its links' settings), else null. */
extern veskCacheRecord *veskFormerCache;
/* Set when a wait found the worker gone: the next call checks it and restarts in the CLI. */
extern bool veskRecheckWorker;

/* The session save handler "vesk" (session.cc): registered at module start-up; request shutdown
 * writes and closes a session of ours before anything of the request is released. */
void veskSessionRegister(int module_number);
void veskSessionRequestShutdown();

/* The live figures of the module information (info.cc). */
void veskInfoLiveRows();

/* Utilities (vesk.cc). */
void veskRandomBytes(uint8_t out[16]);

/* This process's id, refreshed in every forked child. */
extern pid_t veskPid;

/* The current request's read sections. Any request reaches the cache only between these, and
 * only when Begin returned true (false: this process holds no reader slot, so it must treat every
 * lookup as a miss; End is then not called). */
bool veskEpochBegin();
void veskEpochEnd();
/* refreshHandles: gives this process's slot back and takes a free one (or none). */
void veskRefreshReaderSlot();

#endif
