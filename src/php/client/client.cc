/* The Vesk\Vesk object and connecting: the object holds no connection, only the key and index of
 * a link the cache worker owns. Connecting computes the link key of the wanted parameters and
 * either finds that link or asks the worker to create it through a connection request. Passwords
 * reach shared memory only enciphered, and local copies are wiped. */
#include "client.h"

#include <string.h>

extern "C" {
#include "ext/standard/url.h"
#include "zend_exceptions.h"
}

#include "blocking.h"
#include "cluster.h"
#include "commands.h"
#include "conn_requests.h"
#include "events.h"
#include "links.h"
#include "options.h"
#include "sync_conn.h"
#include "vesk_shared.h"

static zend_object_handlers veskClientHandlers;

static void veskThrow(const char *message) { zend_throw_exception_ex(vesk_exception_ce, 0, "%s", message); }

static void veskFreeObject(zend_object *obj) {
  veskClient *c = veskClientFromObj(obj);
  veskBatchFree(c);
  veskDedicatedClose(c);
  veskClusterFree(c);
  zend_object_std_dtor(obj);
  veskOptionsRelease(&c->options);
  if (c->lastError) zend_string_release(c->lastError);
  if (c->name) zend_string_release(c->name);
  if (c->linkKey) zend_string_release(c->linkKey);
  zend_hash_destroy(&c->listeners);
}

static void veskDtorObject(zend_object *obj) {
  veskClearListeners(veskClientFromObj(obj));
  zend_objects_destroy_object(obj);
}

zend_object *veskCreateObject(zend_class_entry *ce) {
  veskClient *c = (veskClient *)zend_object_alloc(sizeof(veskClient), ce);
  memset(c, 0, XtOffsetOf(veskClient, std));
  veskOptionsInit(&c->options);
  zend_hash_init(&c->listeners, 0, nullptr, veskListenerCbDtor, 0);
  c->link = -1;
  c->linkGen = veskStateGen;
  c->routeBlockMs = VESK_ROUTE_SHARED;
  zend_object_std_init(&c->std, ce);
  object_properties_init(&c->std, ce);
  c->std.handlers = &veskClientHandlers;
  return &c->std;
}

void veskClientRegister(zend_class_entry *ce) {
  ce->create_object = veskCreateObject;
  memcpy(&veskClientHandlers, &std_object_handlers, sizeof veskClientHandlers);
  veskClientHandlers.offset = XtOffsetOf(veskClient, std);
  veskClientHandlers.free_obj = veskFreeObject;
  veskClientHandlers.dtor_obj = veskDtorObject;
  veskClientHandlers.clone_obj = nullptr;
}

/* A client whose link belongs to a shared state this process has left (a CLI child that started
 * its own worker after its parent's went away): the same parameters, from the former link, make
 * the link anew. 0, or -1 after throwing. */
static int veskRelink(veskClient *c) {
  char message[256];
  if (c->cluster) {
    veskThrow("The cache worker of the parent process is gone: construct the Vesk\\Cluster again");
    return -1;
  }
  if (veskEnsureWorker(message, sizeof message) != 0) {
    veskThrow(message);
    return -1;
  }
  c->link = -1;
  c->linkGen = veskStateGen;
  if (!c->linkKey || veskCacheGetLink(veskCache(), ZSTR_VAL(c->linkKey), ZSTR_LEN(c->linkKey))) return 0;
  const veskLink *former = veskFormerCache ? veskCacheGetLink(veskFormerCache, ZSTR_VAL(c->linkKey), ZSTR_LEN(c->linkKey)) : nullptr;
  if (!former) return 0;
  if (veskConnRequestSubmit(&former->settings, nullptr, message, sizeof message) != 0 &&
      !veskCacheGetLink(veskCache(), ZSTR_VAL(c->linkKey), ZSTR_LEN(c->linkKey))) {
    veskThrow(message);
    return -1;
  }
  return 0;
}

