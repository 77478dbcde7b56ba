/* The client's dedicated connection: a synchronous connection of this process's own, opened on
 * first need with the link's parameters (TLS, credentials, database, connect bound) and closed
 * at the end of the request. It carries what would hold the shared link for one caller: WATCH
 * and the transaction after it, blocking commands, and subscriptions. Commands still format into
 * request records (the held stack returns them after a fatal error), but their words go out here
 * and the record goes back before any wait; a command that may write then sends a fence down the
 * request path (fence.h), so the worker drops what it wrote from the cache before the writer can
 * read it back. publish() is an ordinary shared-link command. */
#include <string>

#include "batch.h"

extern "C" {
#include "zend_exceptions.h"
}

#include "builders.h"
#include "commands.h"
#include "fence.h"
#include "format.h"
#include "links.h"
#include "surface.h"
#include "sync_conn.h"
#include "vesk_shared.h"

struct veskDedicated {
  veskSyncConn *conn;
  veskClient *owner;
  pid_t pid;        /* the process that opened it: a forked child opens its own */
  int64_t link;     /* the link whose parameters it was opened with */
  bool watching;    /* WATCH sent, no EXEC/DISCARD/UNWATCH since */
  int64_t channels; /* subscriptions the server last reported, inside subscribe() */
  bool subscribing; /* inside subscribe()/psubscribe() */
  veskDedicated *next;
};

/* ---- opening and closing ------------------------------------------------------------------- */

static long veskReadMs(const veskClient *client) {
  if (client->readTimeout.sec <= 0 && client->readTimeout.usec <= 0) return -1;
  return (long)(client->readTimeout.sec * 1000 + client->readTimeout.usec / 1000);
}

static void veskDedicatedUnlink(veskDedicated *d) {
  for (veskDedicated **p = &VESK_G(dedicatedList); *p; p = &(*p)->next) {
    if (*p != d) continue;
    *p = d->next;
    return;
  }
}

void veskDedicatedClose(veskClient *client) {
  veskDedicated *d = client->dedicated;
  if (!d) return;
  client->dedicated = nullptr;
  veskDedicatedUnlink(d);
  veskSyncConnClose(d->conn);
  pefree(d, 1);
}

/* Request shutdown: objects that outlive it lose their connection here. */
void veskDedicatedShutdown() {
  while (veskDedicated *d = VESK_G(dedicatedList)) veskDedicatedClose(d->owner);
}

/* Closes after a failure (the connection's state is unknown) and throws its text. */
static void veskDedicatedFail(veskClient *client, const char *text) {
  veskSetLastError(client, text);
  zend_throw_exception_ex(vesk_exception_ce, 0, "%s", text);
  veskDedicatedClose(client);
}

static void veskDedicatedFailConn(veskClient *client) {
  veskSyncConn *c = client->dedicated->conn;
  char text[400], name[600] = "the server";
  if (const veskLink *link = veskCacheGetLinkByDb(veskCache(), (uint64_t)client->link)) veskLinkName(link, name, sizeof name);
  if (veskSyncConnErrorCode(c) == VESK_ERR_TIMEOUT) snprintf(text, sizeof text, "Redis at %.200s: read timed out on the client's own connection", name);
  else snprintf(text, sizeof text, "Redis at %.200s: the client's own connection failed: %.150s", name, veskSyncConnError(c));
  veskDedicatedFail(client, text);
}

/* Reads the next reply that is not a push. */
static veskReply *veskDedicatedReply(veskClient *client, long ms) {
  for (;;) {
    veskReply *r;
    if (veskSyncConnRead(client->dedicated->conn, &r, ms) != 0) {
      veskDedicatedFailConn(client);
      return nullptr;
    }
    if (r->type != VESK_REPLY_PUSH) return r;
    veskReplyFree(nullptr, r);
  }
}

/* One handshake step: sends and reads; an error reply fails the connection. */
static bool veskHandshakeStep(veskClient *client, int argc, const char *const *argv, const size_t *lens) {
  veskSyncConn *c = client->dedicated->conn;
  if (veskSyncConnAppend(c, argc, argv, lens) != 0 || veskSyncConnFlush(c, veskReadMs(client)) != 0) {
    veskDedicatedFailConn(client);
    return false;
  }
  veskReply *r = veskDedicatedReply(client, veskReadMs(client));
  if (!r) return false;
  bool ok = r->type != VESK_REPLY_ERROR;
  if (!ok) {
    char text[192];
    /* HELLO's own NOAUTH asks for HELLO AUTH; the caller's answer is auth(), as for any command. */
    if (r->str && r->len >= 6 && memcmp(r->str, "NOAUTH", 6) == 0)
      snprintf(text, sizeof text, "%s", "NOAUTH Authentication required.");
    else
      snprintf(text, sizeof text, "Dedicated connection refused: %s", r->str ? r->str : "");
    veskDedicatedFail(client, text);
  }
  veskReplyFree(nullptr, r);
  return ok;
}

