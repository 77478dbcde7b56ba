/* pipeline(), multi(), exec() and discard() on the shared link. A queued call keeps its formatted
 * record instead of pushing it; exec() pushes a transaction's records, MULTI and EXEC around
 * them, as one chain with one compare-and-swap, so the worker sends them as one run and no other
 * process's command can fall inside. Pipelines need no such run: they push in chunks as they
 * grow (and before any wait for a record), so a pipeline of any length never waits on records
 * it holds itself. A transaction holds its records until exec() and is capped at veskBatchLimit();
 * a cluster's transaction over several nodes pushes one such run per node.
 * Queued records sit in a per-process list that request shutdown gives back after a fatal error;
 * a process killed meanwhile leaves records marked with its owner token for the cron. */
#include "batch.h"

extern "C" {
#include "zend_exceptions.h"
}

#include "commands.h"
#include "owner.h"
#include "queues.h"
#include "vesk_shared.h"

/* ---- the per-process list of queued records ------------------------------------------------ */

static void veskBatchHold(veskKeyRequest *r) {
  if (VESK_G(batchHeldCount) == VESK_G(batchHeldCap)) {
    uint32_t cap = VESK_G(batchHeldCap) ? VESK_G(batchHeldCap) * 2 : 64;
    VESK_G(batchHeld) = (veskKeyRequest **)perealloc(VESK_G(batchHeld), cap * sizeof(veskKeyRequest *), 1);
    VESK_G(batchHeldCap) = cap;
  }
  VESK_G(batchHeld)[VESK_G(batchHeldCount)++] = r;
}

void veskBatchForget(veskKeyRequest *r) {
  for (uint32_t i = VESK_G(batchHeldCount); i-- > 0;) {
    if (VESK_G(batchHeld)[i] != r) continue;
    VESK_G(batchHeld)[i] = VESK_G(batchHeld)[--VESK_G(batchHeldCount)];
    return;
  }
}

void veskBatchReleaseHeld() {
  while (VESK_G(batchHeldCount)) veskRequestGiveBack(VESK_G(batchHeld)[--VESK_G(batchHeldCount)]);
  VESK_G(batchGen)++;
}

uint32_t veskBatchLimit() {
  uint32_t n = veskSharedData ? veskSharedData->requests.count / 2 : 0;
  return n < 3 ? 3 : n;
}

/* ---- the batch record ------------------------------------------------------------------------ */

static void veskBatchThrow(veskClient *client, const char *text) {
  veskSetLastError(client, text);
  zend_throw_exception_ex(vesk_exception_ce, 0, "%s", text);
}

static void veskBatchFreeOne(veskBatch *b);

void veskBatchFree(veskClient *client) {
  veskBatch *b = client->batch;
  if (!b) return;
  client->batch = nullptr;
  if (b->outer) veskBatchFreeOne(b->outer);
  veskBatchFreeOne(b);
}

static void veskBatchFreeOne(veskBatch *b) {
  bool ours = b->gen == VESK_G(batchGen);
  for (uint32_t i = 0; i < b->count; i++) {
    veskBatchEntry &e = b->entries[i];
    if (e.request && ours) {
      veskBatchForget(e.request);
      veskRequestGiveBack(e.request);
    }
    if (e.pending) veskPendingFree(e.pending);
    zval_ptr_dtor(&e.result);
  }
  if (b->entries) efree(b->entries);
  if (b->nodeLinks) efree(b->nodeLinks);
  efree(b);
}

bool veskBatchIsPipeline(const veskClient *client) { return client->batch && client->batch->mode == VESK_BATCH_PIPELINE; }

/* Pushes entries [pushed, count) as one run. False after throwing: the worker is gone, and the
 * records stay queued for the batch's release. */
static bool veskBatchPushRest(veskClient *client, veskBatch *b) {
  uint32_t n = b->count - b->pushed;
  if (!n) return true;
  veskKeyRequest **requests = (veskKeyRequest **)safe_emalloc(n, sizeof *requests, 0);
  veskSnapshot **pending = (veskSnapshot **)safe_emalloc(n, sizeof *pending, 0);
  for (uint32_t i = 0; i < n; i++) {
    requests[i] = b->entries[b->pushed + i].request;
    pending[i] = &b->entries[b->pushed + i].pending->snapshot;
  }
  bool ok = veskRequestSubmitBatch(requests, pending, n);
  if (ok) {
    for (uint32_t i = 0; i < n; i++) {
      veskBatchForget(requests[i]);
      b->entries[b->pushed + i].request = nullptr;
    }
    b->pushed = b->count;
  }
  efree(requests);
  efree(pending);
  if (!ok) veskBatchThrow(client, "The cache worker is not running");
  return ok;
}