int veskGetSyncedObject(veskClient **client, zval *self) {
  veskClient *c = Z_VESK_CLIENT_P(self);
  *client = c;
  if (UNEXPECTED(c->linkGen != veskStateGen || veskRecheckWorker || (veskWorker && __atomic_load_n(&veskWorker->shutdown, __ATOMIC_RELAXED)))) {
    if (c->linkKey && veskRelink(c) != 0) return -1;
  }
  if (c->link >= 0) return 0;
  if (!c->linkKey) {
    veskThrow("Not connected");
    return -1;
  }
  veskLink *link = veskCacheGetLink(veskCache(), ZSTR_VAL(c->linkKey), ZSTR_LEN(c->linkKey));
  if (!link) {
    veskThrow("Can't find database");
    return -1;
  }
  c->link = link->index;
  return 0;
}

/* Seconds as a float to (seconds, microseconds). */
static veskTimeout veskTimeoutFromDouble(double t) {
  veskTimeout out;
  out.sec = (int64_t)t;
  out.usec = (int32_t)((t - (double)out.sec) * 1000000.0 + 0.5);
  return out;
}

/* The link key of body, or null when the parameters make none. */
static zend_string *veskPoolKey(const veskConnBody *body) {
  char key[VESK_LINK_KEY_SIZE];
  int n = veskCacheGetLinkKey(key, sizeof key, body);
  return n > 0 && (size_t)n < sizeof key ? zend_string_init(key, (size_t)n, 0) : nullptr;
}

/* Throws text and keeps it as the client's last error. */
static void veskFail(veskClient *c, const char *text) {
  veskSetLastError(c, text);
  veskThrow(text);
}

/* After a connection request: the link's outcome. 0, or -1 after throwing. */
static int veskUpdateLink(veskClient *c) {
  veskLink *link = c->linkKey ? veskCacheGetLink(veskCache(), ZSTR_VAL(c->linkKey), ZSTR_LEN(c->linkKey)) : nullptr;
  /* A server that wants credentials the client has not given yet is connected to, as phpredis
   * does: auth() comes next, and every command until then fails with NOAUTH. */
  if (link && ((!link->error && !link->sslError) || __atomic_load_n(&link->needsAuth, __ATOMIC_ACQUIRE))) {
    c->link = link->index;
    return 0;
  }
  char text[512];
  if (link) veskLinkFormatError(link, text, sizeof text);
  else snprintf(text, sizeof text, "%s", "Unknown error");
  veskSetLastError(c, text);
  zend_throw_exception_ex(vesk_exception_ce, link ? (link->error ? link->error : link->sslError) : 0, "%s", text);
  return -1;
}

static bool veskHasCheckedParameters(const veskConnBody *body) {
  return (body->user && body->userLength) || body->passwordKind != VESK_PASS_NONE || body->database != 0;
}

/* Before a link with credentials or a database is made, this process asks the server itself, on a
 * connection of its own, whether it takes them: parameters it refuses (a wrong password, a
 * database out of range) fail here with its answer and never become a link, which would take a
 * place in the registry for the rest of the server run. A server that cannot be reached now, or
 * that wants credentials a client without them has not given yet, is left to the link. 0 to go
 * on, -1 after throwing (quiet: after setting the last error). */
static int veskCheckParameters(veskClient *c, const veskConnBody *body, bool quiet) {
  if (!veskHasCheckedParameters(body)) return 0;
  const veskTimeout &t = body->connectTimeout;
  long ms = t.sec > 0 || t.usec > 0 ? (long)(t.sec * 1000 + t.usec / 1000) : VESK_LINK_DEFAULT_CONNECT_MS;
  char err[192];
  bool refused = false;
  veskSyncConn *conn = veskSyncConnOpenLink(body, veskSharedData->passKey, ms, err, sizeof err, &refused);
  if (conn) veskSyncConnClose(conn);
  bool anonymous = !(body->user && body->userLength) && body->passwordKind == VESK_PASS_NONE;
  if (!refused || (anonymous && strncmp(err, "NOAUTH", 6) == 0)) return 0;
  VESK_G(requestStats)[VESK_STAT_ERRORS]++;
  char name[600], text[sizeof name + sizeof err + 16];
  veskConnBodyName(body, name, sizeof name);
  snprintf(text, sizeof text, "Redis at %s: %s", name, err);
  veskSetLastError(c, text);
  if (!quiet) zend_throw_exception_ex(vesk_exception_ce, VESK_ERR_OTHER, "%s", text);
  return -1;
}

