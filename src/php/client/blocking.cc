/* The road of one command call in a PHP process: resolve the client's link, let the builder answer
 * from the cache or queue a request, wait on the request's event counter, claim the marker the
 * worker filed and convert it. Every shared resource a call holds (its request record until it
 * is queued, its marker until it is retired) sits in a process-global stack, so request shutdown
 * can give it back when a fatal error longjmps past the code that would have. */
#include "blocking.h"
#include "queries.h"

extern "C" {
#include "zend_exceptions.h"
}

#include "encoding.h"
#include "fatal.h"
#include "format.h"
#include "conn_requests.h"
#include "futures.h"
#include "links.h"
#include "queues.h"
#include "test_hooks.h"
#include "vesk_shared.h"

static void veskCount(int stat) { VESK_G(requestStats)[stat]++; }

static veskPending *veskPendingNew() {
  veskPending *p = (veskPending *)emalloc(sizeof(veskPending));
  memset(&p->snapshot, 0, sizeof p->snapshot);
  ZVAL_UNDEF(&p->context);
  p->local = nullptr;
  return p;
}

void veskPendingFree(veskPending *p) {
  zval_ptr_dtor(&p->context);
  if (p->local) veskReplyFree(nullptr, p->local);
  efree(p);
}

/* How long a call waits for a request record when every one is in use: the client's read
 * timeout, or the connection wait's default when it has none. */
static struct timespec veskRecordWait(const veskClient *client) {
  int64_t sec = client->readTimeout.sec, usec = client->readTimeout.usec;
  if (sec <= 0 && usec <= 0) return timespec{VESK_CONN_WAIT_DEFAULT_MS / 1000, 0};
  return timespec{(time_t)(sec + usec / 1000000), (long)(usec % 1000000) * 1000};
}

void veskSetLastError(veskClient *client, const char *text) {
  if (client->lastError) zend_string_release(client->lastError);
  client->lastError = zend_string_init(text, strlen(text), 0);
}

/* Takes a record into the held stack. */
veskKeyRequest *veskTakeRequest(veskClient *client) {
  if (VESK_G(heldCount) == VESK_MAX_HELD) {
    veskSetLastError(client, "Too many nested calls holding request records");
    return nullptr;
  }
  struct timespec wait = veskRecordWait(client);
  /* A pipeline pushes what it holds before it waits, so it never waits on records it holds. */
  veskKeyRequest *r = client->batch ? veskBatchClaim(client) : nullptr;
  if (!r) r = veskRequestTake(&wait);
  if (!r) {
    veskCount(VESK_STAT_EMPTY);
    veskSetLastError(client, veskWorkerAlive() ? "No free request record: all are in use (vesk.request_queue_size)"
                                               : "The cache worker is not running");
    return nullptr;
  }
  VESK_G(held)[VESK_G(heldCount)++] = r;
  return r;
}

/* Drops the top of the held stack (the record was queued or returned). */
void veskDropHeld(veskKeyRequest *r) {
  if (VESK_G(heldCount) == 0 || r != VESK_G(held)[VESK_G(heldCount) - 1]) veskFatal("%s: the record is not the top of the held stack", __func__);
  VESK_G(heldCount)--;
}

static void veskReturnRequest(veskKeyRequest *r) { veskRequestGiveBack(r); }

static bool veskCallStart(veskCall *call, zval *return_value, veskClient *client) {
  call->client = client;
  call->pending = nullptr;
  (void)veskRequestTakeRefused(); /* a refusal belongs to the call that met it */
  call->request = veskTakeRequest(client);
  if (!call->request) {
    ZVAL_ERROR(return_value);
    return false;
  }
  call->pending = veskPendingNew();
  VESK_TEST_PARK("request-held");
  return true;
}

bool veskCallBegin(veskCall *call, zval *return_value, veskClient *client, uint32_t id, veskCacheCbFn cacheCb) {
  if (!veskCallStart(call, return_value, client)) return false;
  if (veskKeyRequestInit(call->request, (uint32_t)client->link, id, veskRedisCb, cacheCb) != 0) {
    veskCallAbort(call, return_value);
    return false;
  }
  return true;
}