/* The client's connection, opened when it has none (or one to another link). Null after
 * throwing. */
static veskSyncConn *veskDedicatedConn(veskClient *client) {
  if (client->dedicated && client->dedicated->link == client->link && client->dedicated->pid == veskPid)
    return client->dedicated->conn;
  veskDedicatedClose(client);
  const veskLink *link = veskCacheGetLinkByDb(veskCache(), (uint64_t)client->link);
  if (!link) {
    zend_throw_exception_ex(vesk_exception_ce, 0, "%s", "Can't find database");
    return nullptr;
  }
  const veskConnBody &s = link->settings;
  std::string host(s.host ? s.host : "", s.hostLength);
  veskConnOptions o{};
  o.kind = s.kind == VESK_LINK_UNIX ? VESK_CONN_UNIX : VESK_CONN_TCP;
  o.host = host.c_str();
  o.port = s.port;
  int64_t connectMs = s.connectTimeout.sec * 1000 + s.connectTimeout.usec / 1000;
  if (connectMs <= 0) connectMs = VESK_LINK_DEFAULT_CONNECT_MS;
  o.connectTimeout = timeval{(time_t)(connectMs / 1000), (suseconds_t)(connectMs % 1000) * 1000};
  if (s.tls.enabled) {
    o.tls = true;
    o.tlsOptions.caFile = s.tls.caFile;
    o.tlsOptions.caPath = s.tls.caPath;
    o.tlsOptions.certFile = s.tls.certFile;
    o.tlsOptions.keyFile = s.tls.keyFile;
    o.tlsOptions.verifyPeer = s.tls.verify & VESK_TLS_VERIFY_PEER;
    o.tlsOptions.verifyPeerName = s.tls.verify & VESK_TLS_VERIFY_NAME;
    o.tlsOptions.peerName = s.tls.peerName[0] ? s.tls.peerName : nullptr;
  }
  char err[160];
  veskSyncConn *c = veskSyncConnOpen(&o, err, sizeof err);
  if (!c) {
    char text[224];
    snprintf(text, sizeof text, "Dedicated connection failed: %s", err);
    veskSetLastError(client, text);
    zend_throw_exception_ex(vesk_exception_ce, 0, "%s", text);
    return nullptr;
  }
  veskDedicated *d = (veskDedicated *)pecalloc(1, sizeof(veskDedicated), 1);
  d->conn = c;
  d->owner = client;
  d->pid = veskPid;
  d->link = client->link;
  d->next = VESK_G(dedicatedList);
  VESK_G(dedicatedList) = d;
  client->dedicated = d;

  bool auth = (s.user && s.userLength) || s.passwordKind != VESK_PASS_NONE;
  bool ok;
  if (!auth) {
    const char *argv[] = {"HELLO", "3"};
    ok = veskHandshakeStep(client, 2, argv, nullptr);
  } else {
    char pass[VESK_LINK_PASS_MAX + 1] = {0};
    size_t passLength = 0;
    if (s.passwordKind == VESK_PASS_ENCIPHERED) {
      if (veskXteaDecodePass(pass, sizeof pass, s.passBlocks, s.passBlockCount, s.passLength, veskSharedData->passKey) == 0)
        passLength = (size_t)s.passLength;
    } else if (s.passwordKind == VESK_PASS_PLAIN) {
      passLength = s.passwordLength > VESK_LINK_PASS_MAX ? VESK_LINK_PASS_MAX : s.passwordLength;
      memcpy(pass, s.password, passLength);
    }
    const char *user = s.user && s.userLength ? s.user : "default";
    size_t userLength = s.user && s.userLength ? s.userLength : 7;
    const char *argv[] = {"HELLO", "3", "AUTH", user, pass};
    const size_t lens[] = {5, 1, 4, userLength, passLength};
    ok = veskHandshakeStep(client, 5, argv, lens);
    explicit_bzero(pass, sizeof pass);
  }
  if (ok && s.database != 0) {
    char db[16];
    snprintf(db, sizeof db, "%d", s.database);
    const char *argv[] = {"SELECT", db};
    ok = veskHandshakeStep(client, 2, argv, nullptr);
  }
  if (ok && client->name) {
    const char *argv[] = {"CLIENT", "SETNAME", ZSTR_VAL(client->name)};
    const size_t lens[] = {6, 7, ZSTR_LEN(client->name)};
    ok = veskHandshakeStep(client, 3, argv, lens);
  }
  return ok ? c : nullptr;
}

bool veskDedicatedSetName(veskClient *client) {
  if (!client->dedicated || client->dedicated->link != client->link || client->dedicated->pid != veskPid) return true;
  const char *name = client->name ? ZSTR_VAL(client->name) : "";
  const char *argv[] = {"CLIENT", "SETNAME", name};
  const size_t lens[] = {6, 7, client->name ? ZSTR_LEN(client->name) : 0};
  return veskHandshakeStep(client, 3, argv, lens);
}