veskKeyRequest *veskBatchClaim(veskClient *client) {
  /* A try, not a wait: a miss here is no exhausted claim. */
  veskKeyRequest *r = veskSharedData ? veskRequestClaim(&veskSharedData->requests, veskOwnerSelf()) : nullptr;
  veskBatch *b = client->batch;
  if (!r && b->mode == VESK_BATCH_PIPELINE) veskBatchPushRest(client, b);
  return r;
}

void veskBatchQueue(veskCall *call, zval *return_value) {
  veskClient *client = call->client;
  veskBatch *b = client->batch;
  uint32_t link = call->request->link;
  /* A cluster's transaction (not one after watch(), which has one dedicated connection) may
   * span nodes: each node's part gets its own MULTI and EXEC, two more records. */
  bool spread = client->cluster && b->mode == VESK_BATCH_MULTI && !b->dedicated;
  uint32_t node = 0;
  while (spread && node < b->nodeCount && b->nodeLinks[node] != link) node++;
  uint32_t nodes = spread ? b->nodeCount + (node == b->nodeCount) : 1;
  if (b->mode == VESK_BATCH_MULTI && b->count + 1 + 2 * nodes > veskBatchLimit()) {
    veskCallAbort(call, return_value);
    char text[160];
    snprintf(text, sizeof text, "Transaction too long: at most %u commands (half of vesk.request_queue_size)",
             veskBatchLimit() - 2);
    veskBatchFree(client);
    veskBatchThrow(client, text);
    return;
  }
  if (b->count && b->link != link && !spread) {
    /* select() in the middle, or a cluster's key on another node: a pipeline, or a transaction
     * after watch(), runs on one link. */
    veskCallAbort(call, return_value);
    veskBatchFree(client);
    veskBatchThrow(client, client->cluster ? "A pipeline, or a transaction after watch(), of a cluster runs on one "
                                             "node: its keys must hash to one slot (use a {hash tag})"
                                           : "A pipeline or transaction runs on one database: select() before multi()");
    return;
  }
  if (!b->count) b->link = link;
  if (spread && node == b->nodeCount) {
    b->nodeLinks = (uint32_t *)safe_erealloc(b->nodeLinks, b->nodeCount + 1, sizeof *b->nodeLinks, 0);
    b->nodeLinks[b->nodeCount++] = link;
  }
  if (b->count == b->cap) {
    b->cap = b->cap ? b->cap * 2 : 16;
    b->entries = (veskBatchEntry *)safe_erealloc(b->entries, b->cap, sizeof *b->entries, 0);
  }
  veskKeyRequest *r = call->request;
  /* Inside a transaction the reply is QUEUED: nothing may be cached from it. Written keys are
   * dropped when that reply comes (the run keeps every other reply of the link out until EXEC);
   * the callbacks that only drop, on other links too, stay. */
  if (b->mode == VESK_BATCH_MULTI && r->cmd != VESK_CMD_SWAPDB && r->cmd != VESK_CMD_COPY && r->cmd != VESK_CMD_XGROUP)
    r->cacheCb = nullptr;
  veskDropHeld(r);
  veskBatchHold(r);
  call->request = nullptr;
  veskBatchEntry &e = b->entries[b->count++];
  e = veskBatchEntry{r, call->pending, nullptr, 0, {}};
  ZVAL_UNDEF(&e.result);
  ZVAL_PTR(return_value, call->pending);
  if (b->mode == VESK_BATCH_PIPELINE && b->count - b->pushed >= veskBatchLimit()) veskBatchPushRest(client, b);
}

void veskBatchNote(veskClient *client, veskPending *pending, veskReplyFn convert, int raw) {
  veskBatch *b = client->batch;
  if (!b || !b->count || b->entries[b->count - 1].pending != pending) return;
  b->entries[b->count - 1].convert = convert;
  b->entries[b->count - 1].raw = raw;
}