bool veskCallBeginRaw(veskCall *call, zval *return_value, veskClient *client, const char *name, size_t length) {
  if (!veskCallStart(call, return_value, client)) return false;
  if (veskKeyRequestInitStr(call->request, (uint32_t)client->link, name, length, veskRedisCb, nullptr) != 0) {
    veskCallAbort(call, return_value);
    return false;
  }
  return true;
}

/* Sets the client's last error and throws it. */
static void veskFailCall(veskClient *client, const char *text) {
  if (client->lastError) zend_string_release(client->lastError);
  client->lastError = zend_string_init(text, strlen(text), 0);
  zend_throw_exception_ex(vesk_exception_ce, 0, "%s", text);
}

static void veskSizeText(char *text, size_t size, const char *what, uint64_t bytes) {
  snprintf(text, size, "%s of %llu bytes does not fit the shared heap (vesk.maxmemory %lld)", what,
           (unsigned long long)bytes, (long long)veskCfgVals.maxMemory);
}

void veskCallAbort(veskCall *call, zval *return_value) {
  /* A request the heap could not grow for fails with its size, unless user code already threw. */
  size_t refused = veskRequestTakeRefused();
  if (refused && !EG(exception) && call->client) {
    char text[160];
    veskSizeText(text, sizeof text, "Request", refused);
    veskFailCall(call->client, text);
  }
  if (call->request) {
    veskReturnRequest(call->request);
    veskDropHeld(call->request);
    call->request = nullptr;
  }
  if (call->pending) veskPendingFree(call->pending);
  call->pending = nullptr;
  ZVAL_ERROR(return_value);
}

veskClusterRoutes veskClusterRouting;

void veskCallQueue(veskCall *call, zval *return_value) {
  veskClient *client = call->client;
  if (client->cluster && veskClusterRouting.queue(call, return_value)) return;
  if (client->routeBlockMs != VESK_ROUTE_SHARED && !client->batch) {
    veskDedicatedQueue(call, return_value);
    return;
  }
  client->routeBlockMs = VESK_ROUTE_SHARED;
  if (client->batch) {
    veskBatchQueue(call, return_value);
    return;
  }
  if (!veskRequestSubmit(call->request, &call->pending->snapshot)) {
    bool dead = !veskWorkerAlive();
    veskCallAbort(call, return_value);
    if (dead) zend_throw_exception_ex(vesk_exception_ce, 0, "%s", "The cache worker is not running");
    return;
  }
  veskDropHeld(call->request);
  call->request = nullptr;
  /* "requests" counts cache lookups (the query set's release), not commands sent. */
  ZVAL_PTR(return_value, call->pending);
}

void veskReleaseHeld() {
  while (VESK_G(heldCount)) veskReturnRequest(VESK_G(held)[--VESK_G(heldCount)]);
  veskBatchReleaseHeld();
  while (VESK_G(claimedCount)) veskFuturesDelMarker(&veskSharedData->futures, VESK_G(claimed)[--VESK_G(claimedCount)]);
}

/* ---- conversions ------------------------------------------------------------------------ */

/* A copied reply as a PHP value; nilRule: a nil at any depth becomes false, as the compatible
 * mode shows nil everywhere else. */
static void veskReplyToZValNil(zval *return_value, const veskReply *reply, bool nilRule);

void redisReplyToZVal(zval *return_value, const veskReply *reply) { veskReplyToZValNil(return_value, reply, false); }

static void veskReplyToZValNil(zval *return_value, const veskReply *reply, bool nilRule) {
  switch (reply->type) {
    case VESK_REPLY_STRING:
    case VESK_REPLY_STATUS:
    case VESK_REPLY_ERROR:
    case VESK_REPLY_BIGNUM:
    case VESK_REPLY_VERB:
      if (reply->str) RETVAL_STRINGL(reply->str, reply->len);
      else RETVAL_NULL();
      return;
    case VESK_REPLY_ARRAY:
    case VESK_REPLY_SET:
      array_init_size(return_value, (uint32_t)reply->elements);
      for (size_t i = 0; i < reply->elements; i++) {
        zval item;
        ZVAL_NULL(&item);
        veskReplyToZValNil(&item, reply->element[i], nilRule);
        add_next_index_zval(return_value, &item);
      }
      return;
    case VESK_REPLY_MAP:
      array_init_size(return_value, (uint32_t)(reply->elements / 2));
      for (size_t i = 0; i + 1 < reply->elements; i += 2) {
        const veskReply *k = reply->element[i];
        zval item;
        ZVAL_NULL(&item);
        veskReplyToZValNil(&item, reply->element[i + 1], nilRule);
        if (k->str) zend_symtable_str_update(Z_ARRVAL_P(return_value), k->str, k->len, &item);
        else if (k->type == VESK_REPLY_INTEGER) zend_hash_index_update(Z_ARRVAL_P(return_value), k->integer, &item);
        else zval_ptr_dtor(&item);
      }
      return;
    case VESK_REPLY_INTEGER: RETVAL_LONG(reply->integer); return;
    case VESK_REPLY_NIL:
      if (nilRule) RETVAL_FALSE;
      else RETVAL_NULL();
      return;
    case VESK_REPLY_DOUBLE: RETVAL_DOUBLE(reply->dval); return;
    case VESK_REPLY_BOOL: RETVAL_BOOL(reply->integer != 0); return;
    case VESK_REPLY_ATTR:
    case VESK_REPLY_PUSH: RETVAL_FALSE; return;
    default: return;
  }
}

