/* The "vesk" session save handler: session.save_path in phpredis's form names the server, and
 * each session is one string key, written through to Redis with the session lifetime as its TTL
 * and read like any other key, so a read in any process of the server may be a cache hit and any
 * process's write drops the cached copy everywhere. Optional locking (vesk.session.*) is a
 * separate key taken with SET NX PX: a holder that dies lets it expire, and every wait for it is
 * bounded. The handler drives an ordinary Vesk\Vesk object, so serializer, compression, links
 * and errors are the client's. */
#include "php_vesk.h"

#include <stdio.h>
#include <string.h>
#include <unistd.h>

extern "C" {
#include "ext/session/php_session.h"
#include "ext/standard/url.h"
#include "zend_exceptions.h"
}

PS_FUNCS_UPDATE_TIMESTAMP(vesk);

static const ps_module veskSessionModule = {PS_MOD_UPDATE_TIMESTAMP(vesk)};
/* The drop-in mode's "redis" handler: the same one under phpredis's name, with phpredis's default
 * key prefix, so sessions written by phpredis carry over. */
static const ps_module veskSessionRedisModule = {"redis", ps_open_vesk, ps_close_vesk, ps_read_vesk, ps_write_vesk,
                                                 ps_delete_vesk, ps_gc_vesk, ps_create_sid_vesk, ps_validate_sid_vesk,
                                                 ps_update_timestamp_vesk};

/* Lock expiry 0 takes max_execution_time (or 30 s when that is unlimited); retries 0 or less
 * retry until the lock would have expired, so no wait outlasts a dead holder's lock. */
static const zend_ini_entry_def veskSessionIni[] = {
    ZEND_INI_ENTRY("vesk.session.locking_enabled", "0", ZEND_INI_ALL, nullptr)
    ZEND_INI_ENTRY("vesk.session.lock_expire", "0", ZEND_INI_ALL, nullptr)
    ZEND_INI_ENTRY("vesk.session.lock_wait_time", "20000", ZEND_INI_ALL, nullptr)
    ZEND_INI_ENTRY("vesk.session.lock_retries", "100", ZEND_INI_ALL, nullptr)
    {nullptr, nullptr, nullptr, nullptr, 0, 0, 0, 0}};

/* One open session: the client, the key prefix and, while it holds the lock, the lock's key and
 * this holder's token (the value a release or a write checks). Freed at close, which the engine
 * also runs at request shutdown after a fatal error. */
struct veskSession {
  zval client;
  zend_string *prefix;
  zend_string *lockKey; /* non-null while the lock is held */
  zend_string *lockToken;
};

static const char veskReleaseScript[] =
    "if redis.call('get', KEYS[1]) == ARGV[1] then return redis.call('del', KEYS[1]) else return 0 end";
static const char veskHeldScript[] = "if redis.call('get', KEYS[1]) == ARGV[1] then return 1 else return 0 end";

void veskSessionRegister(int module_number) {
  zend_register_ini_entries(veskSessionIni, module_number);
  php_session_register_module(&veskSessionModule);
}

void veskSessionRegisterRedis() { php_session_register_module(&veskSessionRedisModule); }

/* The session extension writes and closes its session in its own request shutdown, which runs
 * after ours (it started first): a session of ours is written and closed here instead, while the
 * request's vesk state is still in place, so its lock is given back in the same request. */
void veskSessionRequestShutdown() {
  if ((PS(mod) != &veskSessionModule && PS(mod) != &veskSessionRedisModule) || PS(session_status) != php_session_active) return;
  zend_try {
    php_session_flush(1);
  }
  zend_end_try();
}

/* Calls a method of the session's client. An exception it throws becomes a warning, since the
 * session machinery reports failures by result and the script did not call us; false then. */
