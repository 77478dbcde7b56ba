/* Vesk\Cluster: Vesk\Vesk's methods over a cluster. Every call is routed to the link of the node
 * that serves its first key (after the prefix); MOVED refreshes the shared map from the node that
 * answered and retries, ASK sends ASKING and the command to the target in one run, a node whose
 * connection fails sends the call through a refreshed map, all within VESK_CLUSTER_MAX_REDIRECTS.
 * The multi-key commands that can be split (mget, mset, del, unlink, exists, touch) run once per
 * slot and are put back in the caller's order; a transaction runs one MULTI ... EXEC per node it
 * touches (batch.cc). Per-node forms (ping, info, ...) take a node. */
#include "cluster.h"

#include <string.h>
#include <time.h>

extern "C" {
#include "zend_exceptions.h"
#include "zend_interfaces.h"
#include "ext/random/php_random.h"
}

#include "batch.h"
#include "blocking.h"
#include "cluster_map.h"
#include "commands.h"
#include "conn_requests.h"
#include "futures.h"
#include "links.h"
#include "queues.h"
#include "vesk_shared.h"

zend_class_entry *vesk_cluster_ce;

/* client.cc */
int veskClientConnect(veskClient *c, zend_string *host, zend_long port, zval *auth, double connectTimeout,
                      double commandTimeout, HashTable *context);

static void veskClusterThrow(veskClient *client, const char *text) {
  veskSetLastError(client, text);
  zend_throw_exception_ex(vesk_exception_ce, 0, "%s", text);
}

static veskClusterMap *veskClusterMapOf(veskClient *client) {
  veskClusterClient *cl = client->cluster;
  if (cl->map < 0 || !veskClusterMapAt((uint32_t)cl->map)) {
    cl->map = veskClusterMapOfLink((uint32_t)client->link);
    if (cl->map < 0) return nullptr;
  }
  return veskClusterMapAt((uint32_t)cl->map);
}

/* ---- talking to one node directly --------------------------------------------------------- */

/* Sends a command of one or two words on link and waits for its reply, with replyCb run on the
 * worker. True when the reply is not an error (and, for wantArray, an array). */
static bool veskClusterSimple(veskClient *client, uint32_t link, const char *a, const char *b, veskReplyCbFn replyCb,
                              bool wantArray) {
  veskCall call;
  zval rv;
  ZVAL_UNDEF(&rv);
  int64_t saved = client->link;
  client->link = link;
  bool started = veskCallBeginRaw(&call, &rv, client, a, strlen(a));
  client->link = saved;
  if (!started) return false;
  if (b && veskKeyRequestAppend(call.request, b, strlen(b)) != 0) {
    veskCallAbort(&call, &rv);
    return false;
  }
  if (replyCb) call.request->replyCb = replyCb;
  if (!veskRequestSubmit(call.request, &call.pending->snapshot)) {
    veskCallAbort(&call, &rv);
    return false;
  }
  veskDropHeld(call.request);
  call.request = nullptr;
  veskFutureMarker *m = veskAwaitMarker(client, call.pending);
  bool ok = false;
  if (m) {
    ok = !m->error && m->type != VESK_REPLY_ERROR;
    if (wantArray) ok = ok && (m->type == VESK_REPLY_ARRAY || m->type == VESK_MARKER_CLONE);
    veskMarkerRelease(client, m);
  } else if (EG(exception)) {
    zend_clear_exception();
  }
  veskPendingFree(call.pending);
  return ok;
}

/* CLUSTER SLOTS on link: the worker applies the reply to the shared map. */
static bool veskClusterRefreshFrom(veskClient *client, uint32_t link) {
  veskClusterClient *cl = client->cluster;
  if (!veskClusterSimple(client, link, "CLUSTER", "SLOTS", veskClusterSlotsCbFor(cl->map), true)) return false;
  if (cl->map < 0) cl->map = veskClusterMapOfLink(link);
  return cl->map >= 0;
}

/* Refreshes from any node but `skip`, then from the seeds. */
static bool veskClusterRefreshAny(veskClient *client, int64_t skip) {
  veskClusterNode nodes[VESK_CLUSTER_MAX_NODES];
  uint32_t count = veskClusterCopyNodes(veskClusterMapOf(client), nodes, nullptr, nullptr);
  /* Masters first: they know the slots best. */
  for (int pass = 0; pass < 2; pass++)
    for (uint32_t i = 0; i < count; i++) {
      bool master = nodes[i].master == i;
      if ((pass == 0) != master || (int64_t)nodes[i].link == skip) continue;
      if (veskClusterRefreshFrom(client, nodes[i].link)) return true;
    }
  return false;
}

/* The seeds, when no node of the map answers (every node the map knows has gone). */
static int64_t veskClusterNodeLink(veskClient *client, const char *host, int32_t port);
static bool veskSplitSeed(zend_string *seed, zend_string **host, zend_long *port);
static bool veskClusterRefreshSeeds(veskClient *client) {
  zval *seed;
  ZEND_HASH_FOREACH_VAL(&client->cluster->seeds, seed) {
    zend_string *host;
    zend_long port;
    if (!veskSplitSeed(Z_STR_P(seed), &host, &port)) continue;
    /* "tls://host": the scheme's settings are the current link's already. */
    const char *name = ZSTR_VAL(host);
    if (const char *scheme = strstr(name, "://")) name = scheme + 3;
    int64_t link = strlen(name) <= VESK_CLUSTER_HOST_MAX ? veskClusterNodeLink(client, name, (int32_t)port) : -1;
    zend_string_release(host);
    if (link >= 0 && veskClusterRefreshFrom(client, (uint32_t)link)) return true;
  }
  ZEND_HASH_FOREACH_END();
  return false;
}

/* The link of host:port: a node of the map, else a new link with the settings of the client's
 * current one. -1 after setting the last error. */
static int64_t veskClusterNodeLink(veskClient *client, const char *host, int32_t port) {
  veskClusterNode nodes[VESK_CLUSTER_MAX_NODES];
  uint32_t count = veskClusterCopyNodes(veskClusterMapOf(client), nodes, nullptr, nullptr);
  for (uint32_t i = 0; i < count; i++)
    if (nodes[i].port == port && strcmp(nodes[i].host, host) == 0) return nodes[i].link;
  const veskLink *current = veskCacheGetLinkByDb(veskCache(), (uint64_t)client->link);
  if (!current) return -1;
  veskConnBody body = current->settings;
  body.kind = VESK_LINK_TCP;
  body.host = host;
  body.hostLength = (uint32_t)strlen(host);
  body.port = port;
  char key[VESK_LINK_KEY_SIZE];
  int n = veskCacheGetLinkKey(key, sizeof key, &body);
  if (n <= 0 || (size_t)n >= sizeof key) return -1;
  if (const veskLink *l = veskCacheGetLink(veskCache(), key, (size_t)n)) return l->index;
  char message[256];
  if (veskConnRequestSubmit(&body, nullptr, message, sizeof message) != 0) {
    veskSetLastError(client, message);
    return -1;
  }
  const veskLink *l = veskCacheGetLink(veskCache(), key, (size_t)n);
  return l ? (int64_t)l->index : -1;
}