/* Finds or creates the link of body and makes it the client's. 0, or -1 after throwing. A failed
 * connect() leaves the client unconnected; select() and auth() (stay) leave it on its link when
 * the server refuses the new parameters (a wrong password, a database out of range), as a phpredis
 * connection stays, with the refusal as its last error; select() (quiet) then only returns false,
 * as for any error reply. */
static int veskUseLink(veskClient *c, const veskConnBody *body, bool stay = false, bool quiet = false) {
  zend_string *before = c->linkKey;
  int32_t beforeLink = c->link;
  c->linkKey = veskPoolKey(body);
  c->link = -1;
  int rc = -1;
  if (!c->linkKey) {
    veskFail(c, "Can't parse URI information");
  } else {
    /* A link without a failure is used as it is, and so is one whose server wants credentials this
     * client has not given yet. One whose parameters the server refused (a password changed on
     * the server) has them checked again: refused still, the call fails with the server's answer
     * of now. Any other link known to have failed, or checked parameters for a new one, are asked
     * for: the worker tries the link at once (or makes the next attempt a moment later), so a
     * constructor after an outage connects as soon as the server answers instead of reporting the
     * failure the link last recorded. */
    const veskLink *found = veskCacheGetLink(veskCache(), ZSTR_VAL(c->linkKey), ZSTR_LEN(c->linkKey));
    bool usable = found && ((!found->error && !found->sslError) || __atomic_load_n(&found->needsAuth, __ATOMIC_ACQUIRE));
    bool refused = found && !usable && veskHasCheckedParameters(body) && !found->sslError &&
                   __atomic_load_n(&found->configError, __ATOMIC_RELAXED);
    if (usable) {
      rc = veskUpdateLink(c);
    } else if ((found && !refused) || veskCheckParameters(c, body, quiet) == 0) {
      char message[256];
      rc = veskConnRequestSubmit(body, nullptr, message, sizeof message);
      /* A refused link may still exist (it failed its handshake): report its own error then. */
      const veskLink *link = veskCacheGetLink(veskCache(), ZSTR_VAL(c->linkKey), ZSTR_LEN(c->linkKey));
      if (rc == 0 || (link && (link->error || link->sslError))) rc = veskUpdateLink(c);
      else veskFail(c, message);
    }
  }
  if (rc != 0 && stay && before) {
    if (c->linkKey) zend_string_release(c->linkKey);
    c->linkKey = before;
    c->link = beforeLink;
    return -1;
  }
  /* Listeners belong to a link: moving to another one (select, auth, connect) drops them. */
  if (rc != 0 || !before || !zend_string_equals(before, c->linkKey)) veskClearListeners(c);
  if (before) zend_string_release(before);
  if (rc != 0 && c->linkKey) {
    zend_string_release(c->linkKey);
    c->linkKey = nullptr;
  }
  return rc;
}

/* The authentication value forms: a password, [pass], [user, pass] or named user/pass. */
static int veskGetAuthInfoZVal(zend_string **user, zend_string **pass, zval *value) {
  *user = *pass = nullptr;
  ZVAL_DEREF(value);
  auto present = [](zval *v) { return v && Z_TYPE_P(v) != IS_NULL && Z_TYPE_P(v) != IS_FALSE; };
  if (Z_TYPE_P(value) != IS_ARRAY) {
    if (!present(value)) return -1;
    *pass = zval_get_string(value);
    return 0;
  }
  HashTable *ht = Z_ARRVAL_P(value);
  zval *u = nullptr, *p = nullptr;
  switch (zend_hash_num_elements(ht)) {
    case 1:
      p = zend_hash_str_find(ht, "pass", 4);
      if (!p) p = zend_hash_index_find(ht, 0);
      break;
    case 2:
      u = zend_hash_str_find(ht, "user", 4);
      if (!u) u = zend_hash_index_find(ht, 0);
      p = zend_hash_str_find(ht, "pass", 4);
      if (!p) p = zend_hash_index_find(ht, 1);
      break;
    default:
      php_error_docref(nullptr, E_WARNING, "An auth array must have one or two elements");
      return -1;
  }
  if (u) ZVAL_DEREF(u);
  if (p) ZVAL_DEREF(p);
  if (!present(p)) return -1;
  *pass = zval_get_string(p);
  if (present(u)) *user = zval_get_string(u);
  return 0;
}