static void veskSessionCall(veskSession *s, const char *method, uint32_t argc, zval *argv, zval *ret) {
  zend_string *name = zend_string_init(method, strlen(method), 0);
  ZVAL_UNDEF(ret);
  zend_result rc = zend_call_method_if_exists(Z_OBJ(s->client), name, ret, argc, argv);
  zend_string_release(name);
  if (EG(exception)) {
    zval rv;
    zval *msg = zend_read_property_ex(zend_ce_exception, EG(exception), ZSTR_KNOWN(ZEND_STR_MESSAGE), 1, &rv);
    php_error_docref(nullptr, E_WARNING, "vesk session: %s failed: %s", method,
                     Z_TYPE_P(msg) == IS_STRING ? Z_STRVAL_P(msg) : "exception");
    zend_clear_exception();
    zval_ptr_dtor(ret);
    ZVAL_FALSE(ret);
  } else if (rc != SUCCESS || Z_ISUNDEF_P(ret)) {
    ZVAL_FALSE(ret);
  }
}

static void veskSessionLastError(veskSession *s, const char *what) {
  zval ret;
  veskSessionCall(s, "getLastError", 0, nullptr, &ret);
  php_error_docref(nullptr, E_WARNING, "vesk session: %s failed%s%s", what, Z_TYPE(ret) == IS_STRING ? ": " : "",
                   Z_TYPE(ret) == IS_STRING ? Z_STRVAL(ret) : "");
  zval_ptr_dtor(&ret);
}

static zend_string *veskSessionKey(veskSession *s, zend_string *id, const char *suffix) {
  return zend_strpprintf(0, "%s%s%s", ZSTR_VAL(s->prefix), ZSTR_VAL(id), suffix);
}

/* A class constant of Vesk\Vesk by name (SERIALIZER_PHP, COMPRESSION_LZ4, ...); -1 when absent. */
static zend_long veskSessionConstant(const char *group, const char *value, size_t length) {
  zend_string *name = zend_strpprintf(0, "%s_%.*s", group, (int)length, value);
  zend_str_toupper(ZSTR_VAL(name), ZSTR_LEN(name));
  zend_class_constant *c = (zend_class_constant *)zend_hash_find_ptr(CE_CONSTANTS_TABLE(vesk_ce), name);
  zend_string_release(name);
  return c && Z_TYPE(c->value) == IS_LONG ? Z_LVAL(c->value) : -1;
}

/* The first entry of save_path: "tcp://host:port?...", "tls://host:port?...", "unix:///path?..."
 * or "/path?...". Query keys are phpredis's: auth (a password, or auth[]=user&auth[]=pass), user,
 * database, prefix, timeout, read_timeout, serializer, compression, stream[...] (TLS options);
 * weight and persistent are accepted and ignored (one link per set of parameters already). The
 * path is never echoed back: it may hold a password. */