bool veskDedicatedWatching(const veskClient *client) { return client->dedicated && client->dedicated->watching; }

/* ---- fences ---------------------------------------------------------------------------------- */

/* Whether a command may write, by the link's description of it (an unknown one may). */
static bool veskMayWrite(const veskClient *client, const veskKeyRequest *r) {
  if (r->argc < 1) return false;
  const veskCommand *rec = veskCacheGetCommand(veskCache(), (uint64_t)client->link, r->argv[0], r->argvlen[0]);
  if (!rec || (rec->arity == 0 && rec->flags == 0)) return true;
  bool movable = rec->flags & VESK_CMD_FLAG_MOVABLEKEYS;
  return (rec->flags & VESK_CMD_FLAG_WRITE) || (movable && !(rec->flags & VESK_CMD_FLAG_READONLY));
}

/* Sends the records (queued ones, in the per-process list) as fences and waits for them; records
 * that do not write are given back. Each record is handed over or given back exactly once. */
static void veskFenceAll(veskClient *client, veskKeyRequest **records, uint32_t count) {
  veskKeyRequest **fences = (veskKeyRequest **)safe_emalloc(count ? count : 1, sizeof *fences, 0);
  veskPending **pendings = (veskPending **)safe_emalloc(count ? count : 1, sizeof *pendings, 0);
  veskSnapshot **snaps = (veskSnapshot **)safe_emalloc(count ? count : 1, sizeof *snaps, 0);
  uint32_t n = 0;
  for (uint32_t i = 0; i < count; i++) {
    veskKeyRequest *r = records[i];
    bool writes = veskMayWrite(client, r);
    if (writes && veskFenceFromCommand(r) == 0) {
      fences[n] = r;
      pendings[n] = (veskPending *)ecalloc(1, sizeof(veskPending));
      ZVAL_UNDEF(&pendings[n]->context);
      snaps[n] = &pendings[n]->snapshot;
      n++;
      continue;
    }
    /* A write whose fence could not be built (no room to grow the record): the cache may hold
     * what it overwrote until the server's invalidation arrives. */
    if (writes) veskSetLastError(client, "A write on the dedicated connection could not be fenced");
    veskBatchForget(r);
    veskRequestGiveBack(r);
  }
  if (n && !veskRequestSubmitBatch(fences, snaps, n)) {
    for (uint32_t i = 0; i < n; i++) {
      veskBatchForget(fences[i]);
      veskRequestGiveBack(fences[i]);
    }
    zend_throw_exception_ex(vesk_exception_ce, 0, "%s", "The cache worker is not running");
    n = 0;
  }
  for (uint32_t i = 0; i < n; i++) veskBatchForget(fences[i]);
  for (uint32_t i = 0; i < n; i++) {
    if (!EG(exception)) {
      veskFutureMarker *m = veskAwaitMarker(client, pendings[i]);
      if (m) veskMarkerRelease(client, m);
    }
    efree(pendings[i]);
  }
  efree(fences);
  efree(pendings);
  efree(snaps);
}

/* ---- running calls ------------------------------------------------------------------------ */

/* The fence of a write whose record is gone: a new record with EXISTS and the command's words.
 * Waits for it; a fence that cannot be sent leaves the last error (the server's invalidation
 * still drops the keys, only later). */
static void veskFenceWords(veskClient *client, uint32_t argc, const char *const *argv, const size_t *lens) {
  zval ignored;
  veskCall fence;
  if (!veskCallBeginRaw(&fence, &ignored, client, "EXISTS", 6)) {
    veskSetLastError(client, "A write on the dedicated connection could not be fenced");
    return;
  }
  int rc = 0;
  for (uint32_t i = 0; i < argc && rc == 0; i++) rc = veskKeyRequestAppend(fence.request, argv[i], lens[i]);
  fence.request->replyCb = veskFenceCb;
  if (rc != 0 || !veskRequestSubmit(fence.request, &fence.pending->snapshot)) {
    veskCallAbort(&fence, &ignored);
    veskSetLastError(client, "A write on the dedicated connection could not be fenced");
    return;
  }
  veskDropHeld(fence.request);
  if (veskFutureMarker *m = veskAwaitMarker(client, fence.pending)) veskMarkerRelease(client, m);
  veskPendingFree(fence.pending);
}