static void veskReleaseSecret(zend_string *s) {
  if (!s) return;
  /* Our own copies are wiped; a caller's string is shared and left alone. */
  if (GC_REFCOUNT(s) == 1 && !ZSTR_IS_INTERNED(s)) ZEND_SECURE_ZERO(ZSTR_VAL(s), ZSTR_LEN(s));
  zend_string_release(s);
}

/* Copies a string setting when it fits (shorter than limit), else leaves it empty. */
static void veskCopySetting(char *dst, size_t limit, zval *v) {
  zend_string *s = zval_get_string(v);
  if (ZSTR_LEN(s) < limit) memcpy(dst, ZSTR_VAL(s), ZSTR_LEN(s) + 1);
  zend_string_release(s);
}

/* The TLS settings from the context's "stream" entry, or from the context itself. -1 after a
 * warning when local_cert and local_pk do not come together. */
static int veskReadTlsSettings(veskTlsSettings *tls, HashTable *context) {
  tls->enabled = 1;
  tls->verify = VESK_TLS_VERIFY_DEFAULT;
  if (!context) return 0;
  HashTable *opts = context;
  if (zval *stream = zend_hash_str_find_deref(context, "stream", 6)) {
    if (Z_TYPE_P(stream) != IS_ARRAY) {
      php_error_docref(nullptr, E_WARNING, "stream options must be an array");
      return 0;
    }
    opts = Z_ARRVAL_P(stream);
  }
  zval *v;
  if ((v = zend_hash_str_find_deref(opts, "verify_peer", 11)) && !zend_is_true(v)) tls->verify &= ~VESK_TLS_VERIFY_PEER;
  if ((v = zend_hash_str_find_deref(opts, "verify_peer_name", 16)) && !zend_is_true(v)) tls->verify &= ~VESK_TLS_VERIFY_NAME;
  if ((v = zend_hash_str_find_deref(opts, "cafile", 6))) veskCopySetting(tls->caFile, 255, v);
  if ((v = zend_hash_str_find_deref(opts, "capath", 6))) veskCopySetting(tls->caPath, 255, v);
  if ((v = zend_hash_str_find_deref(opts, "peer_name", 9))) veskCopySetting(tls->peerName, 127, v);
  zval *cert = zend_hash_str_find_deref(opts, "local_cert", 10);
  zval *pk = zend_hash_str_find_deref(opts, "local_pk", 8);
  if (!cert && !pk) return 0;
  bool ok = cert && pk && (Z_TYPE_P(cert) == IS_STRING || Z_TYPE_P(cert) == IS_LONG) &&
            (Z_TYPE_P(pk) == IS_STRING || Z_TYPE_P(pk) == IS_LONG);
  if (ok) {
    zend_string *c = zval_get_string(cert), *k = zval_get_string(pk);
    ok = ZSTR_LEN(c) && ZSTR_LEN(k);
    if (ok && ZSTR_LEN(c) <= 254) memcpy(tls->certFile, ZSTR_VAL(c), ZSTR_LEN(c) + 1);
    if (ok && ZSTR_LEN(k) <= 254) memcpy(tls->keyFile, ZSTR_VAL(k), ZSTR_LEN(k) + 1);
    zend_string_release(c);
    zend_string_release(k);
  }
  if (!ok) {
    php_error_docref(nullptr, E_WARNING, "Must pass local_cert and local_pk together!");
    return -1;
  }
  return 0;
}