static veskSession *veskSessionOpen(const char *savePath) {
  const char *end = strchr(savePath, ',');
  zend_string *entry = zend_string_init(savePath, end ? (size_t)(end - savePath) : strlen(savePath), 0);
  while (ZSTR_LEN(entry) && (ZSTR_VAL(entry)[0] == ' ')) {
    zend_string *t = zend_string_init(ZSTR_VAL(entry) + 1, ZSTR_LEN(entry) - 1, 0);
    zend_string_release(entry);
    entry = t;
  }
  if (!ZSTR_LEN(entry)) {
    zend_string_release(entry);
    entry = zend_string_init("tcp://127.0.0.1:6379", sizeof "tcp://127.0.0.1:6379" - 1, 0);
  }
  char *query = strchr(ZSTR_VAL(entry), '?');
  if (query) *query++ = 0;
  const char *target = ZSTR_VAL(entry);

  zval host, context, authList, stream;
  zend_long port = 6379, database = 0, serializer = -1, compression = -1;
  double timeout = 0, readTimeout = 0;
  zend_string *prefix = nullptr, *user = nullptr, *pass = nullptr;
  array_init(&context);
  array_init(&authList);
  array_init(&stream);
  bool ok = true;

  if (!strncmp(target, "unix://", 7) || target[0] == '/' || !strncmp(target, "unix:", 5)) {
    const char *path = !strncmp(target, "unix://", 7) ? target + 7 : !strncmp(target, "unix:", 5) ? target + 5 : target;
    ZVAL_STR(&host, zend_strpprintf(0, "unix:%s", path));
    port = 0;
  } else {
    bool tls = !strncmp(target, "tls://", 6) || !strncmp(target, "ssl://", 6);
    const char *hp = strstr(target, "://") ? strstr(target, "://") + 3 : target;
    const char *colon = strrchr(hp, ':');
    size_t hostLength = colon ? (size_t)(colon - hp) : strlen(hp);
    if (colon) port = ZEND_STRTOL(colon + 1, nullptr, 10);
    if (!hostLength || port <= 0 || port > 65535) ok = false;
    ZVAL_STR(&host, zend_strpprintf(0, "%s%.*s", tls ? "tls://" : "", (int)hostLength, hp));
  }

  for (char *p = query; ok && p && *p;) {
    char *next = strchr(p, '&');
    if (next) *next++ = 0;
    char *eq = strchr(p, '=');
    const char *value = "";
    if (eq) {
      *eq = 0;
      value = eq + 1;
    }
    size_t klen = php_url_decode(p, strlen(p));
    zend_string *v = zend_string_init(value, strlen(value), 0);
    ZSTR_LEN(v) = php_url_decode(ZSTR_VAL(v), ZSTR_LEN(v));
    if (!strcmp(p, "auth") || !strcmp(p, "auth[]")) {
      if (p[4]) {
        add_next_index_str(&authList, v);
        v = nullptr;
      } else {
        pass = v;
        v = nullptr;
      }
    } else if (!strcmp(p, "user")) {
      user = v;
      v = nullptr;
    } else if (!strcmp(p, "database")) {
      database = ZEND_STRTOL(ZSTR_VAL(v), nullptr, 10);
    } else if (!strcmp(p, "prefix")) {
      prefix = v;
      v = nullptr;
    } else if (!strcmp(p, "timeout")) {
      timeout = zend_strtod(ZSTR_VAL(v), nullptr);
    } else if (!strcmp(p, "read_timeout")) {
      readTimeout = zend_strtod(ZSTR_VAL(v), nullptr);
    } else if (!strcmp(p, "serializer")) {
      serializer = veskSessionConstant("SERIALIZER", ZSTR_VAL(v), ZSTR_LEN(v));
      if (serializer < 0) ok = false;
    } else if (!strcmp(p, "compression")) {
      compression = veskSessionConstant("COMPRESSION", ZSTR_VAL(v), ZSTR_LEN(v));
      if (compression < 0) ok = false;
    } else if (klen > 8 && !strncmp(p, "stream[", 7) && p[klen - 1] == ']') {
      add_assoc_stringl_ex(&stream, p + 7, klen - 8, ZSTR_VAL(v), ZSTR_LEN(v));
    } else if (strcmp(p, "weight") && strcmp(p, "persistent") && strcmp(p, "persistent_id") &&
               strcmp(p, "retry_interval")) {
      php_error_docref(nullptr, E_WARNING, "vesk session: unknown save_path option \"%s\"", p);
    }
    if (v) zend_string_release(v);
    p = next;
  }
  zend_string_release(entry);

  veskSession *s = nullptr;
  if (!ok) {
    php_error_docref(nullptr, E_WARNING, "vesk session: session.save_path is not a valid server address or has a bad option");
  } else {
    if (zend_hash_num_elements(Z_ARRVAL(authList))) {
      add_assoc_zval(&context, "auth", &authList);
      ZVAL_UNDEF(&authList);
    } else if (pass) {
      zval a;
      array_init(&a);
      if (user) add_next_index_str(&a, zend_string_copy(user));
      add_next_index_str(&a, zend_string_copy(pass));
      add_assoc_zval(&context, "auth", &a);
    }
    if (zend_hash_num_elements(Z_ARRVAL(stream))) {
      add_assoc_zval(&context, "stream", &stream);
      ZVAL_UNDEF(&stream);
    }
    s = (veskSession *)ecalloc(1, sizeof *s);
    object_init_ex(&s->client, vesk_ce);
    if (prefix) s->prefix = zend_string_copy(prefix);
    else if (PS(mod) == &veskSessionRedisModule) s->prefix = zend_string_init("PHPREDIS_SESSION:", sizeof "PHPREDIS_SESSION:" - 1, 0);
    else s->prefix = zend_string_init("VESK_SESSION:", sizeof "VESK_SESSION:" - 1, 0);
    zval args[8], ret;
    ZVAL_COPY_VALUE(&args[0], &host);
    ZVAL_LONG(&args[1], port);
    ZVAL_DOUBLE(&args[2], timeout);
    ZVAL_NULL(&args[3]);
    ZVAL_LONG(&args[4], 0);
    ZVAL_DOUBLE(&args[5], readTimeout);
    ZVAL_COPY_VALUE(&args[6], &context);
    ZVAL_LONG(&args[7], database);
    veskSessionCall(s, "connect", 8, args, &ret);
    bool connected = zend_is_true(&ret);
    zval_ptr_dtor(&ret);
    zval opt[2];
    if (connected && serializer >= 0) {
      ZVAL_LONG(&opt[0], veskSessionConstant("OPT", "SERIALIZER", 10));
      ZVAL_LONG(&opt[1], serializer);
      veskSessionCall(s, "setOption", 2, opt, &ret);
      connected = zend_is_true(&ret);
      zval_ptr_dtor(&ret);
    }
    if (connected && compression >= 0) {
      ZVAL_LONG(&opt[0], veskSessionConstant("OPT", "COMPRESSION", 11));
      ZVAL_LONG(&opt[1], compression);
      veskSessionCall(s, "setOption", 2, opt, &ret);
      connected = zend_is_true(&ret);
      zval_ptr_dtor(&ret);
    }
    if (!connected) {
      zval_ptr_dtor(&s->client);
      zend_string_release(s->prefix);
      efree(s);
      s = nullptr;
    }
  }
  zval_ptr_dtor(&host);
  zval_ptr_dtor(&context);
  zval_ptr_dtor(&authList);
  zval_ptr_dtor(&stream);
  if (prefix) zend_string_release(prefix);
  if (user) zend_string_release(user);
  if (pass) zend_string_release(pass);
  return s;
}