void veskDedicatedQueue(veskCall *call, zval *return_value) {
  veskClient *client = call->client;
  int64_t blockMs = client->routeBlockMs;
  client->routeBlockMs = VESK_ROUTE_SHARED;
  if (client->dedicated && client->dedicated->subscribing) {
    veskCallAbort(call, return_value);
    veskSetLastError(client, "Only unsubscribe() and punsubscribe() may use the connection inside subscribe()");
    zend_throw_exception_ex(vesk_exception_ce, 0, "%s", ZSTR_VAL(client->lastError));
    return;
  }
  veskSyncConn *c = veskDedicatedConn(client);
  veskKeyRequest *r = call->request;
  if (!c || veskSyncConnAppend(c, (int)r->argc, r->argv, r->argvlen) != 0 || veskSyncConnFlush(c, veskReadMs(client)) != 0) {
    if (c) veskDedicatedFailConn(client);
    veskCallAbort(call, return_value);
    return;
  }
  /* The words are out: the record goes back before the wait, so a call that blocks holds no
   * shared record. A write keeps a copy of its words (request memory) for its fence. */
  uint32_t argc = r->argc;
  const char **argv = nullptr;
  size_t *lens = nullptr;
  if (veskMayWrite(client, r)) {
    size_t total = 0;
    for (uint32_t i = 0; i < argc; i++) total += r->argvlen[i];
    argv = (const char **)safe_emalloc(argc, sizeof *argv, 0);
    lens = (size_t *)safe_emalloc(argc, sizeof *lens, 0);
    char *bytes = (char *)emalloc(total ? total : 1);
    for (uint32_t i = 0; i < argc; i++) {
      memcpy(bytes, r->argv[i], r->argvlen[i]);
      argv[i] = bytes;
      lens[i] = r->argvlen[i];
      bytes += r->argvlen[i];
    }
  }
  veskDropHeld(r);
  veskRequestGiveBack(r);
  call->request = nullptr;
  /* The command's own block, then the read timeout as for any reply; 0 blocks for good. */
  long readMs = veskReadMs(client);
  long ms = blockMs == 0 || readMs < 0 ? -1 : blockMs > 0 ? (long)blockMs + readMs : readMs;
  veskReply *reply = veskDedicatedReply(client, ms);
  if (reply && reply->type != VESK_REPLY_ERROR && argv) veskFenceWords(client, argc, argv, lens);
  if (argv) {
    efree((void *)argv[0]);
    efree(argv);
    efree(lens);
  }
  if (!reply || EG(exception)) {
    if (reply) veskReplyFree(nullptr, reply);
    veskCallAbort(call, return_value);
    return;
  }
  call->pending->local = reply;
  ZVAL_PTR(return_value, call->pending);
}

void veskDedicatedExec(veskClient *client, veskBatch *b, zval *return_value) {
  ZVAL_FALSE(return_value);
  veskSyncConn *c = veskDedicatedConn(client);
  if (!c) return;
  client->dedicated->watching = false;
  const char *multi[] = {"MULTI"}, *exec[] = {"EXEC"};
  int rc = veskSyncConnAppend(c, 1, multi, nullptr);
  for (uint32_t i = 0; i < b->count && rc == 0; i++) {
    veskKeyRequest *r = b->entries[i].request;
    rc = veskSyncConnAppend(c, (int)r->argc, r->argv, r->argvlen);
  }
  if (rc == 0) rc = veskSyncConnAppend(c, 1, exec, nullptr);
  if (rc != 0 || veskSyncConnFlush(c, veskReadMs(client)) != 0) {
    veskDedicatedFailConn(client);
    return;
  }
  veskReply *r = nullptr;
  for (uint32_t i = 0; i < b->count + 2; i++) {
    if (r) veskReplyFree(nullptr, r);
    r = veskDedicatedReply(client, veskReadMs(client));
    if (!r) return;
    if (r->type == VESK_REPLY_ERROR && i + 1 < b->count + 2) veskSetLastError(client, r->str ? r->str : "");
  }
  if (r->type == VESK_REPLY_ARRAY) {
    array_init_size(return_value, b->count);
    for (uint32_t i = 0; i < b->count; i++) {
      zval v;
      ZVAL_FALSE(&v);
      veskBatchEntry &e = b->entries[i];
      if (i < r->elements) veskReplyValue(&v, client, e.raw, r->element[i], &e.pending->context, e.convert, true);
      add_next_index_zval(return_value, &v);
    }
  } else if (r->type == VESK_REPLY_ERROR) {
    veskReplyValue(return_value, client, 1, r, nullptr, nullptr, false);
    ZVAL_FALSE(return_value);
  }
  /* A nil EXEC: a watched key changed, nothing ran. */
  bool ran = r->type == VESK_REPLY_ARRAY;
  veskReplyFree(nullptr, r);
  if (!ran) return;
  veskKeyRequest **records = (veskKeyRequest **)safe_emalloc(b->count ? b->count : 1, sizeof *records, 0);
  for (uint32_t i = 0; i < b->count; i++) {
    records[i] = b->entries[i].request;
    b->entries[i].request = nullptr;
  }
  zval result;
  ZVAL_COPY_VALUE(&result, return_value);
  veskFenceAll(client, records, b->count);
  ZVAL_COPY_VALUE(return_value, &result);
  efree(records);
}