static int veskConnect(veskClient *c, zend_string *hostArg, zend_long port, zend_long database, zend_string *user,
                       zend_string *pass, double connectTimeout, double commandTimeout, HashTable *context) {
  char startError[256];
  if (veskEnsureWorker(startError, sizeof startError) != 0) {
    veskThrow(startError);
    return -1;
  }
  c->linkGen = veskStateGen;
  veskConnBody body;
  memset(&body, 0, sizeof body);

  /* "unix:" becomes "file:" so the URL parser reads a socket path. */
  zend_string *host = zend_string_dup(hostArg, 0);
  if (char *u = (char *)php_memnstr(ZSTR_VAL(host), "unix:", 5, ZSTR_VAL(host) + ZSTR_LEN(host))) memcpy(u, "file:", 5);
  if (port == -1 && !(ZSTR_LEN(host) == 0 || ZSTR_VAL(host)[0] == '/')) port = 6379;

  php_url *url = php_url_parse_ex(ZSTR_VAL(host), ZSTR_LEN(host));
  zend_string *endpoint = nullptr;
  body.kind = VESK_LINK_TCP;
  body.port = (int32_t)port;
  if (!url) {
    endpoint = zend_string_copy(hostArg);
  } else if ((url->path && strchr(ZSTR_VAL(url->path), '/')) || (url->scheme && zend_string_equals_literal_ci(url->scheme, "file"))) {
    body.kind = VESK_LINK_UNIX;
    endpoint = url->path ? zend_string_copy(url->path) : nullptr;
  } else {
    endpoint = url->host ? zend_string_copy(url->host) : (url->path ? zend_string_copy(url->path) : nullptr);
    if (url->port) body.port = url->port;
  }
  int rc = 0;
  if (url && url->scheme && zend_string_equals_literal_ci(url->scheme, "tls")) {
    rc = veskReadTlsSettings(&body.tls, context);
    if (rc != 0) veskThrow("Can't parse URI information");
  }
  /* Credentials in the URL ("tcp://user:password@host:port", percent-encoded) count when the
   * context gives none. */
  zend_string *urlUser = nullptr, *urlPass = nullptr;
  if (url && url->pass && !pass && !user) {
    urlPass = zend_string_dup(url->pass, 0);
    ZSTR_LEN(urlPass) = php_raw_url_decode(ZSTR_VAL(urlPass), ZSTR_LEN(urlPass));
    if (url->user && ZSTR_LEN(url->user)) {
      urlUser = zend_string_dup(url->user, 0);
      ZSTR_LEN(urlUser) = php_raw_url_decode(ZSTR_VAL(urlUser), ZSTR_LEN(urlUser));
    }
    user = urlUser;
    pass = urlPass;
  }
  if (url && url->pass) ZEND_SECURE_ZERO(ZSTR_VAL(url->pass), ZSTR_LEN(url->pass));
  if (url) php_url_free(url);
  veskReleaseSecret(host);
  if (rc == 0 && (!endpoint || !ZSTR_LEN(endpoint) || ZSTR_LEN(endpoint) > VESK_LINK_HOST_MAX)) {
    veskThrow("Can't parse URI information");
    rc = -1;
  }
  if (rc == 0 && ((user && ZSTR_LEN(user) > VESK_LINK_USER_MAX) || (pass && ZSTR_LEN(pass) > VESK_LINK_PASS_MAX))) {
    veskThrow("Username and/or password too long");
    rc = -1;
  }
  auto releaseUrlCredentials = [&]() {
    if (urlUser) zend_string_release(urlUser);
    veskReleaseSecret(urlPass);
  };
  if (rc != 0) {
    if (endpoint) zend_string_release(endpoint);
    releaseUrlCredentials();
    return -1;
  }
  body.host = ZSTR_VAL(endpoint);
  body.hostLength = (uint32_t)ZSTR_LEN(endpoint);
  if (user && ZSTR_LEN(user)) {
    body.user = ZSTR_VAL(user);
    body.userLength = (uint32_t)ZSTR_LEN(user);
  }
  if (pass) {
    body.passwordKind = VESK_PASS_PLAIN;
    body.password = ZSTR_VAL(pass);
    body.passwordLength = (uint32_t)ZSTR_LEN(pass);
  }
  body.database = (int32_t)database;
  if (connectTimeout > 0) body.connectTimeout = veskTimeoutFromDouble(connectTimeout);
  if (commandTimeout > 0) body.commandTimeout = veskTimeoutFromDouble(commandTimeout);
  uint32_t gen = veskStateGen;
  rc = veskUseLink(c, &body);
  /* A CLI child whose parent's worker stopped while it asked for the link (a daemonizing parent
   * exiting at once): it starts a worker of its own and asks again, which is safe to repeat. */
  if (rc != 0 && EG(exception) && veskEnsureWorker(startError, sizeof startError) == 0 && veskStateGen != gen) {
    zend_clear_exception();
    c->linkGen = veskStateGen;
    rc = veskUseLink(c, &body);
  }
  zend_string_release(endpoint);
  releaseUrlCredentials();
  return rc;
}