/* rawCommand(word, args...) with string arguments. */
static void veskSessionRaw(veskSession *s, zval *ret, uint32_t argc, const zval *argv) {
  veskSessionCall(s, "rawCommand", argc, (zval *)argv, ret);
}

static void veskSessionUnlock(veskSession *s) {
  if (!s->lockKey) return;
  zval args[5], ret;
  ZVAL_STRINGL(&args[0], "EVAL", 4);
  ZVAL_STRINGL(&args[1], veskReleaseScript, sizeof veskReleaseScript - 1);
  ZVAL_STRINGL(&args[2], "1", 1);
  ZVAL_STR_COPY(&args[3], s->lockKey);
  ZVAL_STR_COPY(&args[4], s->lockToken);
  veskSessionRaw(s, &ret, 5, args);
  for (zval &a : args) zval_ptr_dtor(&a);
  zval_ptr_dtor(&ret);
  zend_string_release(s->lockKey);
  zend_string_release(s->lockToken);
  s->lockKey = s->lockToken = nullptr;
}

static zend_long veskSessionLockExpireMs() {
  zend_long sec = INI_INT("vesk.session.lock_expire");
  if (sec <= 0) sec = INI_INT("max_execution_time");
  if (sec <= 0) sec = 30;
  return sec * 1000;
}

/* Takes the session's lock: SET NX PX with a token of this process, retried every
 * lock_wait_time microseconds, at most lock_retries times (and never longer than the lock's own
 * expiry when retries is 0 or less). */