void veskDedicatedUnwatch(veskClient *client) {
  if (!client->dedicated || !client->dedicated->watching) return;
  client->dedicated->watching = false;
  const char *argv[] = {"UNWATCH"};
  veskSyncConn *c = client->dedicated->conn;
  if (veskSyncConnAppend(c, 1, argv, nullptr) != 0 || veskSyncConnFlush(c, veskReadMs(client)) != 0) {
    veskDedicatedFailConn(client);
    return;
  }
  if (veskReply *r = veskDedicatedReply(client, veskReadMs(client))) veskReplyFree(nullptr, r);
}

/* ---- the methods ----------------------------------------------------------------------------- */

/* Queues a formatted call (rc: the formatting's result) and, outside a batch, waits for and
 * converts its reply; inside one the method returns the client. */
static void veskRunCall(INTERNAL_FUNCTION_PARAMETERS, veskClient *client, veskCall *call, int rc, veskReplyFn convert) {
  veskCallFinish(call, return_value, rc);
  client->routeBlockMs = VESK_ROUTE_SHARED;
  if (Z_TYPE_P(return_value) == _IS_ERROR) RETURN_FALSE;
  if (Z_TYPE_P(return_value) != IS_PTR) return;
  veskPending *pending = (veskPending *)Z_PTR_P(return_value);
  ZVAL_NULL(return_value);
  if (client->batch) {
    veskBatchNote(client, pending, convert, 0);
    RETURN_OBJ_COPY(Z_OBJ_P(ZEND_THIS));
  }
  veskResolveFuture(return_value, client, 0, pending, convert);
  veskPendingFree(pending);
}

/* Appends keys: the elements of an array, or the values themselves. */
static int veskAppendKeyList(veskKeyRequest *r, veskClient *client, zval *args, uint32_t argc) {
  for (uint32_t i = 0; i < argc; i++) {
    zval *a = &args[i];
    ZVAL_DEREF(a);
    if (Z_TYPE_P(a) == IS_ARRAY) {
      zval *e;
      ZEND_HASH_FOREACH_VAL(Z_ARRVAL_P(a), e) {
        if (veskKeyRequestAppendKeyZVal(r, client->options.prefix, e) != 0) return -1;
      } ZEND_HASH_FOREACH_END();
    } else if (veskKeyRequestAppendKeyZVal(r, client->options.prefix, a) != 0) {
      return -1;
    }
  }
  return 0;
}

/* Routes the next queued call: a blocking command runs on the dedicated connection, except in a
 * transaction on the shared link, where the server does not block. False after throwing. */
static bool veskRouteBlocking(veskClient *client, double timeout) {
  if (client->batch && client->batch->mode == VESK_BATCH_PIPELINE) {
    veskSetLastError(client, "Blocking commands cannot wait inside a pipeline");
    zend_throw_exception_ex(vesk_exception_ce, 0, "%s", ZSTR_VAL(client->lastError));
    return false;
  }
  if (!client->batch) client->routeBlockMs = timeout > 0 ? (int64_t)(timeout * 1000) : 0;
  return true;
}

/* BLPOP, BRPOP, BZPOPMIN, BZPOPMAX: keys (or one array of them), then the timeout. */
static void veskBlockingPop(INTERNAL_FUNCTION_PARAMETERS, const char *name) {
  zval *args = nullptr;
  uint32_t argc = 0;
  ZEND_PARSE_PARAMETERS_START(2, -1)
    Z_PARAM_VARIADIC('+', args, argc)
  ZEND_PARSE_PARAMETERS_END();
  veskClient *client;
  if (veskGetSyncedObject(&client, ZEND_THIS) != 0) RETURN_FALSE;
  zval *timeout = &args[argc - 1];
  if (!veskRouteBlocking(client, zval_get_double(timeout))) RETURN_FALSE;
  veskCall call;
  if (!veskCallBeginRaw(&call, return_value, client, name, strlen(name))) {
    client->routeBlockMs = VESK_ROUTE_SHARED;
    RETURN_FALSE;
  }
  int rc = veskAppendKeyList(call.request, client, args, argc - 1);
  if (rc == 0) rc = veskFormatCommand(call.request, client, "z", timeout);
  veskRunCall(INTERNAL_FUNCTION_PARAM_PASSTHRU, client, &call, rc, veskBlockingPopReply);
}

void veskBlpopMethod(INTERNAL_FUNCTION_PARAMETERS) { veskBlockingPop(INTERNAL_FUNCTION_PARAM_PASSTHRU, "BLPOP"); }
void veskBrpopMethod(INTERNAL_FUNCTION_PARAMETERS) { veskBlockingPop(INTERNAL_FUNCTION_PARAM_PASSTHRU, "BRPOP"); }
void veskBzpopminMethod(INTERNAL_FUNCTION_PARAMETERS) { veskBlockingPop(INTERNAL_FUNCTION_PARAM_PASSTHRU, "BZPOPMIN"); }
void veskBzpopmaxMethod(INTERNAL_FUNCTION_PARAMETERS) { veskBlockingPop(INTERNAL_FUNCTION_PARAM_PASSTHRU, "BZPOPMAX"); }