static void veskNilValue(zval *out, const veskOptions *options) {
  if (options->phpredisCompat) ZVAL_FALSE(out);
  else ZVAL_NULL(out);
}

void veskFuturesMarkerToZVal(zval *return_value, veskFutureMarker *m, const veskOptions *clientOptions, int raw) {
  const veskOptions *unpackWith = raw ? &veskDefaultOptions : clientOptions;
  if (m->error) {
    RETURN_FALSE;
  }
  switch (m->type) {
    case VESK_REPLY_STRING:
    case VESK_REPLY_VERB:
      veskUnpack(unpackWith, return_value, m->payload.str.bytes ? m->payload.str.bytes : "", m->payload.str.length);
      return;
    case VESK_REPLY_BIGNUM: RETVAL_STRINGL(m->payload.str.bytes ? m->payload.str.bytes : "", m->payload.str.length); return;
    case VESK_REPLY_ARRAY:
    case VESK_REPLY_SET: {
      const veskArrayPayload &a = m->payload.array;
      array_init_size(return_value, a.count);
      for (uint32_t i = 0; i < a.count; i++) {
        zval item;
        if (a.items[i].bytes) veskUnpack(unpackWith, &item, a.items[i].bytes, a.items[i].length);
        else veskNilValue(&item, clientOptions);
        add_next_index_zval(return_value, &item);
      }
      return;
    }
    case VESK_REPLY_MAP: {
      const veskArrayPayload &a = m->payload.array;
      array_init_size(return_value, a.count / 2);
      for (uint32_t i = 0; i + 1 < a.count; i += 2) {
        zval item;
        if (a.items[i + 1].bytes) veskUnpack(unpackWith, &item, a.items[i + 1].bytes, a.items[i + 1].length);
        else veskNilValue(&item, clientOptions);
        const veskStringItem &k = a.items[i];
        zend_symtable_str_update(Z_ARRVAL_P(return_value), k.bytes ? k.bytes : "", k.length, &item);
      }
      return;
    }
    case VESK_REPLY_INTEGER: RETURN_LONG(m->payload.integer);
    case VESK_REPLY_BOOL: RETURN_BOOL(m->payload.integer != 0);
    case VESK_REPLY_NIL: veskNilValue(return_value, clientOptions); return;
    case VESK_REPLY_STATUS: RETURN_TRUE;
    case VESK_REPLY_ERROR: RETURN_FALSE;
    case VESK_REPLY_DOUBLE: RETURN_DOUBLE(m->payload.dval);
    case VESK_MARKER_CLONE: veskReplyToZValNil(return_value, m->payload.reply, clientOptions->phpredisCompat); return;
    default: RETURN_FALSE;
  }
}

/* What failed, in words, naming the server: the link's own account when it has one (the
 * server's refusal, the TLS verification failure), else the kind of failure. */