static bool veskSessionLock(veskSession *s, zend_string *id) {
  zend_long expireMs = veskSessionLockExpireMs();
  zend_long waitUs = INI_INT("vesk.session.lock_wait_time");
  zend_long retries = INI_INT("vesk.session.lock_retries");
  if (waitUs <= 0) waitUs = 1000;
  if (retries <= 0) retries = expireMs * 1000 / waitUs + 1;
  uint8_t rnd[16];
  veskRandomBytes(rnd);
  zend_string *token = zend_strpprintf(0, "%d-%02x%02x%02x%02x%02x%02x%02x%02x", (int)getpid(), rnd[0], rnd[1], rnd[2],
                                       rnd[3], rnd[4], rnd[5], rnd[6], rnd[7]);
  zend_string *key = veskSessionKey(s, id, "_LOCK");
  zval args[6], ret;
  ZVAL_STRINGL(&args[0], "SET", 3);
  ZVAL_STR_COPY(&args[1], key);
  ZVAL_STR_COPY(&args[2], token);
  ZVAL_STRINGL(&args[3], "NX", 2);
  ZVAL_STRINGL(&args[4], "PX", 2);
  ZVAL_LONG(&args[5], expireMs);
  bool got = false;
  for (zend_long i = 0; i < retries && !got; i++) {
    if (i) usleep((useconds_t)waitUs);
    veskSessionRaw(s, &ret, 6, args);
    got = Z_TYPE(ret) == IS_TRUE || (Z_TYPE(ret) == IS_STRING && zend_string_equals_literal(Z_STR(ret), "OK"));
    zval_ptr_dtor(&ret);
  }
  for (zval &a : args) zval_ptr_dtor(&a);
  if (got) {
    s->lockKey = key;
    s->lockToken = token;
    return true;
  }
  zend_string_release(key);
  zend_string_release(token);
  php_error_docref(nullptr, E_WARNING, "vesk session: the session's lock is held elsewhere; gave up after " ZEND_LONG_FMT " tries",
                   retries);
  return false;
}

/* Whether this process still holds the lock it took (checked on the server: a lock that expired
 * may have been taken by another request since). */
static bool veskSessionStillLocked(veskSession *s) {
  zval args[5], ret;
  ZVAL_STRINGL(&args[0], "EVAL", 4);
  ZVAL_STRINGL(&args[1], veskHeldScript, sizeof veskHeldScript - 1);
  ZVAL_STRINGL(&args[2], "1", 1);
  ZVAL_STR_COPY(&args[3], s->lockKey);
  ZVAL_STR_COPY(&args[4], s->lockToken);
  veskSessionRaw(s, &ret, 5, args);
  bool held = Z_TYPE(ret) == IS_LONG && Z_LVAL(ret) == 1;
  for (zval &a : args) zval_ptr_dtor(&a);
  zval_ptr_dtor(&ret);
  return held;
}

PS_OPEN_FUNC(vesk) {
  veskSession *s = veskSessionOpen(save_path);
  if (!s) return FAILURE;
  PS_SET_MOD_DATA(s);
  return SUCCESS;
}

PS_CLOSE_FUNC(vesk) {
  veskSession *s = (veskSession *)PS_GET_MOD_DATA();
  if (!s) return SUCCESS;
  veskSessionUnlock(s);
  zval_ptr_dtor(&s->client);
  zend_string_release(s->prefix);
  efree(s);
  PS_SET_MOD_DATA(nullptr);
  return SUCCESS;
}

PS_READ_FUNC(vesk) {
  veskSession *s = (veskSession *)PS_GET_MOD_DATA();
  if (!s || !ZSTR_LEN(key)) return FAILURE;
  if (INI_BOOL("vesk.session.locking_enabled") && !s->lockKey && !veskSessionLock(s, key)) return FAILURE;
  zval arg, ret;
  ZVAL_STR(&arg, veskSessionKey(s, key, ""));
  veskSessionCall(s, "get", 1, &arg, &ret);
  zval_ptr_dtor(&arg);
  if (Z_TYPE(ret) == IS_STRING) {
    *val = zend_string_copy(Z_STR(ret));
  } else if (Z_TYPE(ret) == IS_FALSE) {
    *val = ZSTR_EMPTY_ALLOC(); /* no such session yet */
  } else {
    *val = zval_get_string(&ret);
  }
  zval_ptr_dtor(&ret);
  return SUCCESS;
}