/* BLMPOP timeout numkeys keys LEFT|RIGHT [COUNT n]; BZMPOP the same with MIN|MAX. The reply
 * converts as LMPOP's and ZMPOP's do. */
static void veskBlockingMpop(INTERNAL_FUNCTION_PARAMETERS, const char *name) {
  double timeout;
  HashTable *keys;
  zend_string *from;
  zend_long count = 0;
  ZEND_PARSE_PARAMETERS_START(3, 4)
    Z_PARAM_DOUBLE(timeout)
    Z_PARAM_ARRAY_HT(keys)
    Z_PARAM_STR(from)
    Z_PARAM_OPTIONAL
    Z_PARAM_LONG(count)
  ZEND_PARSE_PARAMETERS_END();
  veskClient *client;
  if (veskGetSyncedObject(&client, ZEND_THIS) != 0) RETURN_FALSE;
  if (zend_hash_num_elements(keys) == 0) RETURN_FALSE;
  if (!veskRouteBlocking(client, timeout)) RETURN_FALSE;
  veskCall call;
  if (!veskCallBeginRaw(&call, return_value, client, name, strlen(name))) {
    client->routeBlockMs = VESK_ROUTE_SHARED;
    RETURN_FALSE;
  }
  int rc = veskFormatCommand(call.request, client, "dl", timeout, (int64_t)zend_hash_num_elements(keys));
  zval *key;
  ZEND_HASH_FOREACH_VAL(keys, key) {
    if (rc == 0) rc = veskKeyRequestAppendKeyZVal(call.request, client->options.prefix, key);
  } ZEND_HASH_FOREACH_END();
  if (rc == 0) rc = veskFormatCommand(call.request, client, "S", from);
  if (rc == 0 && count > 0) rc = veskFormatCommand(call.request, client, "sl", "COUNT", (size_t)5, (int64_t)count);
  veskRunCall(INTERNAL_FUNCTION_PARAM_PASSTHRU, client, &call, rc, veskMpopReply);
}

void veskBlmpopMethod(INTERNAL_FUNCTION_PARAMETERS) { veskBlockingMpop(INTERNAL_FUNCTION_PARAM_PASSTHRU, "BLMPOP"); }
void veskBzmpopMethod(INTERNAL_FUNCTION_PARAMETERS) { veskBlockingMpop(INTERNAL_FUNCTION_PARAM_PASSTHRU, "BZMPOP"); }

/* BRPOPLPUSH src dst timeout; BLMOVE src dst from to timeout. */
static void veskBlockingMove(INTERNAL_FUNCTION_PARAMETERS, bool lmove) {
  zend_string *src, *dst, *from = nullptr, *to = nullptr;
  zval *timeout;
  if (lmove) {
    ZEND_PARSE_PARAMETERS_START(5, 5)
      Z_PARAM_STR(src)
      Z_PARAM_STR(dst)
      Z_PARAM_STR(from)
      Z_PARAM_STR(to)
      Z_PARAM_ZVAL(timeout)
    ZEND_PARSE_PARAMETERS_END();
  } else {
    ZEND_PARSE_PARAMETERS_START(3, 3)
      Z_PARAM_STR(src)
      Z_PARAM_STR(dst)
      Z_PARAM_ZVAL(timeout)
    ZEND_PARSE_PARAMETERS_END();
  }
  veskClient *client;
  if (veskGetSyncedObject(&client, ZEND_THIS) != 0) RETURN_FALSE;
  if (!veskRouteBlocking(client, zval_get_double(timeout))) RETURN_FALSE;
  veskCall call;
  bool started = lmove ? veskCallBeginRaw(&call, return_value, client, "BLMOVE", 6)
                       : veskCallBeginRaw(&call, return_value, client, "BRPOPLPUSH", 10);
  if (!started) {
    client->routeBlockMs = VESK_ROUTE_SHARED;
    RETURN_FALSE;
  }
  int rc = veskFormatCommand(call.request, client, "KK", src, dst);
  if (rc == 0 && lmove) rc = veskFormatCommand(call.request, client, "SS", from, to);
  if (rc == 0) rc = veskFormatCommand(call.request, client, "z", timeout);
  veskRunCall(INTERNAL_FUNCTION_PARAM_PASSTHRU, client, &call, rc, nullptr);
}

void veskBrpoplpushMethod(INTERNAL_FUNCTION_PARAMETERS) { veskBlockingMove(INTERNAL_FUNCTION_PARAM_PASSTHRU, false); }
void veskBlmoveMethod(INTERNAL_FUNCTION_PARAMETERS) { veskBlockingMove(INTERNAL_FUNCTION_PARAM_PASSTHRU, true); }