/* ---- routing --------------------------------------------------------------------------------- */

/* The argument that holds the command's first key (1-based), 0 for none. */
static uint32_t veskClusterKeyArgument(uint32_t id, zend_execute_data *execute_data) {
  switch (id) {
    case VESK_CMD_INFO: case VESK_CMD_FLUSHDB: case VESK_CMD_FLUSHALL: case VESK_CMD_DBSIZE: case VESK_CMD_PING:
    case VESK_CMD_SCAN: case VESK_CMD_KEYS: case VESK_CMD_RANDOMKEY: case VESK_CMD_TIME: case VESK_CMD_ECHO:
    case VESK_CMD_CONFIG: case VESK_CMD_CLIENT: case VESK_CMD_SCRIPT: case VESK_CMD_SWAPDB:
      return 0;
    case VESK_CMD_EVAL: case VESK_CMD_EVALSHA: case VESK_CMD_EVAL_RO: case VESK_CMD_EVALSHA_RO:
      /* (script, args, number of keys): the keys lead the args. */
      if (ZEND_CALL_NUM_ARGS(execute_data) < 3 || zval_get_long(ZEND_CALL_ARG(execute_data, 3)) <= 0) return 0;
      return 2;
    case VESK_CMD_BITOP: case VESK_CMD_OBJECT: case VESK_CMD_XGROUP: case VESK_CMD_XINFO: return 2;
    case VESK_CMD_XREADGROUP: return 3;
    default: return 1;
  }
}

/* The first key of a key argument: the argument itself, or an array's first key (string keys:
 * mset, xread) or first value. Null when there is none. */
static zval *veskClusterFirstKey(zval *arg, zval *scratch) {
  ZVAL_DEREF(arg);
  if (Z_TYPE_P(arg) != IS_ARRAY) return arg;
  zend_string *k;
  zend_ulong h;
  zval *v;
  ZEND_HASH_FOREACH_KEY_VAL(Z_ARRVAL_P(arg), h, k, v) {
    if (k) ZVAL_STR(scratch, k);
    else if (HT_IS_PACKED(Z_ARRVAL_P(arg))) return v;
    else ZVAL_LONG(scratch, (zend_long)h);
    return scratch;
  }
  ZEND_HASH_FOREACH_END();
  return nullptr;
}

static uint16_t veskClusterSlotOf(const veskClient *client, zval *key) {
  zend_string *tmp;
  zend_string *s = zval_get_tmp_string(key, &tmp);
  uint16_t slot;
  zend_string *prefix = client->options.prefix;
  if (prefix && ZSTR_LEN(prefix)) {
    /* The slot of prefix + key; short ones are joined on the stack. */
    size_t n = ZSTR_LEN(prefix) + ZSTR_LEN(s);
    char stack[256];
    char *full = n <= sizeof stack ? stack : (char *)emalloc(n);
    memcpy(full, ZSTR_VAL(prefix), ZSTR_LEN(prefix));
    memcpy(full + ZSTR_LEN(prefix), ZSTR_VAL(s), ZSTR_LEN(s));
    slot = veskClusterKeySlot(full, n);
    if (full != stack) efree(full);
  } else {
    slot = veskClusterKeySlot(ZSTR_VAL(s), ZSTR_LEN(s));
  }
  zend_tmp_string_release(tmp);
  return slot;
}

/* Links a READONLY went out on in this process; a reconnected replica forgets it and answers
 * MOVED, which clears the bit. */
static uint64_t veskReadonlySent;

static uint32_t veskClusterRandom() { return (uint32_t)php_mt_rand(); }

/* The link for slot under the client's read distribution. -1 when no node serves it. */
static int64_t veskClusterSlotRoute(veskClient *client, uint16_t slot, bool read, bool masterOnly) {
  veskClusterClient *cl = client->cluster;
  veskClusterMap *map = veskClusterMapOf(client);
  int pick = VESK_CLUSTER_PICK_MASTER;
  if (read && !masterOnly && cl->failover == VESK_FAILOVER_DISTRIBUTE) pick = VESK_CLUSTER_PICK_ANY;
  if (read && !masterOnly && cl->failover == VESK_FAILOVER_DISTRIBUTE_SLAVES) pick = VESK_CLUSTER_PICK_REPLICA;
  uint32_t link, node;
  if (veskClusterSlotLink(map, slot, pick, veskClusterRandom(), &link, &node) != 0) {
    /* No owner: ask again, but not more than every 100 ms whoever asks. */
    if (map && veskMsec() - __atomic_load_n(&map->refreshedMs, __ATOMIC_RELAXED) < 100) return -1;
    if (!veskClusterRefreshAny(client, -1) && !veskClusterRefreshSeeds(client)) return -1;
    map = veskClusterMapOf(client);
    if (veskClusterSlotLink(map, slot, pick, veskClusterRandom(), &link, &node) != 0) return -1;
  }
  if (pick != VESK_CLUSTER_PICK_MASTER && link < 64 && !(veskReadonlySent & (1ull << link))) {
    uint32_t master;
    veskClusterSlotLink(map, slot, VESK_CLUSTER_PICK_MASTER, 0, &master, &node);
    if (master != link) {
      if (veskClusterSimple(client, link, "READONLY", nullptr, nullptr, false)) veskReadonlySent |= 1ull << link;
      else link = master;
    }
  }
  return link;
}

/* Any master: for commands without keys. */
static int64_t veskClusterAnyMaster(veskClient *client) {
  veskClusterNode nodes[VESK_CLUSTER_MAX_NODES];
  uint32_t owned[VESK_CLUSTER_MAX_NODES];
  uint32_t count = veskClusterCopyNodes(veskClusterMapOf(client), nodes, owned, nullptr);
  for (uint32_t i = 0; i < count; i++)
    if (owned[i]) return nodes[i].link;
  return client->link;
}