static const char *veskErrorMarkerText(const veskClient *client, const veskFutureMarker *m, char *buf, size_t size) {
  const char *what;
  switch (m->kind) {
    case 0:
      what = (m->flags & VESK_FUT_ERR_TYPE)      ? "the reply has the wrong type"
             : (m->flags & VESK_FUT_ERR_OOM)     ? "the shared heap has no room for the reply"
             : (m->flags & VESK_FUT_ERR_TIMEOUT) ? "timed out waiting for the reply"
                                                 : "the call failed";
      break;
    case VESK_ERR_IO: what = "the connection failed (I/O error)"; break;
    case VESK_ERR_EOF: what = "the server closed the connection"; break;
    case VESK_ERR_PROTOCOL: what = "the server's reply is not valid RESP (protocol error)"; break;
    case VESK_ERR_OOM: what = "out of memory"; break;
    case VESK_ERR_TIMEOUT: what = "timed out waiting for the reply"; break;
    default: what = "the connection failed"; break;
  }
  const veskLink *link = client->link >= 0 ? veskCacheGetLinkByDb(veskCache(), (uint64_t)client->link) : nullptr;
  if (!link) {
    snprintf(buf, size, "%s", what);
    return buf;
  }
  if (m->kind != 0 && (link->error || link->sslError) && link->errorText[0]) {
    veskLinkFormatError(link, buf, size);
    return buf;
  }
  char name[600];
  veskLinkName(link, name, sizeof name);
  snprintf(buf, size, "Redis at %.200s: %s", name, what);
  return buf;
}

/* Stores an error reply's text as the client's last error and retires the marker. */
void veskMarkerRelease(veskClient *client, veskFutureMarker *m) {
  if (!m->error && m->type == VESK_REPLY_ERROR) {
    if (client->lastError) zend_string_release(client->lastError);
    client->lastError = zend_string_init(m->payload.str.bytes ? m->payload.str.bytes : "", m->payload.str.length, 0);
  }
  if (VESK_G(claimedCount) == 0 || VESK_G(claimed)[VESK_G(claimedCount) - 1] != m) veskFatal("%s: the marker is not the top of the claimed stack", __func__);
  VESK_G(claimedCount)--;
  veskFuturesDelMarker(&veskSharedData->futures, m);
}

veskFutureMarker *veskAwaitMarker(veskClient *client, veskPending *pending) {
  int waited = veskObjectWait(&pending->snapshot, client->readTimeout.sec, client->readTimeout.usec, &veskWorkerWaitEnv);
  if (waited == VESK_WAIT_DEAD) {
    veskRecheckWorker = true;
    zend_throw_exception_ex(vesk_exception_ce, 0, "%s", "The cache worker is not running (it runs in the process that loaded vesk first: under php-fpm the master must load vesk, not only a pool)");
    return nullptr;
  }
  if (waited != 0) {
    const veskLink *link = veskCacheGetLinkByDb(veskCache(), (uint64_t)client->link);
    char name[600] = "the server";
    if (link) veskLinkName(link, name, sizeof name);
    zend_throw_exception_ex(vesk_exception_ce, VESK_ERR_TIMEOUT, "Redis at %.200s: read timed out: no reply within %.3g s",
                            name, (double)client->readTimeout.sec + (double)client->readTimeout.usec / 1e6);
    return nullptr;
  }
  veskFutureMarker *m = VESK_G(claimedCount) < VESK_MAX_HELD ? veskFuturesGetMarker(&veskSharedData->futures, pending->snapshot.futureId) : nullptr;
  if (!m) {
    const veskLink *link = veskCacheGetLinkByDb(veskCache(), (uint64_t)client->link);
    char text[512];
    int code = link ? (link->error ? link->error : link->sslError) : 0;
    bool noAuth = link && __atomic_load_n(&link->needsAuth, __ATOMIC_ACQUIRE);
    /* Unauthenticated: the server's own answer, as phpredis gives it. */
    if (noAuth) snprintf(text, sizeof text, "%s", link->errorText);
    else if (link && veskLinkErrToString(link)) veskLinkFormatError(link, text, sizeof text);
    else if (link) {
      char name[600];
      veskLinkName(link, name, sizeof name);
      snprintf(text, sizeof text, "Redis at %.200s: no reply arrived (the connection was lost)", name);
    } else snprintf(text, sizeof text, "%s", "No reply arrived (the connection was lost)");
    veskSetLastError(client, text);
    zend_throw_exception_ex(vesk_exception_ce, code, "%s", text);
    return nullptr;
  }
  VESK_G(claimed)[VESK_G(claimedCount)++] = m;
  VESK_TEST_PARK("marker-held");
  return m;
}