void veskWatchMethod(INTERNAL_FUNCTION_PARAMETERS) {
  zval *args = nullptr;
  uint32_t argc = 0;
  ZEND_PARSE_PARAMETERS_START(1, -1)
    Z_PARAM_VARIADIC('+', args, argc)
  ZEND_PARSE_PARAMETERS_END();
  veskClient *client;
  if (veskGetSyncedObject(&client, ZEND_THIS) != 0) RETURN_FALSE;
  if (client->batch) {
    veskSetLastError(client, "watch() must come before multi()");
    zend_throw_exception_ex(vesk_exception_ce, 0, "%s", ZSTR_VAL(client->lastError));
    RETURN_FALSE;
  }
  veskCall call;
  if (!veskCallBeginRaw(&call, return_value, client, "WATCH", 5)) RETURN_FALSE;
  client->routeBlockMs = -1;
  veskRunCall(INTERNAL_FUNCTION_PARAM_PASSTHRU, client, &call, veskAppendKeyList(call.request, client, args, argc), nullptr);
  if (Z_TYPE_P(return_value) == IS_TRUE && client->dedicated) client->dedicated->watching = true;
}

void veskUnwatchMethod(INTERNAL_FUNCTION_PARAMETERS) {
  ZEND_PARSE_PARAMETERS_NONE();
  veskClient *client;
  if (veskGetSyncedObject(&client, ZEND_THIS) != 0) RETURN_FALSE;
  veskDedicatedUnwatch(client);
  RETURN_BOOL(!EG(exception));
}

void veskPublishMethod(INTERNAL_FUNCTION_PARAMETERS) {
  zend_string *channel, *message;
  ZEND_PARSE_PARAMETERS_START(2, 2)
    Z_PARAM_STR(channel)
    Z_PARAM_STR(message)
  ZEND_PARSE_PARAMETERS_END();
  veskClient *client;
  if (veskGetSyncedObject(&client, ZEND_THIS) != 0) RETURN_FALSE;
  veskCall call;
  if (!veskCallBeginRaw(&call, return_value, client, "PUBLISH", 7)) RETURN_FALSE;
  veskRunCall(INTERNAL_FUNCTION_PARAM_PASSTHRU, client, &call, veskFormatCommand(call.request, client, "KS", channel, message), nullptr);
}

/* Calls the subscriber's callback with the client and the words after the message kind. */
static void veskDeliver(zval *self, zend_fcall_info *fci, zend_fcall_info_cache *fcc, veskReply **words, uint32_t n) {
  zval params[4], ret;
  ZVAL_COPY(&params[0], self);
  for (uint32_t i = 0; i < n; i++) ZVAL_STRINGL(&params[i + 1], words[i]->str ? words[i]->str : "", words[i]->len);
  fci->retval = &ret;
  fci->params = params;
  fci->param_count = n + 1;
  ZVAL_UNDEF(&ret);
  zend_call_function(fci, fcc);
  zval_ptr_dtor(&ret);
  for (uint32_t i = 0; i <= n; i++) zval_ptr_dtor(&params[i]);
}

static bool veskWordIs(const veskReply *r, const char *w) {
  return r->str && r->len == strlen(w) && strncasecmp(r->str, w, r->len) == 0;
}

/* SUBSCRIBE / PSUBSCRIBE: sends, then delivers messages until the server reports no
 * subscription left (unsubscribe() from the callback) or the callback throws. */