static bool veskClusterIsRead(uint32_t link, uint32_t id) {
  size_t n;
  const char *name = veskCmdToString(id, &n);
  const veskCommand *c = name ? veskCacheGetCommand(veskCache(), link, name, n) : nullptr;
  return c && (c->flags & VESK_CMD_FLAG_READONLY);
}

/* ---- the call --------------------------------------------------------------------------------- */

bool veskClusterQueue(veskCall *call, zval *return_value) {
  veskClient *client = call->client;
  veskClusterClient *cl = client->cluster;
  if (!cl || cl->askLink < 0 || client->batch || client->routeBlockMs != VESK_ROUTE_SHARED) return false;
  if ((int64_t)call->request->link != cl->askLink) return false;
  cl->askLink = -1;
  /* ASKING and the command in one run: nothing another process sends can come between. */
  veskCall asking;
  if (!veskCallBeginRaw(&asking, return_value, client, "ASKING", 6)) {
    veskCallAbort(call, return_value);
    return true;
  }
  asking.request->link = call->request->link;
  veskKeyRequest *requests[2] = {asking.request, call->request};
  veskSnapshot *pending[2] = {&asking.pending->snapshot, &call->pending->snapshot};
  if (!veskRequestSubmitBatch(requests, pending, 2)) {
    veskCallAbort(&asking, return_value);
    veskCallAbort(call, return_value);
    return true;
  }
  veskDropHeld(asking.request);
  veskDropHeld(call->request);
  call->request = nullptr;
  veskFutureMarker *m = veskAwaitMarker(client, asking.pending);
  if (m) veskMarkerRelease(client, m);
  else if (EG(exception)) zend_clear_exception();
  veskPendingFree(asking.pending);
  ZVAL_PTR(return_value, call->pending);
  return true;
}

static bool veskClusterSplit(INTERNAL_FUNCTION_PARAMETERS, veskClient *client, uint32_t id);

/* Every few seconds one process (whoever wins the claim) asks a master for the slots again, so
 * replicas that joined late and changes no call ran into reach the map too. */
#define VESK_CLUSTER_REFRESH_MS 5000
static void veskClusterMaybeRefresh(veskClient *client) {
  /* The clock is read every 64th call: cached reads cost tens of nanoseconds. */
  static uint32_t calls;
  if (++calls & 63) return;
  veskClusterMap *map = veskClusterMapOf(client);
  if (!map) return;
  uint64_t now = veskMsec();
  if (now - __atomic_load_n(&map->refreshedMs, __ATOMIC_RELAXED) < VESK_CLUSTER_REFRESH_MS) return;
  uint64_t claim = __atomic_load_n(&map->refreshClaimMs, __ATOMIC_RELAXED);
  if (now - claim < VESK_CLUSTER_REFRESH_MS) return;
  if (!__atomic_compare_exchange_n(&map->refreshClaimMs, &claim, now, false, __ATOMIC_ACQ_REL, __ATOMIC_RELAXED)) return;
  int64_t saved = client->link;
  veskClusterRefreshAny(client, -1);
  client->link = saved;
}

static void veskSleepMs(long ms) {
  struct timespec t = {ms / 1000, (ms % 1000) * 1000000L};
  nanosleep(&t, nullptr);
}

static bool veskClusterInTransaction(const veskClient *client) {
  return client->batch && client->batch->mode == VESK_BATCH_MULTI;
}

