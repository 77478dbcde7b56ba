/* Module entry and lifecycle: start-up builds the shared state in the shared heap and starts the
 * cache worker before any worker process is forked; request start-up and shutdown register the
 * request as a cache reader and release whatever a request still holds, even after a fatal error. */
#include "php_vesk.h"

#include <errno.h>
#include <fcntl.h>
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
#include "log.h"
#include "shared_heap.h"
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
  /* The hold was the parent's worker's: a worker this child starts later must not find it set. */
  veskWorkerForkRelease();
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

/* The CLI starts nothing at module start-up: the shared state and the worker are made when a
 * script first connects a client (or asks for stats()), or just before its first pcntl_fork, so
 * that a forking script shares one cache with its children as a server's workers do. A CLI run
 * that never uses vesk maps nothing and starts no thread. */
static bool veskLazyStart;
uint32_t veskStateGen = 1;
veskCacheRecord *veskFormerCache;
bool veskRecheckWorker;

/* Where the worker's log lines go: PHP's error_log file, or stderr when none is set (under php-fpm
 * the master's stderr is fpm's own error log); nothing when log_errors is off. Opened by the PHP
 * thread before the worker starts. */
static void veskLogOpen() {
  static int fd = -1;
  int level = veskLogLevelSetting();
  if (!PG(log_errors) || level == VESK_LOG_NONE) {
    veskLogSetup(-1, VESK_LOG_NONE);
    return;
  }
  const char *path = PG(error_log);
  if (fd >= 0 && fd != STDERR_FILENO) close(fd);
  fd = STDERR_FILENO;
  if (path && *path && strcmp(path, "syslog") != 0) {
    int f = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (f >= 0) fd = f;
  }
  veskWorkerLogLevel = veskLazyStart ? VESK_LOG_INFO : VESK_LOG_NOTICE;
  veskLogSetup(fd, level);
}

/* Builds the shared state (and starts the worker unless withWorker is false); 0, or -1 with the
 * reason in err. */
static int veskStartShared(bool withWorker, char *err, size_t size) {
  veskLogOpen();
  switch (veskSharedCreate(VESK_G(passKey), withWorker ? &VESK_G(workerThread) : nullptr)) {
    case VESK_START_OK:
      return 0;
    case VESK_START_NO_HEAP:
      snprintf(err, size, "Cannot initialize vesk shared memory (vesk.maxmemory %lld)", (long long)veskCfgVals.maxMemory);
      return -1;
    case VESK_START_NO_WORKER:
      snprintf(err, size, "%s", "Failed to start cache event loop");
      return -1;
    default:
      snprintf(err, size, "Cannot build vesk's shared state in vesk.maxmemory %lld bytes", (long long)veskCfgVals.maxMemory);
      return -1;
  }
}

/* The worker this process uses is gone for good: module shutdown of the process that ran it (a
 * parent that exited after a fork) raised the shutdown flag, or that process died. */
static bool veskWorkerGone() {
  if (!veskSharedData) return true;
  if (__atomic_load_n(&veskSharedData->shutdown, __ATOMIC_ACQUIRE)) return true;
  pid_t pid = (pid_t)__atomic_load_n(&veskSharedData->workerPid, __ATOMIC_ACQUIRE);
  if (pid == veskPid) return false;
  if (pid <= 0) return true;
  if (kill(pid, 0) != 0) return errno == ESRCH;
  /* A parent killed outright stays a zombie until it is reaped: its thread is gone all the same. */
  char path[48], stat[128];
  snprintf(path, sizeof path, "/proc/%d/stat", (int)pid);
  FILE *f = fopen(path, "re");
  if (!f) return false;
  size_t n = fread(stat, 1, sizeof stat - 1, f);
  fclose(f);
  stat[n] = 0;
  const char *end = strrchr(stat, ')');
  return end && (end[1] == ' ') && (end[2] == 'Z' || end[2] == 'X');
}