void veskConstructMethod(INTERNAL_FUNCTION_PARAMETERS) {
  if (ZEND_NUM_ARGS() == 0) return;
  zend_string *host;
  zend_long port = -1;
  double connectTimeout = 0, commandTimeout = 0;
  HashTable *context = nullptr;
  ZEND_PARSE_PARAMETERS_START(1, 5)
    Z_PARAM_STR(host)
    Z_PARAM_OPTIONAL
    Z_PARAM_LONG(port)
    Z_PARAM_DOUBLE(connectTimeout)
    Z_PARAM_DOUBLE(commandTimeout)
    Z_PARAM_ARRAY_HT_OR_NULL(context)
  ZEND_PARSE_PARAMETERS_END();
  veskClient *c = Z_VESK_CLIENT_P(ZEND_THIS);
  veskTimeout rt = veskTimeoutFromDouble(connectTimeout);
  c->readTimeout.sec = rt.sec;
  c->readTimeout.usec = rt.usec;
  zend_string *user = nullptr, *pass = nullptr;
  if (context) {
    if (zval *auth = zend_hash_str_find(context, "auth", 4)) veskGetAuthInfoZVal(&user, &pass, auth);
  }
  veskConnect(c, host, port, 0, user, pass, connectTimeout, commandTimeout, context);
  if (user) zend_string_release(user);
  veskReleaseSecret(pass);
}

void veskConnectMethod(INTERNAL_FUNCTION_PARAMETERS) {
  zend_string *host, *persistentId = nullptr;
  zend_long port = -1, retryInterval = 0, database = 0;
  double timeout = 0, readTimeout = 0;
  HashTable *context = nullptr;
  ZEND_PARSE_PARAMETERS_START(1, 8)
    Z_PARAM_STR(host)
    Z_PARAM_OPTIONAL
    Z_PARAM_LONG(port)
    Z_PARAM_DOUBLE(timeout)
    Z_PARAM_STR_OR_NULL(persistentId)
    Z_PARAM_LONG(retryInterval)
    Z_PARAM_DOUBLE(readTimeout)
    Z_PARAM_ARRAY_HT_OR_NULL(context)
    Z_PARAM_LONG(database)
  ZEND_PARSE_PARAMETERS_END();
  (void)persistentId;
  (void)retryInterval;
  if (database < 0) {
    veskThrow("Database number can't be negative!");
    RETURN_FALSE;
  }
  veskClient *c = Z_VESK_CLIENT_P(ZEND_THIS);
  zend_string *user = nullptr, *pass = nullptr;
  if (context) {
    if (zval *auth = zend_hash_str_find(context, "auth", 4)) veskGetAuthInfoZVal(&user, &pass, auth);
  }
  int rc = veskConnect(c, host, port, database, user, pass, timeout, readTimeout, context);
  if (user) zend_string_release(user);
  veskReleaseSecret(pass);
  RETURN_BOOL(rc == 0);
}

/* The current link's settings as a body to change. Its strings point into the link. */
static const veskLink *veskCurrentLink(veskClient *c) {
  return veskCacheGetLinkByDb(veskCache(), (uint64_t)c->link);
}