void veskClusterCommand(INTERNAL_FUNCTION_PARAMETERS, veskClient *client, uint32_t id) {
  veskClusterClient *cl = client->cluster;
  const veskPhpCommand &cmd = veskPhpCommands[id];
  if (cl->pinned < 0 && !client->batch && veskClusterSplit(INTERNAL_FUNCTION_PARAM_PASSTHRU, client, id)) return;

  if (!client->batch) veskClusterMaybeRefresh(client);
  int32_t slot = -1;
  int64_t link;
  bool read = false;
  if (cl->pinned >= 0) {
    link = cl->pinned;
  } else if (uint32_t at = veskClusterKeyArgument(id, execute_data); at && at <= ZEND_CALL_NUM_ARGS(execute_data)) {
    zval scratch;
    zval *key = veskClusterFirstKey(ZEND_CALL_ARG(execute_data, at), &scratch);
    if (key) slot = veskClusterSlotOf(client, key);
    /* Only a read distribution needs to know whether the command reads. */
    /* A transaction's reads stay on the masters, where its writes go. */
    read = cl->failover != VESK_FAILOVER_NONE && !veskClusterInTransaction(client) &&
           veskClusterIsRead((uint32_t)client->link, id);
    link = slot >= 0 ? veskClusterSlotRoute(client, (uint16_t)slot, read, false) : veskClusterAnyMaster(client);
  } else if (veskClusterInTransaction(client)) {
    /* A keyless command of a transaction runs on the node of its first command. */
    if (!client->batch->count) {
      veskBatchFree(client);
      veskClusterThrow(client, "A transaction of a cluster starts with a command that has a key: a keyless "
                               "command runs on the node of the first one");
      RETURN_FALSE;
    }
    link = client->batch->link;
  } else {
    link = veskClusterAnyMaster(client);
  }
  if (link < 0) {
    char text[96];
    snprintf(text, sizeof text, "No node of the cluster serves slot %d", slot);
    veskClusterThrow(client, text);
    RETURN_FALSE;
  }

  for (int attempt = 0;; attempt++) {
    client->link = link;
    ZVAL_NULL(return_value);
    veskPending *pending = veskCommandQueue(INTERNAL_FUNCTION_PARAM_PASSTHRU, client, id);
    cl->askLink = -1;
    if (!pending) return;
    if (pending->local) {
      veskResolveFuture(return_value, client, 0, pending, cmd.replyFn);
      veskPendingFree(pending);
      return;
    }
    veskFutureMarker *m = veskAwaitMarker(client, pending);
    bool retry = attempt < VESK_CLUSTER_MAX_REDIRECTS && cl->pinned < 0;
    if (!m) {
      /* No reply: the node's connection is gone. A refreshed map may name another node. */
      veskPendingFree(pending);
      if (retry && EG(exception) && slot >= 0) {
        zend_object *ex = EG(exception);
        GC_ADDREF(ex);
        zend_clear_exception();
        int64_t next = -1;
        /* While a node is down every caller of its slots lands here: one refresh every 100 ms
         * is enough for all of them, the others route by whatever the map says by then. */
        veskClusterMap *map = veskClusterMapOf(client);
        bool fresh = map && veskMsec() - __atomic_load_n(&map->refreshedMs, __ATOMIC_RELAXED) < 100;
        if (fresh || veskClusterRefreshAny(client, link) || veskClusterRefreshSeeds(client)) {
          next = veskClusterSlotRoute(client, (uint16_t)slot, read, false);
        }
        if (next == link && read && cl->failover == VESK_FAILOVER_ERROR) {
          uint32_t l, n;
          if (veskClusterSlotLink(veskClusterMapOf(client), (uint16_t)slot, VESK_CLUSTER_PICK_REPLICA,
                                  veskClusterRandom(), &l, &n) == 0 && (int64_t)l != link &&
              veskClusterSimple(client, l, "READONLY", nullptr, nullptr, false))
            next = l;
        }
        /* A write whose connection went may already have run on the old master: sent again it
         * could apply twice (an incr, an lpush). Only reads go again; a write fails with the
         * connection's error, and the next call routes by the refreshed map. */
        if (next >= 0 && next != link && veskClusterIsRead((uint32_t)link, id)) {
          OBJ_RELEASE(ex);
          link = next;
          continue;
        }
        zend_throw_exception_internal(ex);
      }
      RETURN_NULL();
    }
    int kind = 0;
    uint16_t toSlot = 0;
    char host[VESK_CLUSTER_HOST_MAX + 1];
    int32_t port = 0;
    bool busy = false;
    if (!m->error && m->type == VESK_REPLY_ERROR && m->payload.str.bytes) {
      const char *t = m->payload.str.bytes;
      size_t n = m->payload.str.length;
      kind = veskClusterParseRedirect(t, n, &toSlot, host, sizeof host, &port);
      busy = (n >= 8 && memcmp(t, "TRYAGAIN", 8) == 0) || (n >= 11 && memcmp(t, "CLUSTERDOWN", 11) == 0);
    }
    if (!kind && !busy) {
      veskMarkerValue(return_value, client, 0, m, &pending->context, cmd.replyFn, false);
      veskMarkerRelease(client, m);
      veskPendingFree(pending);
      return;
    }
    if (!retry) {
      if (!kind) {
        veskMarkerValue(return_value, client, 0, m, &pending->context, cmd.replyFn, false);
        veskMarkerRelease(client, m);
        veskPendingFree(pending);
        return;
      }
      veskMarkerRelease(client, m);
      veskPendingFree(pending);
      veskClusterThrow(client, "Too many cluster redirections");
      RETURN_FALSE;
    }
    veskMarkerRelease(client, m);
    veskPendingFree(pending);
    if (busy) {
      /* A slot between owners, or a cluster electing: wait a little and ask again. */
      veskSleepMs(20L << attempt);
      veskClusterRefreshAny(client, -1);
      if (slot >= 0) {
        int64_t next = veskClusterSlotRoute(client, (uint16_t)slot, read, true);
        if (next >= 0) link = next;
      }
      continue;
    }
    veskClusterMap *map = veskClusterMapOf(client);
    int64_t target = veskClusterNodeLink(client, host, port);
    if (target < 0) {
      veskClusterThrow(client, "A redirection names a node that cannot be reached");
      RETURN_FALSE;
    }
    if (link < 64) veskReadonlySent &= ~(1ull << link);
    if (kind == 2) {
      if (map) __atomic_add_fetch(&map->ask, 1, __ATOMIC_RELAXED);
      cl->ask++;
      cl->askLink = target;
      link = target;
      continue;
    }
    if (map) __atomic_add_fetch(&map->moved, 1, __ATOMIC_RELAXED);
    cl->moved++;
    /* The map is shared: learn it anew from the node that now serves the slot, unless another
     * process already did. */
    uint32_t now, node;
    if (veskClusterSlotLink(map, toSlot, VESK_CLUSTER_PICK_MASTER, 0, &now, &node) != 0 || (int64_t)now != target)
      veskClusterRefreshFrom(client, (uint32_t)target);
    link = target;
    read = false; /* a replica that answered MOVED is not read from again in this call */
  }
}

/* ---- split multi-key commands -------------------------------------------------------------- */

/* mget, mset, del, unlink, exists and touch with keys in several slots: one call per slot, each
 * through the ordinary road (it routes by its first key), results put back in order. False when
 * the keys share a slot (the caller runs the call as it is). */
