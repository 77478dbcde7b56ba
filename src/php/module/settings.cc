/* The "vesk." settings: registered at module start-up, read and clamped once into veskCfgVals in
 * the master (a value out of range warns with the value used), inherited by every forked worker.
 * Only the cron frequency and the eviction policy change at run time; everything else is
 * PHP_INI_SYSTEM and fixed for the life of the server, and a php-fpm pool that sets one is told. */
#include <strings.h>

#include "log.h"
#include "php_vesk.h"
#include "test_hooks.h"
#include "vesk_shared.h"

extern "C" {
#include "Zend/zend_ini.h"
#include "SAPI.h"
#include "ext/standard/info.h"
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
  /* At start-up veskReadSettings warns about a name it does not know. */
  if (policy < 0) return stage == ZEND_INI_STAGE_RUNTIME ? FAILURE : SUCCESS;
  /* The worker reads the policy from its own process: elsewhere a change would apply nowhere. */
  if (stage == ZEND_INI_STAGE_RUNTIME && veskSharedData &&
      __atomic_load_n(&veskSharedData->workerPid, __ATOMIC_ACQUIRE) != (int32_t)veskPid) {
    php_error_docref(nullptr, E_WARNING,
                     "vesk.eviction_policy can change at run time only in the process that runs the cache worker "
                     "(the CLI process); set it in the configuration the php-fpm master loads");
    return FAILURE;
  }
  veskCfgVals.evictionPolicy = policy;
  return SUCCESS;
}

/* At start-up any text is taken (veskReadSettings warns and clamps); at run time a value out of
 * range is refused, and one in range applies to every process, or to a CLI worker not started yet. */
static ZEND_INI_MH(OnUpdateCronHz) {
  if (stage != ZEND_INI_STAGE_RUNTIME) return SUCCESS;
  int hz = atoi(ZSTR_VAL(new_value));
  if (hz < 1 || hz > 1000) return FAILURE;
  if (veskSharedData) __atomic_store_n(&veskSharedData->cronHz, hz, __ATOMIC_RELAXED);
  else veskCfgVals.cronHz = hz;
  return SUCCESS;
}

#ifdef VESK_TEST_HOOKS
/* Test builds only: the parking point of this process (see test_hooks.h). */
static ZEND_INI_MH(OnUpdateTestPark) {
  snprintf(veskTestParkPoint, sizeof veskTestParkPoint, "%s", ZSTR_VAL(new_value));
  return SUCCESS;
}
#endif

/* Everything but the cron frequency, the eviction policy and the session settings is read once, by
 * module start-up in the master: PHP_INI_SYSTEM, so ini_set() refuses them. */
PHP_INI_BEGIN()
  PHP_INI_ENTRY("vesk.maxmemory", "33554432", PHP_INI_SYSTEM, nullptr)
  PHP_INI_ENTRY("vesk.maxmemory_pct", "75", PHP_INI_SYSTEM, nullptr)
  PHP_INI_ENTRY("vesk.eviction_policy", "noeviction", PHP_INI_ALL, OnUpdateEvictionPolicy)
  PHP_INI_ENTRY("vesk.eviction_sample_keys", "128", PHP_INI_SYSTEM, nullptr)
  PHP_INI_ENTRY("vesk.cron_hz", "10", PHP_INI_ALL, OnUpdateCronHz)
  PHP_INI_ENTRY("vesk.initial_command_args", "32", PHP_INI_SYSTEM, nullptr)
  PHP_INI_ENTRY("vesk.initial_command_size", "512", PHP_INI_SYSTEM, nullptr)
  PHP_INI_ENTRY("vesk.request_queue_size", "128", PHP_INI_SYSTEM, nullptr)
  PHP_INI_ENTRY("vesk.connection_queue_size", "16", PHP_INI_SYSTEM, nullptr)
  PHP_INI_ENTRY("vesk.max_concurrent_requests", "128", PHP_INI_SYSTEM, nullptr)
  PHP_INI_ENTRY("vesk.reader_grace_ms", "200", PHP_INI_SYSTEM, nullptr)
  PHP_INI_ENTRY("vesk.enable_cli", "1", PHP_INI_SYSTEM, nullptr)
  PHP_INI_ENTRY("vesk.log_level", "notice", PHP_INI_SYSTEM, nullptr)