void veskMarkerValue(zval *return_value, veskClient *client, int raw, veskFutureMarker *m, zval *context,
                     veskReplyFn convert, bool quiet) {
  if (!m->error && m->type == VESK_REPLY_ERROR) {
    ZVAL_FALSE(return_value);
    const char *text = m->payload.str.bytes ? m->payload.str.bytes : "";
    bool auth = m->payload.str.length >= 6 && memcmp(text, "NOAUTH", 6) == 0;
    if (!quiet && (!client->options.phpredisCompat || auth)) {
      zend_throw_exception_ex(vesk_exception_ce, 0, "Redis returned '%s'", text);
    }
  } else if (m->error && (m->flags & (VESK_FUT_ERR_REPLY_SIZE | VESK_FUT_ERR_REQUEST_SIZE))) {
    char text[160];
    const char *what = (m->flags & VESK_FUT_ERR_REPLY_SIZE) ? "Reply" : "Request";
    veskSizeText(text, sizeof text, what, (uint64_t)m->payload.integer);
    veskFailCall(client, text);
    ZVAL_NULL(return_value);
  } else if (m->error) {
    char text[512];
    veskErrorMarkerText(client, m, text, sizeof text);
    if (quiet) {
      veskSetLastError(client, text);
      ZVAL_FALSE(return_value);
      return;
    }
    zend_throw_exception_ex(vesk_exception_ce, m->kind, "%s", text);
    ZVAL_NULL(return_value);
  } else if (convert) {
    convert(return_value, client, raw, m, context);
  } else {
    veskFuturesMarkerToZVal(return_value, m, &client->options, raw);
  }
}

void veskReplyValue(zval *return_value, veskClient *client, int raw, const veskReply *reply, zval *context,
                    veskReplyFn convert, bool quiet) {
  veskFutureMarker m;
  memset((void *)&m, 0, sizeof m);
  veskStringItem *items = nullptr;
  m.type = reply->type;
  switch (reply->type) {
    case VESK_REPLY_STRING:
    case VESK_REPLY_STATUS: /* TYPE's answer inside a transaction */
    case VESK_REPLY_ERROR:
    case VESK_REPLY_VERB:
    case VESK_REPLY_BIGNUM:
      m.payload.str.bytes = reply->str;
      m.payload.str.length = (uint32_t)reply->len;
      m.payload.str.flags = VESK_STRING_NOT_OWNED;
      break;
    case VESK_REPLY_ARRAY:
    case VESK_REPLY_MAP:
    case VESK_REPLY_SET: {
      /* Flat when every element is a string or nil, as the futures table files it. */
      bool flat = true;
      for (size_t i = 0; i < reply->elements && flat; i++)
        flat = reply->element[i]->type == VESK_REPLY_STRING || reply->element[i]->type == VESK_REPLY_NIL;
      if (!flat) {
        m.type = VESK_MARKER_CLONE;
        m.payload.reply = (veskReply *)reply;
        break;
      }
      items = reply->elements ? (veskStringItem *)safe_emalloc(reply->elements, sizeof *items, 0) : nullptr;
      for (size_t i = 0; i < reply->elements; i++) {
        const veskReply *e = reply->element[i];
        items[i].bytes = e->type == VESK_REPLY_NIL ? nullptr : (e->str ? e->str : (char *)"");
        items[i].length = (uint32_t)e->len;
      }
      m.payload.array.items = items;
      m.payload.array.count = (uint32_t)reply->elements;
      break;
    }
    case VESK_REPLY_INTEGER:
    case VESK_REPLY_BOOL: m.payload.integer = reply->integer; break;
    case VESK_REPLY_DOUBLE: m.payload.dval = reply->dval; break;
    default: break;
  }
  veskMarkerValue(return_value, client, raw, &m, context, convert, quiet);
  if (m.type == VESK_REPLY_ERROR) veskSetLastError(client, reply->str ? reply->str : "");
  if (items) efree(items);
}

void veskResolveFuture(zval *return_value, veskClient *client, int raw, veskPending *pending, veskReplyFn convert) {
  if (pending->local) {
    /* Answered on the dedicated connection. */
    veskReplyValue(return_value, client, raw, pending->local, &pending->context, convert, false);
    return;
  }
  veskFutureMarker *m = veskAwaitMarker(client, pending);
  if (!m) RETURN_NULL();
  veskMarkerValue(return_value, client, raw, m, &pending->context, convert, false);
  veskMarkerRelease(client, m);
}

