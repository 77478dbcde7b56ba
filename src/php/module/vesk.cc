/* Module entry and lifecycle: start-up builds the shared state in the shared heap and starts the
 * cache worker before any worker process is forked; request start-up and shutdown register the
 * request as a cache reader and release whatever a request still holds, even after a fatal error. */
#include "php_vesk.h"

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>
#include <string.h>
#include <sys/time.h>

extern "C" {
#include "ext/standard/info.h"
#include "ext/random/php_random.h"
#include "SAPI.h"
#include "zend_exceptions.h"
}

#include "client.h"
#include "cluster.h"
#include "vesk_shared.h"
#include "worker.h"

#include "blocking.h"
#include "commands.h"
#include "events.h"
#include "links.h"
#include "test_hooks.h"

#include "vesk_arginfo.h"

ZEND_DECLARE_MODULE_GLOBALS(vesk)

zend_class_entry *vesk_ce, *vesk_event_ce, *vesk_future_ce, *vesk_exception_ce;

void veskRandomBytes(uint8_t out[16]) {
  if (php_random_bytes_silent(out, 16) == SUCCESS) return;
  for (int i = 0; i < 16; i++) out[i] = (uint8_t)(rand() & 0xFF);
}

/* This process's id, kept current across forks: a getpid() system call on every read section
 * would cost more than the cache hit itself. */
pid_t veskPid;
/* A child forked mid-request (pcntl_fork) inherits the parent's unflushed request counters; the
 * parent adds them to the shared ones itself, so the child starts from zero. */
static void veskAfterFork() {
  veskPid = getpid();
  memset(VESK_G(requestStats), 0, sizeof VESK_G(requestStats));
}

/* After a pcntl_fork in the middle of a request the child still points at its parent's reader
 * slot; two processes must never share one, so the child takes its own, once. Without one the
 * process reads no cache at all. */
static bool veskOwnReaderSlot() {
  if (EXPECTED(VESK_G(readerPid) == veskPid)) return VESK_G(readerSlot) != nullptr;
  VESK_G(readerSlot) = veskCacheRegisterReader(veskCache());
  VESK_G(readerPid) = veskPid;
  return VESK_G(readerSlot) != nullptr;
}

bool veskEpochBegin() {
  if (!veskOwnReaderSlot()) return false;
  veskEpochBeginOn(VESK_G(readerSlot));
  VESK_TEST_PARK("read-section");
  return true;
}

void veskEpochEnd() {
  if (VESK_G(readerSlot)) veskEpochEndOn(VESK_G(readerSlot));
}

void veskRefreshReaderSlot() {
  if (VESK_G(readerSlot) && VESK_G(readerPid) == veskPid) veskCacheUnregisterReader(veskCache(), VESK_G(readerSlot));
  VESK_G(readerSlot) = veskCacheRegisterReader(veskCache());
  VESK_G(readerPid) = veskPid;
}

/* php-fpm runs module start-up before it daemonizes: the process that runs it forks once and
 * exits, and the child becomes the master. The worker thread would stay behind in the process that
 * exits, so under fpm start-up builds the shared state only and the worker starts in the master,
 * in the prepare step of its first fork of a child. The master is recognised by its SIGCHLD
 * handler: fpm installs its signal handlers after daemonizing and before it forks any child (and
 * the daemonizing fork happens with SIGCHLD at its default), and a re-exec on reload resets them,
 * so the reloaded image starts its worker the same way. Children (whose own forks, pcntl_fork,
 * find the worker running elsewhere) never start one. */
static bool veskDeferredStart;
static bool veskGateClosed;

static bool veskHasChildHandler() {
  struct sigaction sa;
  if (sigaction(SIGCHLD, nullptr, &sa) != 0) return false;
  if (sa.sa_flags & SA_SIGINFO) return sa.sa_sigaction != nullptr;
  return sa.sa_handler != SIG_DFL && sa.sa_handler != SIG_IGN;
}