#ifdef VESK_TEST_HOOKS
  PHP_INI_ENTRY("vesk.test_park", "", PHP_INI_ALL, OnUpdateTestPark)
#endif
PHP_INI_END()

/* The settings a pool cannot change (the master reads them once), with the master's text of each,
 * kept at start-up so a php-fpm child can tell what its pool changed. */
static const char *const veskStartupSettings[] = {
    "vesk.maxmemory", "vesk.maxmemory_pct", "vesk.eviction_policy", "vesk.eviction_sample_keys",
    "vesk.initial_command_args", "vesk.initial_command_size", "vesk.request_queue_size",
    "vesk.connection_queue_size", "vesk.max_concurrent_requests", "vesk.enable_cli", "vesk.log_level"};
static constexpr size_t veskStartupCount = sizeof veskStartupSettings / sizeof veskStartupSettings[0];
static char *veskMasterText[veskStartupCount];
static bool veskPoolChecked;

void veskRegisterSettings(int type, int module_number) { REGISTER_INI_ENTRIES(); }

void veskReleaseSettings() {
  for (size_t i = 0; i < veskStartupCount; i++) {
    if (veskMasterText[i]) pefree(veskMasterText[i], 1);
    veskMasterText[i] = nullptr;
  }
}

void veskCheckPoolSettings() {
  if (veskPoolChecked || !sapi_module.name || strcmp(sapi_module.name, "fpm-fcgi") != 0) return;
  veskPoolChecked = true;
  for (size_t i = 0; i < veskStartupCount; i++) {
    const char *now = INI_STR((char *)veskStartupSettings[i]);
    const char *was = veskMasterText[i];
    if (!now || !was || strcmp(now, was) == 0) continue;
    php_error_docref(nullptr, E_WARNING,
                     "%s = %s in this pool is not applied: the php-fpm master reads it once at start-up (in force: %s); "
                     "set it in the php.ini the master loads, not with php_admin_value",
                     veskStartupSettings[i], now, was);
  }
}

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

/* The setting's integer clamped to lo..hi; a value outside warns with the value used. */
static int64_t veskClampSetting(const char *name, int64_t lo, int64_t hi) {
  int64_t v = (int64_t)INI_INT((char *)name);
  int64_t used = v < lo ? lo : v > hi ? hi : v;
  if (used != v)
    php_error_docref(nullptr, E_WARNING, "%s = %s is out of range (%lld..%lld): using %lld", name, INI_STR((char *)name),
                     (long long)lo, (long long)hi, (long long)used);
  return used;
}

/* Queue sizes above 2^30 would overflow the rounding and cannot be allocated anyway. */
static const int64_t veskMaxQueue = (int64_t)1 << 30;
static const int64_t veskDefaultMaxMemory = 33554432;

long veskCronHzSetting() {
  long hz = INI_INT("vesk.cron_hz");
  return hz < 1 || hz > 1000 ? 10 : hz;
}

int veskLogLevelSetting() {
  int level = veskLogLevelFromName(INI_STR("vesk.log_level"));
  return level < 0 ? VESK_LOG_NOTICE : level;
}

/* vesk.maxmemory in bytes: a size with an optional K, M or G; anything else warns and takes the
 * default, and less than 16M warns and takes 16M. */
static int64_t veskMaxMemorySetting() {
  const char *mm = INI_STR("vesk.maxmemory");
  if (!mm || !*mm) return veskDefaultMaxMemory;
  zend_string *text = zend_string_init(mm, strlen(mm), 1);
  zend_string *errstr = nullptr;
  int64_t v = (int64_t)zend_ini_parse_quantity(text, &errstr);
  zend_string_release(text);
  if (errstr) {
    zend_string_release(errstr);
    php_error_docref(nullptr, E_WARNING, "vesk.maxmemory = %s is not a size (bytes, or a number with K, M or G): using %lld", mm,
                     (long long)veskDefaultMaxMemory);
    return veskDefaultMaxMemory;
  }
  if (v < 16777216) {
    php_error_docref(nullptr, E_WARNING, "vesk.maxmemory = %s is below the minimum of 16M: using 16777216", mm);
    return 16777216;
  }
  return v;
}

