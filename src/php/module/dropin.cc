/* Drop-in mode (vesk.phpredis_classes = 1): the names phpredis users' code and frameworks look
 * for. Redis and RedisCluster are Vesk\Vesk and Vesk\Cluster under phpredis's class names, errors
 * are RedisException / RedisClusterException (both Vesk\Exception), and a module entry named
 * "redis" makes extension_loaded('redis') true and phpversion('redis') the phpredis version whose
 * surface Vesk\Vesk follows. With the real redis extension loaded the setting is ignored. */
#include "php_vesk.h"

extern "C" {
#include "Zend/zend_ini.h"
#include "ext/standard/info.h"
}

#include "cluster.h"

#define VESK_PHPREDIS_VERSION "5.3.7"

static bool veskDropInWanted, veskDropInOn;
static zend_class_entry *veskRedisExceptionCe, *veskRedisClusterExceptionCe;

static ZEND_INI_MH(OnUpdatePhpredisClasses) {
  veskDropInWanted = zend_ini_parse_bool(new_value);
  return SUCCESS;
}

PHP_INI_BEGIN()
  PHP_INI_ENTRY("vesk.phpredis_classes", "0", PHP_INI_SYSTEM, OnUpdatePhpredisClasses)
PHP_INI_END()

static PHP_MINFO_FUNCTION(vesk_redis) {
  php_info_print_table_start();
  php_info_print_table_header(2, "Redis Support", "enabled (vesk.phpredis_classes)");
  php_info_print_table_row(2, "Redis Version", VESK_PHPREDIS_VERSION);
  php_info_print_table_row(2, "Provided by", "vesk " PHP_VESK_VERSION);
  php_info_print_table_end();
}

static zend_module_entry veskRedisModule = {
    STANDARD_MODULE_HEADER, "redis", nullptr, nullptr, nullptr, nullptr, nullptr, PHP_MINFO(vesk_redis),
    VESK_PHPREDIS_VERSION,  STANDARD_MODULE_PROPERTIES};

/* The "redis" entry is added once every module has started: adding to the module registry while
 * the engine walks it to start modules could move the table under that walk. */
static zend_result (*veskPrevPostStartup)(void);

static zend_result veskDropInPostStartup(void) {
  if (veskPrevPostStartup && veskPrevPostStartup() != SUCCESS) return FAILURE;
  zend_module_entry *m = zend_register_internal_module(&veskRedisModule);
  if (!m || zend_startup_module_ex(m) != SUCCESS) {
    php_error_docref(nullptr, E_WARNING, "vesk.phpredis_classes: cannot register the redis module entry");
  }
  return SUCCESS;
}

static zend_class_entry *veskRegisterSubclass(const char *name, zend_class_entry *parent) {
  zend_class_entry ce;
  INIT_CLASS_ENTRY_EX(ce, name, strlen(name), nullptr);
  return zend_register_internal_class_ex(&ce, parent);
}

void veskDropInStartup(int type, int module_number) {
  REGISTER_INI_ENTRIES();
  if (!veskDropInWanted) return;
  if (type != MODULE_PERSISTENT) {
    php_error_docref(nullptr, E_WARNING, "vesk.phpredis_classes is ignored: vesk was not loaded at start-up");
    return;
  }
  if (zend_hash_str_exists(&module_registry, "redis", sizeof("redis") - 1)) {
    php_error_docref(nullptr, E_WARNING, "vesk.phpredis_classes is ignored: the redis extension is loaded");
    return;
  }
  veskRedisExceptionCe = veskRegisterSubclass("RedisException", vesk_exception_ce);
  veskRedisClusterExceptionCe = veskRegisterSubclass("RedisClusterException", vesk_exception_ce);
  veskRegisterSubclass("Redis", vesk_ce);
  veskRegisterSubclass("RedisCluster", vesk_cluster_ce);
  veskSessionRegisterRedis();
  veskDropInOn = true;
  veskPrevPostStartup = zend_post_startup_cb;
  zend_post_startup_cb = veskDropInPostStartup;
}

/* The class an error is thrown as: Vesk\Exception, or in drop-in mode RedisClusterException when
 * the nearest call on one of our objects (before any user code) is on a cluster client, and
 * RedisException otherwise. */
zend_class_entry *veskErrorClass() {
  if (!veskDropInOn) return vesk_exception_ce;
  for (zend_execute_data *ex = EG(current_execute_data); ex; ex = ex->prev_execute_data) {
    if (!ex->func) continue;
    if (ZEND_USER_CODE(ex->func->type)) break;
    if (Z_TYPE(ex->This) == IS_OBJECT && instanceof_function(Z_OBJCE(ex->This), vesk_cluster_ce))
      return veskRedisClusterExceptionCe;
  }
  return veskRedisExceptionCe;
}