static void veskSubscribe(INTERNAL_FUNCTION_PARAMETERS, bool patterns) {
  HashTable *channels;
  zend_fcall_info fci = empty_fcall_info;
  zend_fcall_info_cache fcc = empty_fcall_info_cache;
  ZEND_PARSE_PARAMETERS_START(2, 2)
    Z_PARAM_ARRAY_HT(channels)
    Z_PARAM_FUNC(fci, fcc)
  ZEND_PARSE_PARAMETERS_END();
  veskClient *client;
  if (veskGetSyncedObject(&client, ZEND_THIS) != 0) RETURN_FALSE;
  if (client->batch || (client->dedicated && client->dedicated->subscribing)) {
    veskSetLastError(client, client->batch ? "subscribe() cannot be queued" : "Already subscribed");
    zend_throw_exception_ex(vesk_exception_ce, 0, "%s", ZSTR_VAL(client->lastError));
    RETURN_FALSE;
  }
  if (zend_hash_num_elements(channels) == 0) RETURN_FALSE;
  veskSyncConn *c = veskDedicatedConn(client);
  if (!c) RETURN_FALSE;
  veskCall call;
  if (!veskCallBeginRaw(&call, return_value, client, patterns ? "PSUBSCRIBE" : "SUBSCRIBE", patterns ? 10 : 9))
    RETURN_FALSE;
  zval arr;
  ZVAL_ARR(&arr, channels);
  int rc = veskAppendKeyList(call.request, client, &arr, 1);
  if (rc == 0) rc = veskSyncConnAppend(c, (int)call.request->argc, call.request->argv, call.request->argvlen);
  veskCallAbort(&call, return_value);
  if (rc != 0 || veskSyncConnFlush(c, veskReadMs(client)) != 0) {
    veskDedicatedFailConn(client);
    RETURN_FALSE;
  }
  veskDedicated *d = client->dedicated;
  d->subscribing = true;
  d->channels = 0;
  bool done = false;
  while (!done && !EG(exception)) {
    veskReply *r;
    if (veskSyncConnRead(c, &r, veskReadMs(client)) != 0) {
      veskDedicatedFailConn(client);
      RETURN_FALSE;
    }
    if ((r->type == VESK_REPLY_PUSH || r->type == VESK_REPLY_ARRAY) && r->elements >= 3 && r->element[0]->str) {
      veskReply **w = r->element;
      if (veskWordIs(w[0], "message")) {
        veskDeliver(ZEND_THIS, &fci, &fcc, w + 1, 2);
      } else if (veskWordIs(w[0], "pmessage") && r->elements >= 4) {
        veskDeliver(ZEND_THIS, &fci, &fcc, w + 1, 3);
      } else if (w[2]->type == VESK_REPLY_INTEGER) {
        d = client->dedicated;
        if (d) d->channels = w[2]->integer;
        done = d && d->channels == 0 && (veskWordIs(w[0], "unsubscribe") || veskWordIs(w[0], "punsubscribe"));
      }
    } else if (r->type == VESK_REPLY_ERROR) {
      veskSetLastError(client, r->str ? r->str : "");
      done = true;
    }
    veskReplyFree(nullptr, r);
    /* The callback may have closed the connection or moved the client to another link. */
    if (client->dedicated != d || !d || d->conn != c) {
      RETURN_FALSE;
    }
  }
  d->subscribing = false;
  /* Left by an exception: the connection is still subscribed, so it goes. */
  if (EG(exception)) {
    veskDedicatedClose(client);
    RETURN_FALSE;
  }
  /* A callback that unsubscribed more than once (messages kept arriving before the server took
   * its first UNSUBSCRIBE) left confirmations behind, which the next subscribe() would take for
   * its own end. PING's reply comes after all of them: read past everything up to it. */
  static const char *const ping[] = {"PING"};
  if (veskSyncConnAppend(c, 1, ping, nullptr) != 0 || veskSyncConnFlush(c, veskReadMs(client)) != 0) {
    veskDedicatedFailConn(client);
    RETURN_FALSE;
  }
  veskReply *pong = veskDedicatedReply(client, veskReadMs(client));
  if (!pong) RETURN_FALSE;
  veskReplyFree(nullptr, pong);
  RETURN_TRUE;
}

void veskSubscribeMethod(INTERNAL_FUNCTION_PARAMETERS) { veskSubscribe(INTERNAL_FUNCTION_PARAM_PASSTHRU, false); }
void veskPsubscribeMethod(INTERNAL_FUNCTION_PARAMETERS) { veskSubscribe(INTERNAL_FUNCTION_PARAM_PASSTHRU, true); }

static void veskUnsubscribe(INTERNAL_FUNCTION_PARAMETERS, bool patterns) {
  HashTable *channels = nullptr;
  ZEND_PARSE_PARAMETERS_START(0, 1)
    Z_PARAM_OPTIONAL
    Z_PARAM_ARRAY_HT_OR_NULL(channels)
  ZEND_PARSE_PARAMETERS_END();
  veskClient *client;
  if (veskGetSyncedObject(&client, ZEND_THIS) != 0) RETURN_FALSE;
  if (!client->dedicated || !client->dedicated->subscribing) {
    veskSetLastError(client, "unsubscribe() works only inside a subscribe() callback");
    RETURN_FALSE;
  }
  veskCall call;
  if (!veskCallBeginRaw(&call, return_value, client, patterns ? "PUNSUBSCRIBE" : "UNSUBSCRIBE", patterns ? 12 : 11))
    RETURN_FALSE;
  int rc = 0;
  if (channels) {
    zval arr;
    ZVAL_ARR(&arr, channels);
    rc = veskAppendKeyList(call.request, client, &arr, 1);
  }
  veskSyncConn *c = client->dedicated->conn;
  if (rc == 0) rc = veskSyncConnAppend(c, (int)call.request->argc, call.request->argv, call.request->argvlen);
  veskCallAbort(&call, return_value);
  if (rc != 0 || veskSyncConnFlush(c, veskReadMs(client)) != 0) {
    veskDedicatedFailConn(client);
    RETURN_FALSE;
  }
  RETURN_TRUE;
}

void veskUnsubscribeMethod(INTERNAL_FUNCTION_PARAMETERS) { veskUnsubscribe(INTERNAL_FUNCTION_PARAM_PASSTHRU, false); }
void veskPunsubscribeMethod(INTERNAL_FUNCTION_PARAMETERS) { veskUnsubscribe(INTERNAL_FUNCTION_PARAM_PASSTHRU, true); }