static void veskForkPrepare() {
  if (!veskDeferredStart || !veskSharedData || __atomic_load_n(&veskSharedData->workerPid, __ATOMIC_ACQUIRE) != 0) {
    veskWorkerForkHold();
    return;
  }
  if (!veskHasChildHandler()) return;
  veskDeferredStart = false;
  if (veskSharedStartWorker(&VESK_G(workerThread), true) != 0) {
    fprintf(stderr, "vesk: Failed to start cache event loop\n");
    return;
  }
  veskGateClosed = true;
}

static void veskForkParent() {
  veskWorkerForkRelease();
  if (!veskGateClosed) return;
  veskGateClosed = false;
  veskOpenWorkerGate();
}

static PHP_MINIT_FUNCTION(vesk) {
  vesk_ce = register_class_Vesk_Vesk();
  veskClientRegister(vesk_ce);
  veskClusterRegister(register_class_Vesk_Cluster(), class_Vesk_Vesk_methods);
  vesk_event_ce = register_class_Vesk_Event();
  veskEventRegister(vesk_event_ce);
  vesk_future_ce = register_class_Vesk_Future();
  veskFutureRegister(vesk_future_ce);
  zend_class_entry *runtime = (zend_class_entry *)zend_hash_str_find_ptr(CG(class_table), "runtimeexception", sizeof("runtimeexception") - 1);
  vesk_exception_ce = register_class_Vesk_Exception(runtime ? runtime : zend_ce_exception);

  veskRegisterSettings(type, module_number);
  veskSessionRegister(module_number);
#ifdef VESK_TEST_HOOKS
  /* Tells the test suite that the hooks are compiled in. */
  REGISTER_LONG_CONSTANT("VESK_TEST_HOOKS", 1, CONST_CS | CONST_PERSISTENT);
#endif
  memset(&vesk_globals, 0, sizeof vesk_globals);

  veskRandomBytes(VESK_G(runId));
  VESK_G(runId)[6] = (uint8_t)((VESK_G(runId)[6] & 0x0F) | 0x40);
  VESK_G(runId)[8] = (uint8_t)((VESK_G(runId)[8] & 0x3F) | 0x80);
  veskRandomBytes(VESK_G(salt));
  veskRandomBytes(VESK_G(passKey));

  veskReadSettings();
  veskPid = getpid();
  veskDeferredStart = sapi_module.name && strcmp(sapi_module.name, "fpm-fcgi") == 0;
  pthread_atfork(veskForkPrepare, veskForkParent, veskAfterFork);

  struct timeval tv;
  gettimeofday(&tv, nullptr);
  srand((unsigned)((uint32_t)tv.tv_usec * (uint32_t)tv.tv_sec));

  veskLinksSetSalt(VESK_G(salt));
  switch (veskSharedCreate(VESK_G(passKey), veskDeferredStart ? nullptr : &VESK_G(workerThread))) {
    case VESK_START_OK:
      return SUCCESS;
    case VESK_START_NO_HEAP:
      php_error_docref(nullptr, E_WARNING, "Cannot initialize vesk shared memory");
      return FAILURE;
    case VESK_START_NO_WORKER:
      php_error_docref(nullptr, E_WARNING, "Failed to start cache event loop");
      return FAILURE;
    default:
      return FAILURE;
  }
}

static PHP_MSHUTDOWN_FUNCTION(vesk) {
  UNREGISTER_INI_ENTRIES();
  veskSharedDestroy(VESK_G(workerThread));
  return SUCCESS;
}

static PHP_RINIT_FUNCTION(vesk) {
  memset(VESK_G(requestStats), 0, sizeof VESK_G(requestStats));
  veskEventsRequestStartup();
  /* No free slot: the request runs without the cache (every read goes to the server); the
   * shortage is counted in stats(). A page that never uses vesk must not fail for it. */
  VESK_G(readerSlot) = veskCacheRegisterReader(veskCache());
  VESK_G(readerPid) = veskPid;
  return SUCCESS;
}