/* ---- the two entry points ---------------------------------------------------------------- */

void veskCommandMethod(INTERNAL_FUNCTION_PARAMETERS, uint32_t id) {
  veskClient *client;
  if (veskGetSyncedObject(&client, ZEND_THIS) != 0) RETURN_FALSE;
  const veskPhpCommand &cmd = veskPhpCommands[id];
  if (!cmd.buildFn) {
    zend_throw_exception_ex(vesk_exception_ce, 0, "%s", "Command not available");
    RETURN_FALSE;
  }
  if (client->cluster) {
    veskClusterRouting.command(INTERNAL_FUNCTION_PARAM_PASSTHRU, client, id);
    return;
  }
  veskPending *pending = veskCommandQueue(INTERNAL_FUNCTION_PARAM_PASSTHRU, client, id);
  if (!pending) return;
  veskResolveFuture(return_value, client, 0, pending, cmd.replyFn);
  veskPendingFree(pending);
}

veskPending *veskCommandQueue(INTERNAL_FUNCTION_PARAMETERS, veskClient *client, uint32_t id) {
  const veskPhpCommand &cmd = veskPhpCommands[id];
  if (client->batch && !veskBatchAllows(client, id)) {
    ZVAL_FALSE(return_value);
    return nullptr;
  }
  cmd.buildFn(execute_data, return_value, client, id, cmd.queryFn, veskCommandTable[id].cacheCb);
  client->routeBlockMs = VESK_ROUTE_SHARED;
  if (Z_TYPE_P(return_value) == _IS_ERROR) {
    ZVAL_FALSE(return_value);
    return nullptr;
  }
  if (Z_TYPE_P(return_value) != IS_PTR) return nullptr;
  veskPending *pending = (veskPending *)Z_PTR_P(return_value);
  ZVAL_NULL(return_value);
  if (client->batch) {
    veskBatchNote(client, pending, cmd.replyFn, 0);
    ZVAL_OBJ_COPY(return_value, Z_OBJ_P(ZEND_THIS));
    return nullptr;
  }
  return pending;
}

/* Commands that would change what the connection every process shares sends back to others:
 * its reply stream (subscriber and monitor modes, CLIENT REPLY, a replica's SYNC/PSYNC/REPLCONF,
 * which turn it into a replication stream), its cache tracking, its authentication, database or
 * protocol, a flag for the next command (ASKING), a transaction around other processes'
 * commands, or a block that stalls everyone queued behind it. rawCommand refuses them before anything is sent;
 * the methods named take their place where there is one. */
struct veskGuarded {
  const char *name;
  const char *use; /* the method to call instead, or null */
};
static const veskGuarded veskGuardedCommands[] = {
    {"SUBSCRIBE", "subscribe"},     {"PSUBSCRIBE", "psubscribe"}, {"SSUBSCRIBE", nullptr},
    {"UNSUBSCRIBE", "unsubscribe"}, {"PUNSUBSCRIBE", "punsubscribe"}, {"SUNSUBSCRIBE", nullptr},
    {"MONITOR", nullptr},           {"HELLO", nullptr},           {"RESET", nullptr},
    {"QUIT", nullptr},              {"AUTH", "auth"},             {"SELECT", "select"},
    {"MULTI", "multi"},             {"EXEC", "exec"},             {"DISCARD", "discard"},
    {"WATCH", "watch"},             {"UNWATCH", "unwatch"},       {"READONLY", nullptr},
    {"READWRITE", nullptr},         {"ASKING", nullptr},          {"SYNC", nullptr},
    {"PSYNC", nullptr},             {"REPLCONF", nullptr},
};
/* Blocking commands, for a server whose COMMAND reply did not flag them. */
static const char *const veskBlockingCommands[] = {"BLPOP", "BRPOP", "BRPOPLPUSH", "BLMOVE", "BLMPOP",
                                                   "BZPOPMIN", "BZPOPMAX", "BZMPOP", "WAIT", "WAITAOF"};
/* CLIENT subcommands that change this connection's own behaviour. */
static const char *const veskGuardedClient[] = {"REPLY", "TRACKING", "CACHING", "SETNAME", "SETINFO",
                                                "NO-EVICT", "NO-TOUCH"};

static bool veskWordIs(const zval *arg, const char *word) {
  return Z_TYPE_P(arg) == IS_STRING && zend_binary_strcasecmp(Z_STRVAL_P(arg), Z_STRLEN_P(arg), word, strlen(word)) == 0;
}

