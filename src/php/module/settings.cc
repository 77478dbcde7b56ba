/* The "vesk." settings: registered at module start-up, read and clamped once into veskCfgVals in
 * the master, inherited by every forked worker. Only the cron frequency and the eviction policy
 * have change handlers; everything else is fixed for the life of the server. */
#include <strings.h>

#include "php_vesk.h"
#include "test_hooks.h"
#include "vesk_shared.h"

extern "C" {
#include "Zend/zend_ini.h"
}

static int veskPolicyFromName(const char *name, size_t len) {
  static const char *const names[] = {"noeviction", "lru", "random"};
  for (int i = 0; i < 3; i++) {
    if (len == strlen(names[i]) && strncasecmp(name, names[i], len) == 0) return i;
  }
  return -1;
}

const char *veskEvictionPolicyName(int policy) {
  switch (policy) {
    case 0: return "noeviction";
    case 1: return "lru";
    default: return "random";
  }
}

static ZEND_INI_MH(OnUpdateEvictionPolicy) {
  int policy = veskPolicyFromName(ZSTR_VAL(new_value), ZSTR_LEN(new_value));
  if (policy < 0) return FAILURE;
  veskCfgVals.evictionPolicy = policy;
  return SUCCESS;
}

static ZEND_INI_MH(OnUpdateCronHz) {
  if (!veskSharedData) return SUCCESS;
  int hz = atoi(ZSTR_VAL(new_value));
  if (hz < 1 || hz > 1000) return FAILURE;
  __atomic_store_n(&veskSharedData->cronHz, hz, __ATOMIC_RELAXED);
  return SUCCESS;
}

#ifdef VESK_TEST_HOOKS
/* Test builds only: the parking point of this process (see test_hooks.h). */
static ZEND_INI_MH(OnUpdateTestPark) {
  snprintf(veskTestParkPoint, sizeof veskTestParkPoint, "%s", ZSTR_VAL(new_value));
  return SUCCESS;
}
#endif

PHP_INI_BEGIN()
  PHP_INI_ENTRY("vesk.maxmemory", "33554432", PHP_INI_SYSTEM, nullptr)
  PHP_INI_ENTRY("vesk.maxmemory_pct", "75", PHP_INI_ALL, nullptr)
  PHP_INI_ENTRY("vesk.eviction_policy", "noeviction", PHP_INI_ALL, OnUpdateEvictionPolicy)
  PHP_INI_ENTRY("vesk.eviction_sample_keys", "128", PHP_INI_ALL, nullptr)
  PHP_INI_ENTRY("vesk.cron_hz", "10", PHP_INI_ALL, OnUpdateCronHz)
  PHP_INI_ENTRY("vesk.initial_command_args", "32", PHP_INI_ALL, nullptr)
  PHP_INI_ENTRY("vesk.initial_command_size", "512", PHP_INI_ALL, nullptr)
  PHP_INI_ENTRY("vesk.request_queue_size", "128", PHP_INI_ALL, nullptr)
  PHP_INI_ENTRY("vesk.connection_queue_size", "16", PHP_INI_ALL, nullptr)
  PHP_INI_ENTRY("vesk.max_concurrent_requests", "128", PHP_INI_ALL, nullptr)
  PHP_INI_ENTRY("vesk.reader_grace_ms", "200", PHP_INI_ALL, nullptr)
#ifdef VESK_TEST_HOOKS
  PHP_INI_ENTRY("vesk.test_park", "", PHP_INI_ALL, OnUpdateTestPark)
#endif
PHP_INI_END()

void veskRegisterSettings(int type, int module_number) { REGISTER_INI_ENTRIES(); }

/* Next power of two at or above v (v >= 1). */
static int64_t veskRoundPow2(int64_t v) {
  uint64_t x = (uint64_t)v - 1;
  x |= x >> 1;
  x |= x >> 2;
  x |= x >> 4;
  x |= x >> 8;
  x |= x >> 16;
  x |= x >> 32;
  return (int64_t)(x + 1);
}

static int64_t veskClamp(int64_t v, int64_t lo, int64_t hi) { return v < lo ? lo : v > hi ? hi : v; }

/* Queue sizes above 2^30 would overflow the rounding and cannot be allocated anyway. */
static const int64_t veskMaxQueue = (int64_t)1 << 30;

long veskCronHzSetting() {
  long hz = INI_INT("vesk.cron_hz");
  return hz < 1 || hz > 1000 ? 10 : hz;
}

void veskReadSettings() {
  veskConfig &c = veskCfgVals;

  const char *mm = INI_STR("vesk.maxmemory");
  int64_t maxMemory = 0;
  if (mm && *mm) {
    zend_string *text = zend_string_init(mm, strlen(mm), 1);
    zend_string *errstr = nullptr;
    maxMemory = (int64_t)zend_ini_parse_quantity(text, &errstr);
    if (errstr) zend_string_release(errstr);
    zend_string_release(text);
  }
  c.maxMemory = maxMemory < 16777216 ? 16777216 : maxMemory;

  c.maxMemoryPct = (int32_t)veskClamp(INI_INT("vesk.maxmemory_pct"), 50, 100);

  const char *policy = INI_STR("vesk.eviction_policy");
  int p = policy ? veskPolicyFromName(policy, strlen(policy)) : -1;
  c.evictionPolicy = p < 0 ? 1 : p;

  c.evictionSampleKeys = veskClamp(INI_INT("vesk.eviction_sample_keys"), 128, 256);
  c.cronHz = (int32_t)veskCronHzSetting();
  /* Capacities are stored in 16 and 32 bits: clamp to what fits. */
  c.initialCommandArgs = (int32_t)veskClamp(INI_INT("vesk.initial_command_args"), 4, 65535);
  c.initialCommandSize = veskClamp(INI_INT("vesk.initial_command_size"), 256, INT32_MAX);
  c.requestQueueSize = veskRoundPow2(veskClamp(INI_INT("vesk.request_queue_size"), 64, veskMaxQueue));
  c.connectionQueueSize = veskRoundPow2(veskClamp(INI_INT("vesk.connection_queue_size"), 16, veskMaxQueue));
  c.maxConcurrentRequests = veskClamp(INI_INT("vesk.max_concurrent_requests"), 32, veskMaxQueue);
  c.readerGraceMs = veskClamp(INI_INT("vesk.reader_grace_ms"), 10, 60000);
}