bool veskBatchAllows(veskClient *client, uint32_t id) {
  switch (id) {
    case VESK_CMD_SCAN: case VESK_CMD_SSCAN: case VESK_CMD_HSCAN: case VESK_CMD_ZSCAN:
      veskBatchThrow(client, "Scans cannot be queued in a pipeline or transaction");
      return false;
    default: return true;
  }
}

/* ---- exec ---------------------------------------------------------------------------------- */

/* Replies come back in push order and each record is freed after its reply is filed, so once the
 * last record of a run is freed every reply before it is in place: one sleep for the whole run
 * instead of one wake-up per reply. The waits that follow return at once. */
static void veskAwaitLast(veskClient *client, veskPending *last) {
  veskObjectWait(&last->snapshot, client->readTimeout.sec, client->readTimeout.usec, &veskWorkerWaitEnv);
}

static void veskPipelineExec(veskClient *client, veskBatch *b, zval *return_value) {
  if (!veskBatchPushRest(client, b)) return;
  for (uint32_t i = b->count; i-- > 0;) {
    if (!b->entries[i].pending) continue;
    veskAwaitLast(client, b->entries[i].pending);
    break;
  }
  array_init_size(return_value, b->count);
  for (uint32_t i = 0; i < b->count; i++) {
    veskBatchEntry &e = b->entries[i];
    if (!e.pending) { /* a transaction's result, in place */
      Z_TRY_ADDREF(e.result);
      add_next_index_zval(return_value, &e.result);
      continue;
    }
    veskFutureMarker *m = veskAwaitMarker(client, e.pending);
    if (!m) return; /* thrown; the rest are abandoned to the age rule */
    zval v;
    ZVAL_NULL(&v);
    veskMarkerValue(&v, client, e.raw, m, &e.pending->context, e.convert, true);
    veskMarkerRelease(client, m);
    add_next_index_zval(return_value, &v);
  }
}

/* The i-th result of a filed EXEC reply: flat arrays keep strings and nils only. */
static void veskExecElement(zval *out, veskClient *client, veskBatchEntry &e, veskFutureMarker *m, uint32_t i) {
  if (m->type == VESK_MARKER_CLONE) {
    veskReplyValue(out, client, e.raw, m->payload.reply->element[i], &e.pending->context, e.convert, true);
    return;
  }
  veskReply r;
  memset(&r, 0, sizeof r);
  const veskStringItem &item = m->payload.array.items[i];
  r.type = item.bytes ? VESK_REPLY_STRING : VESK_REPLY_NIL;
  r.str = item.bytes;
  r.len = item.length;
  veskReplyValue(out, client, e.raw, &r, &e.pending->context, e.convert, true);
}

/* A cluster's transaction over several nodes. Nothing was sent before exec() (and discard() sends
 * nothing), so each node gets MULTI, its part in the caller's order and EXEC as one run on its
 * link, and the results are put back in the caller's order. Each part is atomic on its node, not
 * the whole: exec() is false when any node's EXEC fails (a command it refused, an abort), though
 * the other nodes' parts have run. */