PS_WRITE_FUNC(vesk) {
  veskSession *s = (veskSession *)PS_GET_MOD_DATA();
  if (!s) return FAILURE;
  if (s->lockKey && !veskSessionStillLocked(s)) {
    php_error_docref(nullptr, E_WARNING,
                     "vesk session: the session's lock expired before the write (vesk.session.lock_expire); the data was not saved");
    return FAILURE;
  }
  zval args[3], ret;
  ZVAL_STR(&args[0], veskSessionKey(s, key, ""));
  ZVAL_LONG(&args[1], maxlifetime > 0 ? maxlifetime : 1);
  ZVAL_STR_COPY(&args[2], val);
  veskSessionCall(s, "setex", 3, args, &ret);
  bool ok = zend_is_true(&ret);
  for (zval &a : args) zval_ptr_dtor(&a);
  zval_ptr_dtor(&ret);
  if (!ok) veskSessionLastError(s, "write");
  return ok ? SUCCESS : FAILURE;
}

PS_DESTROY_FUNC(vesk) {
  veskSession *s = (veskSession *)PS_GET_MOD_DATA();
  if (!s) return FAILURE;
  zval arg, ret;
  ZVAL_STR(&arg, veskSessionKey(s, key, ""));
  veskSessionCall(s, "del", 1, &arg, &ret);
  bool ok = Z_TYPE(ret) == IS_LONG;
  zval_ptr_dtor(&arg);
  zval_ptr_dtor(&ret);
  veskSessionUnlock(s);
  if (!ok) veskSessionLastError(s, "destroy");
  return ok ? SUCCESS : FAILURE;
}

/* Sessions expire by their TTL (session.gc_maxlifetime); there is nothing to collect. */
PS_GC_FUNC(vesk) {
  *nrdels = 0;
  return 0;
}

/* A fresh id that names no session yet (a collision is astronomically rare, checked anyway). */
PS_CREATE_SID_FUNC(vesk) {
  veskSession *s = (veskSession *)PS_GET_MOD_DATA();
  for (int i = 0; i < 3; i++) {
    zend_string *id = php_session_create_id(mod_data);
    if (!s || !id) return id;
    zval arg, ret;
    ZVAL_STR(&arg, veskSessionKey(s, id, ""));
    veskSessionCall(s, "exists", 1, &arg, &ret);
    bool taken = Z_TYPE(ret) == IS_LONG ? Z_LVAL(ret) > 0 : Z_TYPE(ret) == IS_TRUE;
    zval_ptr_dtor(&arg);
    zval_ptr_dtor(&ret);
    if (!taken) return id;
    zend_string_release(id);
  }
  php_error_docref(nullptr, E_WARNING, "vesk session: could not create a session id that is not in use");
  return nullptr;
}

PS_VALIDATE_SID_FUNC(vesk) {
  veskSession *s = (veskSession *)PS_GET_MOD_DATA();
  if (!s) return FAILURE;
  zval arg, ret;
  ZVAL_STR(&arg, veskSessionKey(s, key, ""));
  veskSessionCall(s, "exists", 1, &arg, &ret);
  bool found = Z_TYPE(ret) == IS_LONG ? Z_LVAL(ret) > 0 : Z_TYPE(ret) == IS_TRUE;
  zval_ptr_dtor(&arg);
  zval_ptr_dtor(&ret);
  return found ? SUCCESS : FAILURE;
}

/* session.lazy_write with unchanged data: only the TTL moves. */
PS_UPDATE_TIMESTAMP_FUNC(vesk) {
  veskSession *s = (veskSession *)PS_GET_MOD_DATA();
  if (!s) return FAILURE;
  zval args[2], ret;
  ZVAL_STR(&args[0], veskSessionKey(s, key, ""));
  ZVAL_LONG(&args[1], maxlifetime > 0 ? maxlifetime : 1);
  veskSessionCall(s, "expire", 2, args, &ret);
  bool ok = Z_TYPE(ret) == IS_LONG || Z_TYPE(ret) == IS_TRUE;
  zval_ptr_dtor(&args[0]);
  zval_ptr_dtor(&ret);
  return ok ? SUCCESS : FAILURE;
}