static bool veskClusterSplit(INTERNAL_FUNCTION_PARAMETERS, veskClient *client, uint32_t id) {
  if (id != VESK_CMD_MGET && id != VESK_CMD_MSET && id != VESK_CMD_DEL && id != VESK_CMD_UNLINK &&
      id != VESK_CMD_EXISTS && id != VESK_CMD_TOUCH)
    return false;
  uint32_t argc = ZEND_CALL_NUM_ARGS(execute_data);
  if (argc == 0) return false;
  zval *first = ZEND_CALL_ARG(execute_data, 1);
  ZVAL_DEREF(first);
  bool byArray = argc == 1 && Z_TYPE_P(first) == IS_ARRAY;
  if ((id == VESK_CMD_MGET || id == VESK_CMD_MSET) && !byArray) return false;

  /* keys: the keys (mset: the array's keys), values: mset's values. */
  zval keys, values;
  array_init(&keys);
  ZVAL_UNDEF(&values);
  if (id == VESK_CMD_MSET) {
    array_init(&values);
    zend_string *k;
    zend_ulong h;
    zval *v;
    ZEND_HASH_FOREACH_KEY_VAL(Z_ARRVAL_P(first), h, k, v) {
      zval kz;
      if (k) ZVAL_STR_COPY(&kz, k);
      else ZVAL_LONG(&kz, (zend_long)h);
      add_next_index_zval(&keys, &kz);
      Z_TRY_ADDREF_P(v);
      add_next_index_zval(&values, v);
    }
    ZEND_HASH_FOREACH_END();
  } else if (byArray) {
    zval *v;
    ZEND_HASH_FOREACH_VAL(Z_ARRVAL_P(first), v) {
      Z_TRY_ADDREF_P(v);
      add_next_index_zval(&keys, v);
    }
    ZEND_HASH_FOREACH_END();
  } else {
    for (uint32_t i = 1; i <= argc; i++) {
      zval *v = ZEND_CALL_ARG(execute_data, i);
      ZVAL_DEREF(v);
      Z_TRY_ADDREF_P(v);
      add_next_index_zval(&keys, v);
    }
  }
  uint32_t n = zend_hash_num_elements(Z_ARRVAL(keys));
  /* Positions by slot, slots in order of first appearance. */
  HashTable groups;
  zend_hash_init(&groups, 8, nullptr, ZVAL_PTR_DTOR, 0);
  for (uint32_t i = 0; i < n; i++) {
    uint16_t slot = veskClusterSlotOf(client, zend_hash_index_find(Z_ARRVAL(keys), i));
    zval *g = zend_hash_index_find(&groups, slot);
    if (!g) {
      zval fresh;
      array_init(&fresh);
      g = zend_hash_index_add_new(&groups, slot, &fresh);
    }
    add_next_index_long(g, (zend_long)i);
  }
  if (zend_hash_num_elements(&groups) <= 1) {
    zend_hash_destroy(&groups);
    zval_ptr_dtor(&keys);
    zval_ptr_dtor(&values);
    return false;
  }

  zend_function *fn = EX(func);
  zend_object *self = Z_OBJ_P(ZEND_THIS);
  zval results; /* mget: values by position */
  if (id == VESK_CMD_MGET) array_init_size(&results, n);
  zend_long total = 0;
  bool failed = false, allTrue = true;
  zval *group;
  ZEND_HASH_FOREACH_VAL(&groups, group) {
    uint32_t count = zend_hash_num_elements(Z_ARRVAL_P(group));
    zval *params = (zval *)safe_emalloc(count, sizeof(zval), 0);
    uint32_t pc = 0;
    zval arg;
    array_init_size(&arg, count);
    zval *pos;
    ZEND_HASH_FOREACH_VAL(Z_ARRVAL_P(group), pos) {
      zval *k = zend_hash_index_find(Z_ARRVAL(keys), (zend_ulong)Z_LVAL_P(pos));
      if (id == VESK_CMD_MSET) {
        zval *v = zend_hash_index_find(Z_ARRVAL(values), (zend_ulong)Z_LVAL_P(pos));
        Z_TRY_ADDREF_P(v);
        if (Z_TYPE_P(k) == IS_LONG) zend_hash_index_update(Z_ARRVAL(arg), (zend_ulong)Z_LVAL_P(k), v);
        else zend_symtable_update(Z_ARRVAL(arg), Z_STR_P(k), v);
      } else if (id == VESK_CMD_MGET) {
        Z_TRY_ADDREF_P(k);
        add_next_index_zval(&arg, k);
      } else {
        ZVAL_COPY(&params[pc++], k);
      }
    }
    ZEND_HASH_FOREACH_END();
    if (id == VESK_CMD_MGET || id == VESK_CMD_MSET) ZVAL_COPY_VALUE(&params[pc++], &arg);
    else zval_ptr_dtor(&arg);
    zval sub;
    ZVAL_UNDEF(&sub);
    zend_call_known_instance_method(fn, self, &sub, pc, params);
    for (uint32_t i = 0; i < pc; i++) zval_ptr_dtor(&params[i]);
    efree(params);
    if (EG(exception) || Z_TYPE(sub) == IS_UNDEF || Z_TYPE(sub) == IS_FALSE) {
      if (id == VESK_CMD_MSET && !EG(exception)) {
        allTrue = false;
        continue;
      }
      zval_ptr_dtor(&sub);
      failed = true;
      break;
    }
    if (id == VESK_CMD_MGET) {
      if (Z_TYPE(sub) != IS_ARRAY) {
        zval_ptr_dtor(&sub);
        failed = true;
        break;
      }
      uint32_t i = 0;
      ZEND_HASH_FOREACH_VAL(Z_ARRVAL_P(group), pos) {
        zval *v = zend_hash_index_find(Z_ARRVAL(sub), i++);
        zval copy;
        if (v) ZVAL_COPY(&copy, v);
        else ZVAL_FALSE(&copy);
        zend_hash_index_update(Z_ARRVAL(results), (zend_ulong)Z_LVAL_P(pos), &copy);
      }
      ZEND_HASH_FOREACH_END();
    } else if (id != VESK_CMD_MSET) {
      total += zval_get_long(&sub);
    }
    zval_ptr_dtor(&sub);
  }
  ZEND_HASH_FOREACH_END();
  zend_hash_destroy(&groups);
  zval_ptr_dtor(&keys);
  zval_ptr_dtor(&values);
  if (failed) {
    if (id == VESK_CMD_MGET) zval_ptr_dtor(&results);
    RETVAL_FALSE;
    return true;
  }
  if (id == VESK_CMD_MGET) {
    /* Back in the caller's order as a list. */
    array_init_size(return_value, n);
    for (uint32_t i = 0; i < n; i++) {
      zval *v = zend_hash_index_find(Z_ARRVAL(results), i);
      zval copy;
      if (v) ZVAL_COPY(&copy, v);
      else ZVAL_FALSE(&copy);
      add_next_index_zval(return_value, &copy);
    }
    zval_ptr_dtor(&results);
  } else if (id == VESK_CMD_MSET) {
    RETVAL_BOOL(allTrue);
  } else {
    RETVAL_LONG(total);
  }
  return true;
}

/* ---- the object --------------------------------------------------------------------------- */

void veskClusterFree(veskClient *client) {
  if (!client->cluster) return;
  zend_hash_destroy(&client->cluster->seeds);
  efree(client->cluster);
  client->cluster = nullptr;
}

/* "host:port" (or a tls:// URL) to its two halves; false when there is no port. */
static bool veskSplitSeed(zend_string *seed, zend_string **host, zend_long *port) {
  const char *s = ZSTR_VAL(seed);
  const char *colon = (const char *)zend_memrchr(s, ':', ZSTR_LEN(seed));
  if (!colon || colon == s || !colon[1]) return false;
  char *end;
  long p = strtol(colon + 1, &end, 10);
  if (*end || p <= 0 || p > 65535) return false;
  *host = zend_string_init(s, (size_t)(colon - s), 0);
  *port = p;
  return true;
}