static void veskMultiExecNodes(veskClient *client, veskBatch *b, zval *return_value) {
  ZVAL_FALSE(return_value);
  uint32_t nodes = b->nodeCount;
  uint32_t *nodeOf = (uint32_t *)safe_emalloc(b->count, 2 * sizeof(uint32_t), 0);
  uint32_t *indexIn = nodeOf + b->count;
  uint32_t *sizes = (uint32_t *)ecalloc(nodes, sizeof(uint32_t));
  for (uint32_t i = 0; i < b->count; i++) {
    uint32_t j = 0;
    while (b->nodeLinks[j] != b->entries[i].request->link) j++;
    nodeOf[i] = j;
    indexIn[i] = sizes[j]++;
  }
  veskCall *multi = (veskCall *)ecalloc(nodes, sizeof(veskCall));
  veskCall *exec = (veskCall *)ecalloc(nodes, sizeof(veskCall));
  veskFutureMarker **results = (veskFutureMarker **)ecalloc(nodes, sizeof(veskFutureMarker *));
  int64_t saved = client->link;
  uint32_t begun = 0;
  while (begun < nodes) {
    client->link = b->nodeLinks[begun];
    zval ignored;
    ZVAL_NULL(&ignored);
    if (!veskCallBeginRaw(&multi[begun], &ignored, client, "MULTI", 5)) break;
    if (!veskCallBeginRaw(&exec[begun], &ignored, client, "EXEC", 4)) {
      veskCallAbort(&multi[begun], &ignored);
      break;
    }
    begun++;
  }
  client->link = saved;
  /* Every node's run is pushed, or none: a worker that cannot take one takes none. */
  uint32_t sent = 0;
  veskKeyRequest **requests = (veskKeyRequest **)safe_emalloc(b->count + 2, sizeof *requests, 0);
  veskSnapshot **pending = (veskSnapshot **)safe_emalloc(b->count + 2, sizeof *pending, 0);
  while (begun == nodes && sent < nodes) {
    uint32_t n = 0;
    requests[n] = multi[sent].request;
    pending[n++] = &multi[sent].pending->snapshot;
    for (uint32_t i = 0; i < b->count; i++) {
      if (nodeOf[i] != sent) continue;
      requests[n] = b->entries[i].request;
      pending[n++] = &b->entries[i].pending->snapshot;
    }
    requests[n] = exec[sent].request;
    pending[n++] = &exec[sent].pending->snapshot;
    if (!veskRequestSubmitBatch(requests, pending, n)) break;
    for (uint32_t i = 0; i < b->count; i++) {
      if (nodeOf[i] != sent) continue;
      veskBatchForget(b->entries[i].request);
      b->entries[i].request = nullptr;
    }
    sent++;
  }
  efree(requests);
  efree(pending);
  /* The held records are a stack: the last begun goes first. */
  for (uint32_t j = begun; j-- > 0;) {
    if (j >= sent) {
      zval ignored;
      ZVAL_NULL(&ignored);
      veskCallAbort(&exec[j], &ignored);
      veskCallAbort(&multi[j], &ignored);
    } else {
      veskDropHeld(exec[j].request);
      veskDropHeld(multi[j].request);
    }
  }
  bool failed = sent < nodes;
  if (failed && begun == nodes && !EG(exception)) veskBatchThrow(client, "The cache worker is not running");
  /* The runs went out together; each node's replies in turn. MULTI and the QUEUED replies
   * first: a command a node refused to queue becomes the last error, as on one server. */
  for (uint32_t j = 0; j < sent && !EG(exception); j++) {
    veskAwaitLast(client, exec[j].pending);
    veskFutureMarker *m = veskAwaitMarker(client, multi[j].pending);
    if (m) veskMarkerRelease(client, m);
    for (uint32_t i = 0; m && i < b->count; i++) {
      if (nodeOf[i] != j) continue;
      m = veskAwaitMarker(client, b->entries[i].pending);
      if (m) veskMarkerRelease(client, m);
    }
    if (m) m = veskAwaitMarker(client, exec[j].pending);
    if (!m) {
      failed = true;
      break;
    }
    if (m->error || (m->type != VESK_MARKER_CLONE && m->type != VESK_REPLY_ARRAY)) {
      zval v;
      ZVAL_NULL(&v);
      veskMarkerValue(&v, client, 1, m, nullptr, nullptr, false);
      zval_ptr_dtor(&v);
      veskMarkerRelease(client, m);
      failed = true;
      continue;
    }
    results[j] = m;
  }
  if (!failed && !EG(exception)) {
    array_init_size(return_value, b->count);
    for (uint32_t i = 0; i < b->count; i++) {
      veskFutureMarker *m = results[nodeOf[i]];
      uint32_t count = m->type == VESK_MARKER_CLONE ? (uint32_t)m->payload.reply->elements : m->payload.array.count;
      zval v;
      ZVAL_FALSE(&v);
      if (indexIn[i] < count) veskExecElement(&v, client, b->entries[i], m, indexIn[i]);
      add_next_index_zval(return_value, &v);
    }
  }
  /* Claimed markers are a stack too. */
  for (uint32_t j = nodes; j-- > 0;)
    if (results[j]) veskMarkerRelease(client, results[j]);
  for (uint32_t j = 0; j < nodes; j++) {
    if (j < sent) {
      veskPendingFree(multi[j].pending);
      veskPendingFree(exec[j].pending);
    }
  }
  efree(results);
  efree(exec);
  efree(multi);
  efree(sizes);
  efree(nodeOf);
}