/* How long a blocking command may block, in ms, from its own arguments: the BLOCK option of
 * XREAD/XREADGROUP, the timeout of WAIT/WAITAOF (ms, last) and of the B* commands (seconds,
 * last; second word for BLMPOP/BZMPOP). -1 when none can be read (0 blocks forever). */
static int64_t veskRawBlockMs(const zend_string *name, uint32_t argc, zval *args, bool stream) {
  auto is = [&](const char *w) { return zend_binary_strcasecmp(ZSTR_VAL(name), ZSTR_LEN(name), w, strlen(w)) == 0; };
  if (argc < 2) return -1;
  if (stream) {
    for (uint32_t i = 1; i + 1 < argc; i++)
      if (veskWordIs(&args[i], "BLOCK")) return zval_get_long(&args[i + 1]);
    return -1;
  }
  if (is("WAIT") || is("WAITAOF")) return zval_get_long(&args[argc - 1]);
  double sec = zval_get_double(is("BLMPOP") || is("BZMPOP") ? &args[1] : &args[argc - 1]);
  return sec > 0 ? (int64_t)(sec * 1000) : 0;
}

/* True (with a Vesk\Exception thrown and the last error set) when the command must not reach
 * the shared connection. A blocking command is not refused: *blockMs tells the caller to run
 * it on the dedicated connection, which may block that long. */
static bool veskRawRefused(veskClient *client, const zend_string *name, const veskCommand *info, uint32_t argc,
                           zval *args, int64_t *blockMs) {
  *blockMs = VESK_ROUTE_SHARED;
  const char *use = nullptr;
  const char *why = nullptr;
  for (const veskGuarded &g : veskGuardedCommands) {
    /* A bare HELLO only reports the connection's state. */
    if (argc == 1 && strcmp(g.name, "HELLO") == 0) continue;
    if (zend_binary_strcasecmp(ZSTR_VAL(name), ZSTR_LEN(name), g.name, strlen(g.name)) == 0) {
      why = "it would change the connection every process shares";
      use = g.use;
      break;
    }
  }
  bool stream = zend_binary_strcasecmp(ZSTR_VAL(name), ZSTR_LEN(name), "XREAD", 5) == 0 ||
                zend_binary_strcasecmp(ZSTR_VAL(name), ZSTR_LEN(name), "XREADGROUP", 10) == 0;
  bool blocking = false;
  if (!why && stream) {
    for (uint32_t i = 1; i < argc; i++) blocking = blocking || veskWordIs(&args[i], "BLOCK");
  } else if (!why) {
    blocking = info && (info->flags & VESK_CMD_FLAG_BLOCKING);
    for (const char *b : veskBlockingCommands)
      blocking = blocking || zend_binary_strcasecmp(ZSTR_VAL(name), ZSTR_LEN(name), b, strlen(b)) == 0;
  }
  if (blocking) {
    /* Inside a transaction the server does not block; a pipeline waits for nobody's reply. */
    if (client->batch && veskBatchIsPipeline(client)) {
      why = "a blocking command cannot wait inside a pipeline";
    } else {
      if (!client->batch) *blockMs = veskRawBlockMs(name, argc, args, stream);
      return false;
    }
  }
  const char *sub = nullptr;
  if (!why && argc > 1 && zend_binary_strcasecmp(ZSTR_VAL(name), ZSTR_LEN(name), "CLIENT", 6) == 0) {
    for (const char *s : veskGuardedClient)
      if (veskWordIs(&args[1], s)) sub = s;
    if (sub) why = "it would change the connection every process shares";
  }
  if (!why) return false;
  zend_string *upper = sub ? zend_strpprintf(0, "CLIENT %s", sub) : zend_string_toupper((zend_string *)name);
  zend_string *text = use ? zend_strpprintf(0, "%s is not sent through rawCommand: %s; use %s()", ZSTR_VAL(upper), why, use)
                          : zend_strpprintf(0, "%s is not sent through rawCommand: %s", ZSTR_VAL(upper), why);
  zend_string_release(upper);
  if (client->lastError) zend_string_release(client->lastError);
  client->lastError = text;
  zend_throw_exception_ex(vesk_exception_ce, 0, "%s", ZSTR_VAL(text));
  return true;
}