ZEND_METHOD(Vesk_Cluster, __construct) {
  zend_string *name = nullptr;
  HashTable *seeds = nullptr, *context = nullptr;
  double timeout = 0, readTimeout = 0;
  bool persistent = false;
  zval *auth = nullptr;
  ZEND_PARSE_PARAMETERS_START(1, 7)
    Z_PARAM_STR_OR_NULL(name)
    Z_PARAM_OPTIONAL
    Z_PARAM_ARRAY_HT_OR_NULL(seeds)
    Z_PARAM_DOUBLE(timeout)
    Z_PARAM_DOUBLE(readTimeout)
    Z_PARAM_BOOL(persistent)
    Z_PARAM_ZVAL(auth)
    Z_PARAM_ARRAY_HT_OR_NULL(context)
  ZEND_PARSE_PARAMETERS_END();
  (void)name;
  (void)persistent; /* links are shared by every process anyway */
  veskClient *c = Z_VESK_CLIENT_P(ZEND_THIS);
  char startError[256];
  if (veskEnsureWorker(startError, sizeof startError) != 0) {
    zend_throw_exception_ex(vesk_exception_ce, 0, "%s", startError);
    RETURN_THROWS();
  }
  c->linkGen = veskStateGen;
  if (!c->cluster) {
    c->cluster = (veskClusterClient *)ecalloc(1, sizeof(veskClusterClient));
    zend_hash_init(&c->cluster->seeds, 8, nullptr, ZVAL_PTR_DTOR, 0);
  }
  veskClusterClient *cl = c->cluster;
  cl->map = -1;
  cl->pinned = -1;
  cl->askLink = -1;
  if (!seeds || zend_hash_num_elements(seeds) == 0) {
    zend_throw_exception_ex(vesk_exception_ce, 0, "%s", "Vesk\\Cluster needs at least one seed (\"host:port\")");
    RETURN_THROWS();
  }
  veskTimeout rt;
  double wait = readTimeout > 0 ? readTimeout : timeout;
  rt.sec = (int64_t)wait;
  rt.usec = (int32_t)((wait - (double)rt.sec) * 1000000.0 + 0.5);
  c->readTimeout.sec = rt.sec;
  c->readTimeout.usec = rt.usec;
  if (auth && Z_TYPE_P(auth) == IS_NULL) auth = nullptr;
  zval *seed;
  ZEND_HASH_FOREACH_VAL(seeds, seed) {
    if (Z_TYPE_P(seed) != IS_STRING) continue;
    Z_ADDREF_P(seed);
    zend_hash_next_index_insert(&cl->seeds, seed);
  }
  ZEND_HASH_FOREACH_END();
  ZEND_HASH_FOREACH_VAL(&cl->seeds, seed) {
    zend_string *host;
    zend_long port;
    if (!veskSplitSeed(Z_STR_P(seed), &host, &port)) continue;
    int rc = veskClientConnect(c, host, port, auth, timeout, readTimeout, context);
    zend_string_release(host);
    if (rc != 0) {
      zend_clear_exception();
      continue;
    }
    /* A map some process already learned is taken as it is (the periodic refresh and the
     * redirections keep it current), so a request pays no round trip for it. */
    cl->map = veskClusterMapOfLink((uint32_t)c->link);
    veskClusterMap *known = cl->map >= 0 ? veskClusterMapAt((uint32_t)cl->map) : nullptr;
    if (known && __atomic_load_n(&known->nodeCount, __ATOMIC_ACQUIRE) > 0) return;
    if (veskClusterRefreshFrom(c, (uint32_t)c->link)) return;
  }
  ZEND_HASH_FOREACH_END();
  if (c->linkKey) zend_string_release(c->linkKey);
  c->linkKey = nullptr;
  c->link = -1;
  zend_throw_exception_ex(vesk_exception_ce, 0, "%s", "Couldn't map cluster keyspace using any provided seed");
}

static veskClient *veskClusterSelf(zval *self) {
  veskClient *c;
  if (veskGetSyncedObject(&c, self) != 0) return nullptr;
  if (!c->cluster) {
    zend_throw_exception_ex(vesk_exception_ce, 0, "%s", "Not connected");
    return nullptr;
  }
  return c;
}

/* A node argument: "host:port", [host, port], or a key (its slot's master). -1 after throwing. */
static int64_t veskClusterNodeArg(veskClient *client, zval *node) {
  ZVAL_DEREF(node);
  zend_string *host = nullptr;
  zend_long port = 0;
  if (Z_TYPE_P(node) == IS_ARRAY && zend_hash_num_elements(Z_ARRVAL_P(node)) == 2) {
    zval *h = zend_hash_index_find(Z_ARRVAL_P(node), 0), *p = zend_hash_index_find(Z_ARRVAL_P(node), 1);
    if (h && p) {
      host = zval_get_string(h);
      port = zval_get_long(p);
    }
  } else if (Z_TYPE_P(node) == IS_STRING) {
    veskSplitSeed(Z_STR_P(node), &host, &port);
  }
  if (host) {
    veskClusterNode nodes[VESK_CLUSTER_MAX_NODES];
    uint32_t count = veskClusterCopyNodes(veskClusterMapOf(client), nodes, nullptr, nullptr);
    for (uint32_t i = 0; i < count; i++) {
      if (nodes[i].port == port && strcmp(nodes[i].host, ZSTR_VAL(host)) == 0) {
        zend_string_release(host);
        return nodes[i].link;
      }
    }
    zend_string_release(host);
    if (Z_TYPE_P(node) == IS_ARRAY) {
      veskClusterThrow(client, "Unknown cluster node");
      return -1;
    }
  }
  if (Z_TYPE_P(node) != IS_STRING && Z_TYPE_P(node) != IS_LONG) {
    veskClusterThrow(client, "A node is \"host:port\", [host, port] or a key");
    return -1;
  }
  int64_t link = veskClusterSlotRoute(client, veskClusterSlotOf(client, node), false, true);
  if (link < 0) veskClusterThrow(client, "No node of the cluster serves that key");
  return link;
}

/* Vesk\Vesk's own method of that name. */
static zend_function *veskVeskMethod(zend_string *name) {
  zend_string *lower = zend_string_tolower(name);
  zend_function *fn = (zend_function *)zend_hash_find_ptr(&vesk_ce->function_table, lower);
  zend_string_release(lower);
  return fn;
}

/* The per-node forms: the node argument at position `nodeAt` (0-based) picks the link, and
 * Vesk\Vesk's method of the same name runs with the other arguments. */
static void veskClusterOnNode(INTERNAL_FUNCTION_PARAMETERS, uint32_t nodeAt) {
  veskClient *client = veskClusterSelf(ZEND_THIS);
  if (!client) RETURN_FALSE;
  uint32_t argc = ZEND_NUM_ARGS();
  if (argc <= nodeAt) {
    zend_wrong_parameters_count_error(nodeAt + 1, (uint32_t)-1);
    RETURN_THROWS();
  }
  int64_t link = veskClusterNodeArg(client, ZEND_CALL_ARG(execute_data, nodeAt + 1));
  if (link < 0) RETURN_FALSE;
  zend_function *fn = veskVeskMethod(EX(func)->common.function_name);
  if (!fn) RETURN_FALSE;
  zval *params = argc > 1 ? (zval *)safe_emalloc(argc - 1, sizeof(zval), 0) : nullptr;
  uint32_t pc = 0;
  for (uint32_t i = 0; i < argc; i++)
    if (i != nodeAt) ZVAL_COPY_VALUE(&params[pc++], ZEND_CALL_ARG(execute_data, i + 1));
  veskClusterClient *cl = client->cluster;
  int64_t saved = cl->pinned;
  cl->pinned = link;
  client->link = link;
  zend_call_known_function(fn, Z_OBJ_P(ZEND_THIS), Z_OBJCE_P(ZEND_THIS), return_value, pc, params, nullptr);
  cl->pinned = saved;
  if (params) efree(params);
}