static void veskMultiExec(veskClient *client, veskBatch *b, zval *return_value) {
  if (b->nodeCount > 1) {
    veskMultiExecNodes(client, b, return_value);
    return;
  }
  veskCall multi, exec;
  if (b->count && b->link != (uint32_t)client->link) {
    veskBatchThrow(client, "A pipeline or transaction runs on one database: select() before multi()");
    return;
  }
  if (!veskCallBeginRaw(&multi, return_value, client, "MULTI", 5)) {
    ZVAL_FALSE(return_value);
    return;
  }
  if (!veskCallBeginRaw(&exec, return_value, client, "EXEC", 4)) {
    veskCallAbort(&multi, return_value);
    ZVAL_FALSE(return_value);
    return;
  }
  uint32_t n = b->count + 2;
  veskKeyRequest **requests = (veskKeyRequest **)safe_emalloc(n, sizeof *requests, 0);
  veskSnapshot **pending = (veskSnapshot **)safe_emalloc(n, sizeof *pending, 0);
  requests[0] = multi.request;
  pending[0] = &multi.pending->snapshot;
  for (uint32_t i = 0; i < b->count; i++) {
    requests[i + 1] = b->entries[i].request;
    pending[i + 1] = &b->entries[i].pending->snapshot;
  }
  requests[n - 1] = exec.request;
  pending[n - 1] = &exec.pending->snapshot;
  bool ok = veskRequestSubmitBatch(requests, pending, n);
  efree(requests);
  efree(pending);
  if (!ok) {
    veskCallAbort(&exec, return_value);
    veskCallAbort(&multi, return_value);
    veskBatchThrow(client, "The cache worker is not running");
    ZVAL_FALSE(return_value);
    return;
  }
  veskDropHeld(exec.request);
  veskDropHeld(multi.request);
  for (uint32_t i = 0; i < b->count; i++) {
    veskBatchForget(b->entries[i].request);
    b->entries[i].request = nullptr;
  }
  b->pushed = b->count;
  ZVAL_FALSE(return_value);
  veskAwaitLast(client, exec.pending);
  /* MULTI and the QUEUED replies: an error among them (a command the server refused to queue)
   * is what EXEC's abort is about, so it becomes the last error. */
  veskFutureMarker *m = veskAwaitMarker(client, multi.pending);
  if (m) veskMarkerRelease(client, m);
  for (uint32_t i = 0; m && i < b->count; i++) {
    m = veskAwaitMarker(client, b->entries[i].pending);
    if (m) veskMarkerRelease(client, m);
  }
  if (m) m = veskAwaitMarker(client, exec.pending);
  if (m) {
    bool array = !m->error && (m->type == VESK_MARKER_CLONE || m->type == VESK_REPLY_ARRAY);
    if (!array) {
      /* EXECABORT, or a lost connection: the single-command rules decide between false and a
       * throw. */
      veskMarkerValue(return_value, client, 1, m, nullptr, nullptr, false);
      if (Z_TYPE_P(return_value) != IS_FALSE) ZVAL_FALSE(return_value);
    } else {
      uint32_t count = m->type == VESK_MARKER_CLONE ? (uint32_t)m->payload.reply->elements : m->payload.array.count;
      array_init_size(return_value, b->count);
      for (uint32_t i = 0; i < b->count; i++) {
        zval v;
        ZVAL_FALSE(&v);
        if (i < count) veskExecElement(&v, client, b->entries[i], m, i);
        add_next_index_zval(return_value, &v);
      }
    }
    veskMarkerRelease(client, m);
  }
  veskPendingFree(multi.pending);
  veskPendingFree(exec.pending);
}

/* ---- the methods ----------------------------------------------------------------------------- */

static void veskBatchBegin(INTERNAL_FUNCTION_PARAMETERS, int mode) {
  veskClient *client;
  if (veskGetSyncedObject(&client, ZEND_THIS) != 0) RETURN_FALSE;
  veskBatch *outer = nullptr;
  if (client->batch) {
    if (client->batch->mode == mode) RETURN_OBJ_COPY(Z_OBJ_P(ZEND_THIS));
    /* multi() inside pipeline(), as phpredis allows: what the pipeline holds goes first, the
     * transaction runs as one run of its own at its exec(), and its result takes its place
     * among the pipeline's. */
    if (mode != VESK_BATCH_MULTI || client->batch->outer || veskDedicatedWatching(client)) {
      veskBatchThrow(client, "A pipeline and a transaction cannot be mixed");
      RETURN_FALSE;
    }
    outer = client->batch;
    if (!veskBatchPushRest(client, outer)) RETURN_FALSE;
  }
  veskBatch *b = (veskBatch *)ecalloc(1, sizeof(veskBatch));
  b->mode = mode;
  b->dedicated = mode == VESK_BATCH_MULTI && veskDedicatedWatching(client);
  b->gen = VESK_G(batchGen);
  b->outer = outer;
  client->batch = b;
  RETURN_OBJ_COPY(Z_OBJ_P(ZEND_THIS));
}