void veskRawCommandMethod(INTERNAL_FUNCTION_PARAMETERS) {
  zval *args = nullptr;
  uint32_t argc = 0;
  ZEND_PARSE_PARAMETERS_START(1, -1)
    Z_PARAM_VARIADIC('+', args, argc)
  ZEND_PARSE_PARAMETERS_END();

  veskClient *client;
  if (veskGetSyncedObject(&client, ZEND_THIS) != 0) RETURN_FALSE;
  zend_string *tmp;
  zend_string *name = zval_get_tmp_string(&args[0], &tmp);
  const veskCommand *info = veskCacheGetCommand(veskCache(), (uint32_t)client->link, ZSTR_VAL(name), ZSTR_LEN(name));
  int64_t blockMs;
  if (veskRawRefused(client, name, info, argc, args, &blockMs)) {
    zend_tmp_string_release(tmp);
    RETURN_FALSE;
  }
  if (info) {
    int32_t arity = info->arity;
    if ((arity < 0 && (int64_t)argc < -(int64_t)arity) || (arity > 0 && (int64_t)argc != arity)) {
      /* The server's own text for the call it would refuse, lower-cased as it names commands. */
      zend_string *lower = zend_string_tolower(name);
      if (client->lastError) zend_string_release(client->lastError);
      client->lastError = zend_strpprintf(0, "ERR wrong number of arguments for '%s' command", ZSTR_VAL(lower));
      zend_string_release(lower);
      zend_tmp_string_release(tmp);
      php_error_docref(nullptr, E_WARNING, "%s", ZSTR_VAL(client->lastError));
      RETURN_FALSE;
    }
  }
  /* A cacheable table command may be answered from the cache, keys taken as given (no prefix)
   * and cached bytes returned undecoded. */
  /* HEXISTS and SISMEMBER answer the cache as booleans, where the server's integer is wanted. */
  if (blockMs == VESK_ROUTE_SHARED && info && info->id < VESK_COMMAND_COUNT && veskPhpCommands[info->id].rawQueryFn &&
      veskPhpCommands[info->id].queryFn && info->id != VESK_CMD_HEXISTS && info->id != VESK_CMD_SISMEMBER) {
    const veskPhpCommand &cmd = veskPhpCommands[info->id];
    veskQuerySet set;
    /* Arguments the server would refuse go to it, so the caller gets its error. */
    bool askable = cmd.rawQueryFn(&set, client, info->id, argc - 1, args + 1) != 0;
    if (veskTryCache(return_value, askable ? cmd.queryFn : nullptr, info->id, &set)) {
      veskResp2Value(return_value, info->id == VESK_CMD_HGETALL);
      zend_tmp_string_release(tmp);
      return;
    }
  }
  veskCall call;
  bool started = info && info->id != VESK_CMD_LEARNED
                     ? veskCallBegin(&call, return_value, client, info->id, info->cacheCb)
                     : veskCallBeginRaw(&call, return_value, client, ZSTR_VAL(name), ZSTR_LEN(name));
  zend_tmp_string_release(tmp);
  if (!started) RETURN_FALSE;
  client->routeBlockMs = blockMs;
  ZVAL_LONG(&call.pending->context, veskResp2Shape(Z_TYPE(args[0]) == IS_STRING ? Z_STRVAL(args[0]) : "",
                                                   Z_TYPE(args[0]) == IS_STRING ? Z_STRLEN(args[0]) : 0));
  for (uint32_t i = 1; i < argc; i++) {
    if (veskKeyRequestAppendZVal(call.request, nullptr, &args[i]) != 0 || EG(exception)) {
      client->routeBlockMs = VESK_ROUTE_SHARED;
      veskCallAbort(&call, return_value);
      RETURN_FALSE;
    }
  }
  veskCallQueue(&call, return_value);
  if (Z_TYPE_P(return_value) != IS_PTR) RETURN_FALSE;
  veskPending *pending = (veskPending *)Z_PTR_P(return_value);
  ZVAL_NULL(return_value);
  veskReplyFn convert = veskResp2Reply;
  if (client->batch) {
    veskBatchNote(client, pending, convert, 1);
    RETURN_OBJ_COPY(Z_OBJ_P(ZEND_THIS));
  }
  veskResolveFuture(return_value, client, 1, pending, convert);
  veskPendingFree(pending);
}