ZEND_METHOD(Vesk_Cluster, ping) { veskClusterOnNode(INTERNAL_FUNCTION_PARAM_PASSTHRU, 0); }
ZEND_METHOD(Vesk_Cluster, info) { veskClusterOnNode(INTERNAL_FUNCTION_PARAM_PASSTHRU, 0); }
ZEND_METHOD(Vesk_Cluster, flushdb) { veskClusterOnNode(INTERNAL_FUNCTION_PARAM_PASSTHRU, 0); }
ZEND_METHOD(Vesk_Cluster, flushall) { veskClusterOnNode(INTERNAL_FUNCTION_PARAM_PASSTHRU, 0); }
ZEND_METHOD(Vesk_Cluster, dbsize) { veskClusterOnNode(INTERNAL_FUNCTION_PARAM_PASSTHRU, 0); }
ZEND_METHOD(Vesk_Cluster, rawCommand) { veskClusterOnNode(INTERNAL_FUNCTION_PARAM_PASSTHRU, 0); }
ZEND_METHOD(Vesk_Cluster, scan) { veskClusterOnNode(INTERNAL_FUNCTION_PARAM_PASSTHRU, 1); }

/* Methods outside veskCommandMethod (blocking pops, watch, publish) go to the node of their first
 * argument's first key, then run as on one server. */
static ZEND_NAMED_FUNCTION(veskClusterRouted) {
  veskClient *client = veskClusterSelf(ZEND_THIS);
  if (!client) RETURN_FALSE;
  zend_function *fn = veskVeskMethod(EX(func)->common.function_name);
  if (!fn) RETURN_FALSE;
  /* blmpop and bzmpop take their timeout first. */
  uint32_t at = zend_string_equals_literal_ci(fn->common.function_name, "blmpop") ||
                        zend_string_equals_literal_ci(fn->common.function_name, "bzmpop")
                    ? 2
                    : 1;
  if (ZEND_NUM_ARGS() >= at) {
    zval scratch;
    zval *key = veskClusterFirstKey(ZEND_CALL_ARG(execute_data, at), &scratch);
    int64_t link = key ? veskClusterSlotRoute(client, veskClusterSlotOf(client, key), false, true) : -1;
    if (link >= 0) client->link = link;
    /* watch() holds its keys on one dedicated connection, so on one node. */
    if (link >= 0 && zend_string_equals_literal_ci(fn->common.function_name, "watch")) {
      for (uint32_t i = 1; i <= ZEND_NUM_ARGS(); i++) {
        zval *arg = ZEND_CALL_ARG(execute_data, i);
        HashTable *list = Z_TYPE_P(arg) == IS_ARRAY ? Z_ARRVAL_P(arg) : nullptr;
        zval *one;
        bool other = false;
        if (list) {
          ZEND_HASH_FOREACH_VAL(list, one) {
            other = other || veskClusterSlotRoute(client, veskClusterSlotOf(client, one), false, true) != link;
          }
          ZEND_HASH_FOREACH_END();
        } else {
          other = veskClusterSlotRoute(client, veskClusterSlotOf(client, arg), false, true) != link;
        }
        if (other) {
          veskClusterThrow(client, "watch() in a cluster takes keys of one node (use a {hash tag})");
          RETURN_FALSE;
        }
      }
    }
  }
  fn->internal_function.handler(INTERNAL_FUNCTION_PARAM_PASSTHRU);
}

/* setOption/getOption: OPT_SLAVE_FAILOVER here, the rest as Vesk\Vesk has them. */
ZEND_METHOD(Vesk_Cluster, setOption) {
  zend_long option;
  zval *value;
  ZEND_PARSE_PARAMETERS_START(2, 2)
    Z_PARAM_LONG(option)
    Z_PARAM_ZVAL(value)
  ZEND_PARSE_PARAMETERS_END();
  veskClient *client = Z_VESK_CLIENT_P(ZEND_THIS);
  if (option == VESK_OPT_SLAVE_FAILOVER && client->cluster) {
    zend_long mode = zval_get_long(value);
    if (mode < VESK_FAILOVER_NONE || mode > VESK_FAILOVER_DISTRIBUTE_SLAVES) RETURN_FALSE;
    client->cluster->failover = (int32_t)mode;
    RETURN_TRUE;
  }
  zend_function *fn = (zend_function *)zend_hash_str_find_ptr(&vesk_ce->function_table, "setoption", 9);
  fn->internal_function.handler(INTERNAL_FUNCTION_PARAM_PASSTHRU);
}

ZEND_METHOD(Vesk_Cluster, getOption) {
  zend_long option;
  ZEND_PARSE_PARAMETERS_START(1, 1)
    Z_PARAM_LONG(option)
  ZEND_PARSE_PARAMETERS_END();
  veskClient *client = Z_VESK_CLIENT_P(ZEND_THIS);
  if (option == VESK_OPT_SLAVE_FAILOVER && client->cluster) RETURN_LONG(client->cluster->failover);
  zend_function *fn = (zend_function *)zend_hash_str_find_ptr(&vesk_ce->function_table, "getoption", 9);
  fn->internal_function.handler(INTERNAL_FUNCTION_PARAM_PASSTHRU);
}