int veskEnsureWorker(char *err, size_t size) {
  if (!veskLazyStart) {
    if (veskSharedData) return 0;
    snprintf(err, size, "%s", "vesk's shared state did not start");
    return -1;
  }
  if (!INI_BOOL("vesk.enable_cli")) {
    snprintf(err, size, "%s", "vesk is disabled in the CLI (vesk.enable_cli = 0)");
    return -1;
  }
  veskRecheckWorker = false;
  if (veskSharedData && !veskWorkerGone()) return 0;
  if (veskSharedData) {
    /* A child whose parent ran the worker and has exited (a daemonizing script): this process
     * becomes a master of its own. The inherited mapping stays mapped, so whatever still points
     * into it stays readable; clients find their links again through veskFormerCache. */
    if (VESK_G(heldCount) || VESK_G(claimedCount) || VESK_G(batchHeldCount)) {
      snprintf(err, size, "%s", "The cache worker of the parent process has exited during this call");
      return -1;
    }
    veskFormerCache = veskCache();
    veskDedicatedShutdown();
    VESK_G(invalidationQueue) = nullptr;
    VESK_G(readerSlot) = nullptr;
    veskSharedAttach(nullptr);
    veskShAbandon();
  }
  if (veskStartShared(true, err, size) != 0) return -1;
  veskStateGen++;
  VESK_G(readerSlot) = veskCacheRegisterReader(veskCache());
  VESK_G(readerPid) = veskPid;
  return 0;
}

static bool veskHasChildHandler() {
  struct sigaction sa;
  if (sigaction(SIGCHLD, nullptr, &sa) != 0) return false;
  if (sa.sa_flags & SA_SIGINFO) return sa.sa_sigaction != nullptr;
  return sa.sa_handler != SIG_DFL && sa.sa_handler != SIG_IGN;
}

static void veskForkPrepare() {
  /* The CLI's lazy start before pcntl_fork only: proc_open and the like fork too, and must not
   * start anything. */
  if (veskLazyStart && !veskSharedData && INI_BOOL("vesk.enable_cli") && EG(current_execute_data) &&
      EG(current_execute_data)->func && EG(current_execute_data)->func->common.function_name &&
      zend_string_equals_literal(EG(current_execute_data)->func->common.function_name, "pcntl_fork")) {
    char err[160];
    if (veskStartShared(false, err, sizeof err) == 0) {
      if (veskSharedStartWorker(&VESK_G(workerThread), true) == 0) {
        veskGateClosed = true;
        VESK_G(readerSlot) = veskCacheRegisterReader(veskCache());
        VESK_G(readerPid) = veskPid;
      }
    }
    return;
  }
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
  veskLazyStart = sapi_module.name && strcmp(sapi_module.name, "cli") == 0;
  pthread_atfork(veskForkPrepare, veskForkParent, veskAfterFork);

  struct timeval tv;
  gettimeofday(&tv, nullptr);
  srand((unsigned)((uint32_t)tv.tv_usec * (uint32_t)tv.tv_sec));

  veskLinksSetSalt(VESK_G(salt));
  char err[160];
  if (!veskLazyStart && veskStartShared(!veskDeferredStart, err, sizeof err) != 0) {
    php_error_docref(nullptr, E_WARNING, "%s", err);
    return FAILURE;
  }
  /* Only once start-up cannot fail: a failed module is unloaded, and with it the hooks this sets. */
  veskDropInStartup(type, module_number);
  return SUCCESS;
}

static PHP_MSHUTDOWN_FUNCTION(vesk) {
  UNREGISTER_INI_ENTRIES();
  veskReleaseSettings();
  veskSharedDestroy(VESK_G(workerThread));
  return SUCCESS;
}

static PHP_RINIT_FUNCTION(vesk) {
  memset(VESK_G(requestStats), 0, sizeof VESK_G(requestStats));
  veskEventsRequestStartup();
  veskCheckPoolSettings();
  /* No free slot: the request runs without the cache (every read goes to the server); the
   * shortage is counted in stats(). A page that never uses vesk must not fail for it. */
  VESK_G(readerSlot) = veskSharedData ? veskCacheRegisterReader(veskCache()) : nullptr;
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
  if (!veskSharedData) return SUCCESS;
  uint32_t *shared = veskSharedStatPtr();
  for (int i = 0; i < VESK_STAT_COUNT; i++) {
    if (VESK_G(requestStats)[i]) __atomic_add_fetch(&shared[i], VESK_G(requestStats)[i], __ATOMIC_RELAXED);
  }
  return SUCCESS;
}

static PHP_MINFO_FUNCTION(vesk) {
  php_info_print_table_start();
  php_info_print_table_header(2, "vesk support", "enabled");
  if (VESK_GIT_SHA[0]) php_info_print_table_row(2, "Git SHA", VESK_GIT_SHA);
  veskInfoSettingRows(zend_module->module_number);
  char buf[64];
  uint64_t active = veskSharedData ? __atomic_load_n(&veskSharedData->memoryStats[1], __ATOMIC_RELAXED) : 0;
  size_t available = (uint64_t)veskCfgVals.maxMemory > active ? (size_t)((uint64_t)veskCfgVals.maxMemory - active) : 0;
  snprintf(buf, sizeof buf, "%zu", available);
  php_info_print_table_row(2, "Cache available", buf);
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