static PHP_RSHUTDOWN_FUNCTION(vesk) {
  veskSessionRequestShutdown();
  veskEventsRequestShutdown();
  veskDedicatedShutdown();
  veskReleaseHeld();
  /* A child forked mid-request that never read the cache still points at its parent's slot. */
  if (VESK_G(readerSlot) && VESK_G(readerPid) == veskPid) veskCacheUnregisterReader(veskCache(), VESK_G(readerSlot));
  VESK_G(readerSlot) = nullptr;
  uint32_t *shared = veskSharedStatPtr();
  for (int i = 0; i < VESK_STAT_COUNT; i++) {
    if (VESK_G(requestStats)[i]) __atomic_add_fetch(&shared[i], VESK_G(requestStats)[i], __ATOMIC_RELAXED);
  }
  return SUCCESS;
}

static PHP_MINFO_FUNCTION(vesk) {
  char buf[64];
  const veskConfig &c = veskCfgVals;
  php_info_print_table_start();
  php_info_print_table_header(2, "vesk support", "enabled");
  php_info_print_table_row(2, "Git SHA", VESK_GIT_SHA);
#define VESK_ROW(name, fmt, value)              \
  snprintf(buf, sizeof buf, fmt, value);        \
  php_info_print_table_row(2, name, buf);
  VESK_ROW("vesk.maxmemory", "%ld", (long)c.maxMemory);
  VESK_ROW("vesk.maxmemory_pct", "%d", (int)c.maxMemoryPct);
  php_info_print_table_row(2, "vesk.eviction_policy", veskEvictionPolicyName(c.evictionPolicy));
  VESK_ROW("vesk.eviction_sample_keys", "%lu", (unsigned long)c.evictionSampleKeys);
  VESK_ROW("vesk.initial_command_args", "%ld", (long)c.initialCommandArgs);
  VESK_ROW("vesk.initial_command_size", "%ld", (long)c.initialCommandSize);
  VESK_ROW("vesk.command_queue_size", "%ld", (long)c.requestQueueSize);
  VESK_ROW("vesk.connection_queue_size", "%ld", (long)c.connectionQueueSize);
  VESK_ROW("vesk.max_concurrent_requests", "%ld", (long)c.maxConcurrentRequests);
  VESK_ROW("vesk.cron_hz", "%ld", veskCronHzSetting());
  uint64_t active = veskSharedData ? __atomic_load_n(&veskSharedData->memoryStats[1], __ATOMIC_RELAXED) : 0;
  size_t available = (uint64_t)c.maxMemory > active ? (size_t)((uint64_t)c.maxMemory - active) : 0;
  VESK_ROW("Cache available", "%zu", available);
#undef VESK_ROW
  php_info_print_table_end();
  veskInfoLiveRows();
}


static const zend_module_dep vesk_deps[] = {
    ZEND_MOD_OPTIONAL("igbinary")
    ZEND_MOD_OPTIONAL("msgpack")
    ZEND_MOD_OPTIONAL("json")
    ZEND_MOD_REQUIRED("session")
    ZEND_MOD_END};

zend_module_entry vesk_module_entry = {
    STANDARD_MODULE_HEADER_EX,
    nullptr,
    vesk_deps,
    "vesk",
    nullptr,
    PHP_MINIT(vesk),
    PHP_MSHUTDOWN(vesk),
    PHP_RINIT(vesk),
    PHP_RSHUTDOWN(vesk),
    PHP_MINFO(vesk),
    PHP_VESK_VERSION,
    PHP_MODULE_GLOBALS(vesk),
    nullptr,
    nullptr,
    nullptr,
    STANDARD_MODULE_PROPERTIES_EX};

extern "C" {
ZEND_DLEXPORT zend_module_entry *get_module(void) { return &vesk_module_entry; }
}