void veskMultiMethod(INTERNAL_FUNCTION_PARAMETERS) {
  zend_long mode = VESK_BATCH_MULTI;
  ZEND_PARSE_PARAMETERS_START(0, 1)
    Z_PARAM_OPTIONAL
    Z_PARAM_LONG(mode)
  ZEND_PARSE_PARAMETERS_END();
  if (mode != VESK_BATCH_MULTI && mode != VESK_BATCH_PIPELINE) {
    zend_argument_value_error(1, "must be Vesk\\Vesk::MULTI or Vesk\\Vesk::PIPELINE");
    RETURN_THROWS();
  }
  veskBatchBegin(INTERNAL_FUNCTION_PARAM_PASSTHRU, (int)mode);
}

void veskPipelineMethod(INTERNAL_FUNCTION_PARAMETERS) {
  ZEND_PARSE_PARAMETERS_NONE();
  veskBatchBegin(INTERNAL_FUNCTION_PARAM_PASSTHRU, VESK_BATCH_PIPELINE);
}

void veskExecMethod(INTERNAL_FUNCTION_PARAMETERS) {
  ZEND_PARSE_PARAMETERS_NONE();
  veskClient *client;
  if (veskGetSyncedObject(&client, ZEND_THIS) != 0) RETURN_FALSE;
  veskBatch *b = client->batch;
  if (!b) {
    veskSetLastError(client, "exec() without multi() or pipeline()");
    RETURN_FALSE;
  }
  /* Off the client first: whatever the converters run goes the ordinary way. */
  client->batch = nullptr;
  if (veskBatch *outer = b->outer) {
    zval result;
    ZVAL_FALSE(&result);
    veskMultiExec(client, b, &result);
    if (!outer->count) outer->link = b->count ? b->link : (uint32_t)client->link;
    b->outer = nullptr;
    client->batch = b;
    veskBatchFree(client);
    client->batch = outer;
    if (EG(exception)) {
      zval_ptr_dtor(&result);
      veskBatchFree(client);
      RETURN_FALSE;
    }
    if (outer->count == outer->cap) {
      outer->cap = outer->cap ? outer->cap * 2 : 16;
      outer->entries = (veskBatchEntry *)safe_erealloc(outer->entries, outer->cap, sizeof *outer->entries, 0);
    }
    veskBatchEntry &e = outer->entries[outer->count++];
    e = veskBatchEntry{nullptr, nullptr, nullptr, 0, {}};
    ZVAL_COPY_VALUE(&e.result, &result);
    outer->pushed = outer->count;
    RETURN_OBJ_COPY(Z_OBJ_P(ZEND_THIS));
  }
  if (b->mode == VESK_BATCH_PIPELINE) veskPipelineExec(client, b, return_value);
  else if (b->dedicated) veskDedicatedExec(client, b, return_value);
  else veskMultiExec(client, b, return_value);
  client->batch = b;
  veskBatchFree(client);
}

void veskDiscardMethod(INTERNAL_FUNCTION_PARAMETERS) {
  ZEND_PARSE_PARAMETERS_NONE();
  veskClient *client;
  if (veskGetSyncedObject(&client, ZEND_THIS) != 0) RETURN_FALSE;
  if (!client->batch) {
    veskSetLastError(client, "discard() without multi() or pipeline()");
    RETURN_FALSE;
  }
  bool dedicated = client->batch->dedicated;
  if (veskBatch *outer = client->batch->outer) {
    /* A transaction inside a pipeline: only the transaction goes. */
    client->batch->outer = nullptr;
    veskBatchFree(client);
    client->batch = outer;
    RETURN_TRUE;
  }
  /* A pipeline's pushed part is already on its way; its replies are left to the age rule. */
  veskBatchFree(client);
  if (dedicated) veskDedicatedUnwatch(client);
  RETURN_TRUE;
}