void veskSelectMethod(INTERNAL_FUNCTION_PARAMETERS) {
  zval *db;
  ZEND_PARSE_PARAMETERS_START(1, 1)
    Z_PARAM_ZVAL(db)
  ZEND_PARSE_PARAMETERS_END();
  /* The engine's int coercion, as phpredis's int parameter has it: "3", " 3", "3.0", 3.0 and
   * true are database 3 (or 1); "3x", "x" and arrays are refused. */
  zend_long number = 0;
  bool integer = Z_TYPE_P(db) == IS_LONG ? (number = Z_LVAL_P(db), true) : zend_parse_arg_long_weak(db, &number, 1);
  if (EG(exception)) RETURN_THROWS();
  veskClient *c = Z_VESK_CLIENT_P(ZEND_THIS);
  if (!integer || number < 0 || number > INT32_MAX) {
    char text[96];
    if (!integer) snprintf(text, sizeof text, "Database number must be an integer, %s given", zend_zval_type_name(db));
    else snprintf(text, sizeof text, "%s", number < 0 ? "Database number must be >= 0" : "Database number out of range");
    veskSetLastError(c, text);
    VESK_G(requestStats)[VESK_STAT_ERRORS]++;
    php_error_docref(nullptr, E_WARNING, "%s", text);
    RETURN_FALSE;
  }
  if (veskGetSyncedObject(&c, ZEND_THIS) != 0) RETURN_FALSE;
  const veskLink *link = veskCurrentLink(c);
  if (!link) RETURN_FALSE;
  if (link->settings.database == number) RETURN_TRUE;
  veskConnBody body = link->settings;
  body.database = (int32_t)number;
  RETURN_BOOL(veskUseLink(c, &body, true, true) == 0);
}

void veskAuthMethod(INTERNAL_FUNCTION_PARAMETERS) {
  zval *value;
  ZEND_PARSE_PARAMETERS_START(1, 1)
    Z_PARAM_ZVAL(value)
  ZEND_PARSE_PARAMETERS_END();
  veskClient *c;
  if (veskGetSyncedObject(&c, ZEND_THIS) != 0) RETURN_FALSE;
  zend_string *user, *pass;
  if (veskGetAuthInfoZVal(&user, &pass, value) != 0) {
    veskThrow("Can't parse AUTH information");
    RETURN_FALSE;
  }
  int rc = -1;
  if ((user && ZSTR_LEN(user) > VESK_LINK_USER_MAX) || ZSTR_LEN(pass) > VESK_LINK_PASS_MAX) {
    veskThrow("Invalid username and/or password");
  } else if (const veskLink *link = veskCurrentLink(c)) {
    veskConnBody body = link->settings;
    body.user = user && ZSTR_LEN(user) ? ZSTR_VAL(user) : nullptr;
    body.userLength = body.user ? (uint32_t)ZSTR_LEN(user) : 0;
    body.passwordKind = VESK_PASS_PLAIN;
    body.password = ZSTR_VAL(pass);
    body.passwordLength = (uint32_t)ZSTR_LEN(pass);
    body.passBlocks = nullptr;
    body.passBlockCount = body.passLength = 0;
    rc = veskUseLink(c, &body, true);
  }
  if (user) zend_string_release(user);
  veskReleaseSecret(pass);
  RETURN_BOOL(rc == 0);
}

void veskRefreshHandlesMethod(INTERNAL_FUNCTION_PARAMETERS) {
  ZEND_PARSE_PARAMETERS_NONE();
  veskRefreshReaderSlot();
  if (!VESK_G(readerSlot)) {
    veskThrow("Can't get a new epoch record");
    RETURN_FALSE;
  }
  RETURN_TRUE;
}

int veskLinkGetCommandTimeout(uint32_t index, int64_t *sec, int32_t *usec) {
  veskLink *link = veskCacheGetLinkByDb(veskCache(), index);
  if (!link) return -1;
  *sec = __atomic_load_n(&link->settings.commandTimeout.sec, __ATOMIC_ACQUIRE);
  *usec = __atomic_load_n(&link->settings.commandTimeout.usec, __ATOMIC_RELAXED);
  return 0;
}

/* Vesk\Cluster's connection to one seed: the constructor's road with an auth value. */
int veskClientConnect(veskClient *c, zend_string *host, zend_long port, zval *auth, double connectTimeout,
                      double commandTimeout, HashTable *context) {
  zend_string *user = nullptr, *pass = nullptr;
  if (auth) veskGetAuthInfoZVal(&user, &pass, auth);
  int rc = veskConnect(c, host, port, 0, user, pass, connectTimeout, commandTimeout, context);
  if (user) zend_string_release(user);
  veskReleaseSecret(pass);
  return rc;
}