/* Every cluster's nodes (role, slots, link), redirections and refreshes. */
static void veskClusterStatsSection(zval *out) {
  array_init(out);
  for (uint32_t i = 0; i < VESK_CLUSTER_MAPS; i++) {
    veskClusterMap *map = veskClusterMapAt(i);
    if (!map || !__atomic_load_n(&map->inUse, __ATOMIC_ACQUIRE)) continue;
    veskClusterNode nodes[VESK_CLUSTER_MAX_NODES];
    uint32_t owned[VESK_CLUSTER_MAX_NODES];
    uint64_t version = 0;
    uint32_t count = veskClusterCopyNodes(map, nodes, owned, &version);
    zval one, list, redirections;
    array_init(&one);
    array_init(&list);
    uint32_t covered = 0;
    for (uint32_t n = 0; n < count; n++) {
      zval node;
      array_init(&node);
      char name[VESK_CLUSTER_HOST_MAX + 16];
      snprintf(name, sizeof name, "%.63s:%d", nodes[n].host, nodes[n].port);
      add_assoc_string(&node, "node", name);
      add_assoc_string(&node, "role", nodes[n].master == n ? "master" : "replica");
      add_assoc_long(&node, "slots", (zend_long)owned[n]);
      add_assoc_long(&node, "link", (zend_long)nodes[n].link);
      add_assoc_long(&node, "cached_keys", (zend_long)veskCacheCount(veskCache(), nodes[n].link));
      covered += owned[n];
      add_next_index_zval(&list, &node);
    }
    add_assoc_long(&one, "version", (zend_long)version);
    add_assoc_long(&one, "slots", (zend_long)covered);
    add_assoc_zval(&one, "nodes", &list);
    array_init(&redirections);
    add_assoc_long(&redirections, "moved", (zend_long)__atomic_load_n(&map->moved, __ATOMIC_RELAXED));
    add_assoc_long(&redirections, "ask", (zend_long)__atomic_load_n(&map->ask, __ATOMIC_RELAXED));
    add_assoc_zval(&one, "redirections", &redirections);
    add_assoc_long(&one, "refreshes", (zend_long)__atomic_load_n(&map->refreshes, __ATOMIC_RELAXED));
    add_assoc_long(&one, "flushes", (zend_long)__atomic_load_n(&map->flushes, __ATOMIC_RELAXED));
    add_next_index_zval(out, &one);
  }
}

ZEND_METHOD(Vesk_Cluster, stats) {
  veskStatsMethod(INTERNAL_FUNCTION_PARAM_PASSTHRU);
  if (EG(exception) || Z_TYPE_P(return_value) != IS_ARRAY) return;
  zval section;
  veskClusterStatsSection(&section);
  add_assoc_zval(return_value, "cluster", &section);
}

/* keys(): every master's KEYS, merged. */
ZEND_METHOD(Vesk_Cluster, keys) {
  zend_string *pattern;
  ZEND_PARSE_PARAMETERS_START(1, 1)
    Z_PARAM_STR(pattern)
  ZEND_PARSE_PARAMETERS_END();
  veskClient *client = veskClusterSelf(ZEND_THIS);
  if (!client) RETURN_FALSE;
  zend_function *fn = (zend_function *)zend_hash_str_find_ptr(&vesk_ce->function_table, "keys", 4);
  veskClusterNode nodes[VESK_CLUSTER_MAX_NODES];
  uint32_t owned[VESK_CLUSTER_MAX_NODES];
  uint32_t count = veskClusterCopyNodes(veskClusterMapOf(client), nodes, owned, nullptr);
  array_init(return_value);
  veskClusterClient *cl = client->cluster;
  for (uint32_t i = 0; i < count && fn; i++) {
    if (!owned[i]) continue;
    zval sub, arg;
    ZVAL_STR(&arg, pattern);
    cl->pinned = nodes[i].link;
    client->link = nodes[i].link;
    zend_call_known_function(fn, Z_OBJ_P(ZEND_THIS), Z_OBJCE_P(ZEND_THIS), &sub, 1, &arg, nullptr);
    cl->pinned = -1;
    if (EG(exception)) {
      zval_ptr_dtor(&sub);
      return;
    }
    if (Z_TYPE(sub) == IS_ARRAY) {
      zval *v;
      ZEND_HASH_FOREACH_VAL(Z_ARRVAL(sub), v) {
        Z_TRY_ADDREF_P(v);
        add_next_index_zval(return_value, v);
      }
      ZEND_HASH_FOREACH_END();
    }
    zval_ptr_dtor(&sub);
  }
}

/* Vesk\Vesk methods a cluster client has no use for: it has one database and no single server. */
static const char *const veskClusterDropped[] = {"connect", "select", "auth", "swapdb", "socketId", "socketKey",
                                                 /* sent as rawCommand sends them, with no node to go to */
                                                 "wait", "command", "acl", "pubsub"};
/* Vesk\Cluster's own methods (the stub's), which take the place of Vesk\Vesk's. */
static const char *const veskClusterOwnNames[] = {"__construct", "ping", "info", "flushdb", "flushall", "dbsize",
                                                  "rawCommand", "scan", "keys", "stats", "setOption", "getOption"};
/* Methods outside veskCommandMethod that take a key first. */
static const char *const veskClusterRoutedNames[] = {"blpop", "brpop", "bzpopmin", "bzpopmax", "brpoplpush", "zintercard",
                                                     "blmove", "blmpop", "bzmpop", "watch", "publish"};

void veskClusterRegister(zend_class_entry *ce, const zend_function_entry *vesk_methods) {
  veskClusterRouting.command = veskClusterCommand;
  veskClusterRouting.queue = veskClusterQueue;
  size_t n = 0;
  while (vesk_methods[n].fname) n++;
  /* Built once at start-up and kept: the engine refers to the entries' arginfo for good. */
  static zend_function_entry *table;
  table = (zend_function_entry *)pecalloc(n + 1, sizeof(zend_function_entry), 1);
  size_t out = 0;
  for (size_t i = 0; i < n; i++) {
    const zend_function_entry &e = vesk_methods[i];
    bool skip = false;
    for (const char *d : veskClusterDropped) skip = skip || strcasecmp(d, e.fname) == 0;
    for (const char *d : veskClusterOwnNames) skip = skip || strcasecmp(d, e.fname) == 0;
    if (skip) continue;
    table[out] = e;
    for (const char *r : veskClusterRoutedNames)
      if (strcasecmp(r, e.fname) == 0) table[out].handler = veskClusterRouted;
    out++;
  }
  zend_register_functions(ce, table, &ce->function_table, MODULE_PERSISTENT);
  ce->create_object = vesk_ce->create_object;
  zend_string *name;
  void *ptr;
  ZEND_HASH_FOREACH_STR_KEY_PTR(&vesk_ce->constants_table, name, ptr) {
    zend_class_constant *c = (zend_class_constant *)ptr;
    zval v;
    ZVAL_COPY_OR_DUP(&v, &c->value);
    zend_declare_class_constant_ex(ce, name, &v, ZEND_ACC_PUBLIC, nullptr);
  }
  ZEND_HASH_FOREACH_END();
  vesk_cluster_ce = ce;
}