void veskReadSettings() {
  veskConfig &c = veskCfgVals;
  for (size_t i = 0; i < veskStartupCount; i++) {
    const char *text = INI_STR((char *)veskStartupSettings[i]);
    veskMasterText[i] = text ? pestrdup(text, 1) : nullptr;
  }

  c.maxMemory = veskMaxMemorySetting();
  c.maxMemoryPct = (int32_t)veskClampSetting("vesk.maxmemory_pct", 50, 100);

  const char *policy = INI_STR("vesk.eviction_policy");
  int p = policy ? veskPolicyFromName(policy, strlen(policy)) : -1;
  if (p < 0) php_error_docref(nullptr, E_WARNING, "vesk.eviction_policy = %s is not noeviction, lru or random: using lru", policy ? policy : "");
  c.evictionPolicy = p < 0 ? 1 : p;

  c.evictionSampleKeys = veskClampSetting("vesk.eviction_sample_keys", 128, 256);
  long hz = INI_INT("vesk.cron_hz");
  if (hz < 1 || hz > 1000) php_error_docref(nullptr, E_WARNING, "vesk.cron_hz = %s is out of range (1..1000): using 10", INI_STR("vesk.cron_hz"));
  c.cronHz = (int32_t)veskCronHzSetting();
  /* Capacities are stored in 16 and 32 bits: clamp to what fits. */
  c.initialCommandArgs = (int32_t)veskClampSetting("vesk.initial_command_args", 4, 65535);
  c.initialCommandSize = veskClampSetting("vesk.initial_command_size", 256, INT32_MAX);
  c.requestQueueSize = veskRoundPow2(veskClampSetting("vesk.request_queue_size", 64, veskMaxQueue));
  c.connectionQueueSize = veskRoundPow2(veskClampSetting("vesk.connection_queue_size", 16, veskMaxQueue));
  c.maxConcurrentRequests = veskClampSetting("vesk.max_concurrent_requests", 32, veskMaxQueue);
  c.readerGraceMs = veskClampSetting("vesk.reader_grace_ms", 10, 60000);
  if (veskLogLevelFromName(INI_STR("vesk.log_level")) < 0)
    php_error_docref(nullptr, E_WARNING, "vesk.log_level = %s is not none, error, warning, notice or info: using notice", INI_STR("vesk.log_level"));
}

/* The value in force of a setting read at start-up, else the setting's own text. */
static void veskSettingInForce(const zend_ini_entry *e, char *buf, size_t size) {
  const veskConfig &c = veskCfgVals;
  const char *name = ZSTR_VAL(e->name);
  struct {
    const char *name;
    long long value;
  } numbers[] = {{"vesk.maxmemory", (long long)c.maxMemory},
                 {"vesk.maxmemory_pct", (long long)c.maxMemoryPct},
                 {"vesk.eviction_sample_keys", (long long)c.evictionSampleKeys},
                 {"vesk.cron_hz", (long long)veskCronHzSetting()},
                 {"vesk.initial_command_args", (long long)c.initialCommandArgs},
                 {"vesk.initial_command_size", (long long)c.initialCommandSize},
                 {"vesk.request_queue_size", (long long)c.requestQueueSize},
                 {"vesk.connection_queue_size", (long long)c.connectionQueueSize},
                 {"vesk.max_concurrent_requests", (long long)c.maxConcurrentRequests},
                 {"vesk.reader_grace_ms", (long long)c.readerGraceMs}};
  for (const auto &n : numbers) {
    if (strcmp(name, n.name) == 0) {
      snprintf(buf, size, "%lld", n.value);
      return;
    }
  }
  if (strcmp(name, "vesk.eviction_policy") == 0) snprintf(buf, size, "%s", veskEvictionPolicyName(c.evictionPolicy));
  else if (strcmp(name, "vesk.log_level") == 0) snprintf(buf, size, "%s", veskLogLevelName(veskLogLevelSetting()));
  else snprintf(buf, size, "%s", e->value ? ZSTR_VAL(e->value) : "");
}

void veskInfoSettingRows(int module_number) {
  void *ptr;
  char buf[128];
  ZEND_HASH_FOREACH_PTR(EG(ini_directives), ptr) {
    const zend_ini_entry *e = (const zend_ini_entry *)ptr;
    if (e->module_number != module_number) continue;
    veskSettingInForce(e, buf, sizeof buf);
    php_info_print_table_row(2, ZSTR_VAL(e->name), buf[0] ? buf : "no value");
  }
  ZEND_HASH_FOREACH_END();
}
