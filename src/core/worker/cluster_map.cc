/* Cluster slot maps: key slots, redirection texts, building a map from a CLUSTER SLOTS reply and
 * the lock-free reads every process makes. The worker is the only writer; it builds the new table
 * in scratch space, flushes the caches of the links whose slots changed and only then publishes,
 * so no read is answered from a link's cache for a slot it no longer serves once any process can
 * route by the new map. */
#include "cluster_map.h"

#include <ev.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "cache.h"
#include "connection.h"
#include "invalidation.h"
#include "links.h"
#include "queues.h"
#include "request.h"
#include "resp3.h"
#include "shared_strings.h"
#include "vesk_shared.h"

namespace {

/* The CRC of every byte value, built at compile time: a key's slot costs one lookup a byte. */
struct Crc16Table {
  uint16_t v[256];
  constexpr Crc16Table() : v() {
    for (int i = 0; i < 256; i++) {
      uint16_t crc = (uint16_t)(i << 8);
      for (int b = 0; b < 8; b++) crc = (crc & 0x8000) ? (uint16_t)((crc << 1) ^ 0x1021) : (uint16_t)(crc << 1);
      v[i] = crc;
    }
  }
};
constexpr Crc16Table kCrc16;

}  // namespace

uint16_t veskCrc16(const char *bytes, size_t length) {
  uint16_t crc = 0;
  for (size_t i = 0; i < length; i++) crc = (uint16_t)((crc << 8) ^ kCrc16.v[((crc >> 8) ^ (uint8_t)bytes[i]) & 0xFF]);
  return crc;
}

uint16_t veskClusterKeySlot(const char *key, size_t length) {
  const char *open = (const char *)memchr(key, '{', length);
  if (open) {
    size_t from = (size_t)(open - key) + 1;
    const char *close = (const char *)memchr(key + from, '}', length - from);
    if (close && close > key + from) return veskCrc16(key + from, (size_t)(close - (key + from))) & 16383;
  }
  return veskCrc16(key, length) & 16383;
}

int veskClusterParseRedirect(const char *text, size_t length, uint16_t *slot, char *host, size_t hostSize,
                             int32_t *port) {
  int kind = 0;
  size_t at = 0;
  if (length > 6 && memcmp(text, "MOVED ", 6) == 0) {
    kind = 1;
    at = 6;
  } else if (length > 4 && memcmp(text, "ASK ", 4) == 0) {
    kind = 2;
    at = 4;
  } else {
    return 0;
  }
  uint32_t s = 0;
  size_t digits = 0;
  while (at < length && text[at] >= '0' && text[at] <= '9' && digits < 6) s = s * 10 + (uint32_t)(text[at++] - '0'), digits++;
  if (!digits || s >= VESK_CLUSTER_SLOTS || at >= length || text[at] != ' ') return 0;
  at++;
  /* host:port, the host possibly an IPv6 address: the port follows the last colon. */
  size_t end = length;
  while (end > at && (text[end - 1] == '\r' || text[end - 1] == '\n' || text[end - 1] == ' ')) end--;
  size_t colon = end;
  while (colon > at && text[colon - 1] != ':') colon--;
  if (colon <= at + 1 || colon >= end) return 0;
  int32_t p = 0;
  for (size_t i = colon; i < end; i++) {
    if (text[i] < '0' || text[i] > '9' || p > 65535) return 0;
    p = p * 10 + (text[i] - '0');
  }
  size_t hostLength = colon - 1 - at;
  if (!hostSize || hostLength >= hostSize) return 0;
  memcpy(host, text + at, hostLength);
  host[hostLength] = '\0';
  *slot = (uint16_t)s;
  *port = p;
  return kind;
}

/* Fields 7 (config epoch) and 9 on (slots) of the line flagged "myself". */
uint64_t veskClusterOwnLinePrint(const char *text, size_t length, bool *moving) {
  *moving = false;
  for (size_t at = 0; at < length;) {
    const char *line = text + at;
    const char *nl = (const char *)memchr(line, '\n', length - at);
    size_t n = nl ? (size_t)(nl - line) : length - at;
    at += n + 1;
    if (n && line[n - 1] == '\r') n--;
    /* Fields are separated by single spaces; the flags are the third. */
    size_t field = 0, start = 0;
    bool mine = false;
    uint64_t h = 1469598103934665603ull;
    for (size_t i = 0; i <= n; i++) {
      if (i < n && line[i] != ' ') continue;
      const char *f = line + start;
      size_t fl = i - start;
      if (field == 2) {
        mine = fl >= 6 && (memcmp(f, "myself", 6) == 0 || memmem(f, fl, ",myself", 7) != nullptr);
        if (!mine) break;
      } else if (field == 6 || field >= 8) {
        if (field >= 8 && memchr(f, '[', fl)) *moving = true;
        for (size_t j = 0; j < fl; j++) h = (h ^ (uint8_t)f[j]) * 1099511628211ull;
        h = (h ^ ' ') * 1099511628211ull;
      }
      field++;
      start = i + 1;
    }
    if (mine) return h ? h : 1;
  }
  return 0;
}

namespace {

/* The worker's scratch table: one writer, so one is enough. */
veskClusterNode scratchNodes[VESK_CLUSTER_MAX_NODES];
uint16_t scratchSlots[VESK_CLUSTER_SLOTS];

bool isNodeEntry(const veskReply *r) {
  return r && r->type == VESK_REPLY_ARRAY && r->elements >= 2 && r->element[0]->type == VESK_REPLY_STRING &&
         r->element[1]->type == VESK_REPLY_INTEGER;
}

/* Node index of host:port in the scratch table, added (resolved to a link) when new; -1 when
 * the table is full or the node has no link. */
int findOrAdd(uint32_t *count, const veskReply *entry, const char *fromHost, uint16_t master,
              veskClusterResolveFn resolve, void *ctx) {
  const char *host = entry->element[0]->str ? entry->element[0]->str : "";
  size_t hostLength = entry->element[0]->len;
  /* An empty host (or "?") is the node the reply came from. */
  if (hostLength == 0 || (hostLength == 1 && host[0] == '?')) {
    host = fromHost;
    hostLength = strlen(fromHost);
  }
  if (hostLength > VESK_CLUSTER_HOST_MAX) return -1;
  int32_t port = (int32_t)entry->element[1]->integer;
  for (uint32_t i = 0; i < *count; i++) {
    if (scratchNodes[i].port == port && strlen(scratchNodes[i].host) == hostLength &&
        memcmp(scratchNodes[i].host, host, hostLength) == 0)
      return (int)i;
  }
  if (*count >= VESK_CLUSTER_MAX_NODES) return -1;
  veskClusterNode &n = scratchNodes[*count];
  memset(&n, 0, sizeof n);
  memcpy(n.host, host, hostLength);
  n.port = port;
  int64_t link = resolve(n.host, port, ctx);
  if (link < 0) return -1;
  n.link = (uint32_t)link;
  n.master = master == VESK_CLUSTER_NO_NODE ? (uint16_t)*count : master;
  return (int)(*count)++;
}

void markLink(uint64_t *marks, uint32_t link) {
  if (link < 64 * 2) marks[link / 64] |= 1ull << (link % 64);
}

/* Marks the links of master node m's replicas in table nodes. */
void markReplicas(uint64_t *marks, const veskClusterNode *nodes, uint32_t count, uint16_t m) {
  for (uint32_t i = 0; i < count; i++)
    if (nodes[i].master == m && i != m) markLink(marks, nodes[i].link);
}

}  // namespace

int veskClusterApplySlots(veskClusterMap *map, const veskReply *reply, const char *fromHost, veskClusterResolveFn resolve,
                          veskClusterFlushFn flush, void *ctx) {
  if (!map || !reply || reply->type != VESK_REPLY_ARRAY) return -1;
  uint32_t count = 0;
  for (uint32_t s = 0; s < VESK_CLUSTER_SLOTS; s++) scratchSlots[s] = VESK_CLUSTER_NO_NODE;
  for (size_t i = 0; i < reply->elements; i++) {
    const veskReply *range = reply->element[i];
    if (range->type != VESK_REPLY_ARRAY || range->elements < 3 || range->element[0]->type != VESK_REPLY_INTEGER ||
        range->element[1]->type != VESK_REPLY_INTEGER || !isNodeEntry(range->element[2]))
      return -1;
    long long from = range->element[0]->integer, to = range->element[1]->integer;
    if (from < 0 || to < from || to >= (long long)VESK_CLUSTER_SLOTS) return -1;
    int m = findOrAdd(&count, range->element[2], fromHost, VESK_CLUSTER_NO_NODE, resolve, ctx);
    if (m < 0) return -1;
    /* A node listed as a replica before it appears as a master is one no longer. */
    scratchNodes[m].master = (uint16_t)m;
    scratchNodes[m].slots++;
    for (size_t r = 3; r < range->elements; r++) {
      if (!isNodeEntry(range->element[r])) continue;
      int n = findOrAdd(&count, range->element[r], fromHost, (uint16_t)m, resolve, ctx);
      if (n < 0) return -1;
      if (scratchNodes[n].slots == 0) scratchNodes[n].master = (uint16_t)m;
    }
    for (long long s = from; s <= to; s++) scratchSlots[s] = (uint16_t)m;
  }

  /* Which links serve something else now: the old and new masters of every slot that changed
   * hands, and the replicas of both. */
  uint64_t marks[2] = {0, 0};
  bool changed = map->nodeCount != count;
  for (uint32_t s = 0; s < VESK_CLUSTER_SLOTS; s++) {
    uint16_t o = map->slots[s], n = scratchSlots[s];
    uint32_t oldLink = o == VESK_CLUSTER_NO_NODE ? UINT32_MAX : map->nodes[o].link;
    uint32_t newLink = n == VESK_CLUSTER_NO_NODE ? UINT32_MAX : scratchNodes[n].link;
    if (oldLink == newLink) continue;
    changed = true;
    if (o != VESK_CLUSTER_NO_NODE) {
      markLink(marks, oldLink);
      markReplicas(marks, map->nodes, map->nodeCount, o);
    }
    if (n != VESK_CLUSTER_NO_NODE) {
      markLink(marks, newLink);
      markReplicas(marks, scratchNodes, count, n);
    }
  }
  /* A replica that follows another master (or became one) serves other slots too. */
  for (uint32_t i = 0; i < count; i++) {
    const veskClusterNode &n = scratchNodes[i];
    uint32_t newMaster = scratchNodes[n.master].link;
    for (uint32_t j = 0; j < map->nodeCount; j++) {
      const veskClusterNode &o = map->nodes[j];
      if (o.link != n.link) continue;
      if (map->nodes[o.master].link != newMaster) {
        changed = true;
        markLink(marks, n.link);
      }
    }
  }
  for (uint32_t w = 0; w < 2; w++)
    for (uint64_t bits = marks[w]; bits; bits &= bits - 1) {
      if (flush) flush(w * 64 + (uint32_t)__builtin_ctzll(bits), ctx);
      __atomic_add_fetch(&map->flushes, 1, __ATOMIC_RELAXED);
    }

  uint32_t seq = map->seq;
  __atomic_store_n(&map->seq, seq + 1, __ATOMIC_RELAXED);
  __atomic_thread_fence(__ATOMIC_RELEASE);
  memcpy(map->nodes, scratchNodes, count * sizeof(veskClusterNode));
  memcpy(map->slots, scratchSlots, sizeof scratchSlots);
  map->nodeCount = count;
  if (changed) map->version++;
  __atomic_store_n(&map->seq, seq + 2, __ATOMIC_RELEASE);
  __atomic_add_fetch(&map->refreshes, 1, __ATOMIC_RELAXED);
  return 0;
}

int veskClusterSlotLink(const veskClusterMap *map, uint16_t slot, int pick, uint32_t rnd, uint32_t *link,
                        uint32_t *node) {
  if (!map || slot >= VESK_CLUSTER_SLOTS) return -1;
  for (;;) {
    uint32_t seq = __atomic_load_n(&map->seq, __ATOMIC_ACQUIRE);
    if (seq & 1) continue;
    uint16_t m = __atomic_load_n(&map->slots[slot], __ATOMIC_RELAXED);
    uint32_t count = __atomic_load_n(&map->nodeCount, __ATOMIC_RELAXED);
    int rc = -1;
    uint32_t chosen = m;
    if (m != VESK_CLUSTER_NO_NODE && m < count) {
      if (pick != VESK_CLUSTER_PICK_MASTER) {
        /* The master and its replicas, in table order; ANY counts the master among them. */
        uint32_t replicas = 0;
        for (uint32_t i = 0; i < count; i++)
          if (i != m && __atomic_load_n(&map->nodes[i].master, __ATOMIC_RELAXED) == m) replicas++;
        uint32_t choices = replicas + (pick == VESK_CLUSTER_PICK_ANY ? 1 : 0);
        if (replicas && choices) {
          uint32_t k = rnd % choices;
          if (pick == VESK_CLUSTER_PICK_ANY && k == replicas) {
            chosen = m;
          } else {
            for (uint32_t i = 0; i < count; i++) {
              if (i == m || __atomic_load_n(&map->nodes[i].master, __ATOMIC_RELAXED) != m) continue;
              if (k-- == 0) {
                chosen = i;
                break;
              }
            }
          }
        }
      }
      *link = __atomic_load_n(&map->nodes[chosen].link, __ATOMIC_RELAXED);
      *node = chosen;
      rc = 0;
    }
    __atomic_thread_fence(__ATOMIC_ACQUIRE);
    if (__atomic_load_n(&map->seq, __ATOMIC_RELAXED) == seq) return rc;
  }
}

uint32_t veskClusterCopyNodes(const veskClusterMap *map, veskClusterNode *out, uint32_t *ownedSlots,
                              uint64_t *version) {
  if (!map) return 0;
  for (;;) {
    uint32_t seq = __atomic_load_n(&map->seq, __ATOMIC_ACQUIRE);
    if (seq & 1) continue;
    uint32_t count = __atomic_load_n(&map->nodeCount, __ATOMIC_RELAXED);
    if (count > VESK_CLUSTER_MAX_NODES) count = VESK_CLUSTER_MAX_NODES;
    memcpy(out, map->nodes, count * sizeof *out);
    if (ownedSlots) {
      memset(ownedSlots, 0, VESK_CLUSTER_MAX_NODES * sizeof *ownedSlots);
      for (uint32_t s = 0; s < VESK_CLUSTER_SLOTS; s++) {
        uint16_t m = __atomic_load_n(&map->slots[s], __ATOMIC_RELAXED);
        if (m < count) ownedSlots[m]++;
      }
    }
    if (version) *version = map->version;
    __atomic_thread_fence(__ATOMIC_ACQUIRE);
    if (__atomic_load_n(&map->seq, __ATOMIC_RELAXED) == seq) return count;
  }
}

bool veskClusterHasLink(const veskClusterMap *map, uint32_t link) {
  veskClusterNode nodes[VESK_CLUSTER_MAX_NODES];
  uint32_t count = veskClusterCopyNodes(map, nodes, nullptr, nullptr);
  for (uint32_t i = 0; i < count; i++)
    if (nodes[i].link == link) return true;
  return false;
}

/* ---- the shared maps ---------------------------------------------------------------------- */

/* Start-up makes only the small directory, before any fork, so every process inherits its
 * address; the worker makes a map (37 KB) the first time a cluster is learned, so a server that
 * never talks to a cluster gives none of its heap to maps. linkMaps[link] is 1 + the map a link
 * was last a node of (0: none), so a node that leaves the reply (a demoted master not yet listed
 * as a replica) still finds its cluster. The worker writes both; readers load with acquire. */
struct veskClusterDirectory {
  veskClusterMap *maps[VESK_CLUSTER_MAPS];
  uint8_t linkMaps[VESK_MAX_LINKS];
};
static veskClusterDirectory *veskClusterDir;

int veskClusterMapsInit(void) {
  veskClusterDir = (veskClusterDirectory *)veskSharedCalloc(1, sizeof(veskClusterDirectory));
  return veskClusterDir ? 0 : -1;
}

veskClusterMap *veskClusterMapAt(uint32_t i) {
  if (!veskClusterDir || i >= VESK_CLUSTER_MAPS) return nullptr;
  return __atomic_load_n(&veskClusterDir->maps[i], __ATOMIC_ACQUIRE);
}

int32_t veskClusterMapOfLink(uint32_t link) {
  if (!veskClusterDir || link >= VESK_MAX_LINKS) return -1;
  return (int32_t)__atomic_load_n(&veskClusterDir->linkMaps[link], __ATOMIC_ACQUIRE) - 1;
}

namespace {

struct applyContext {
  veskLink *from;
};

/* A node's link has the settings of the link the reply came from, at the node's address. */
int64_t resolveNode(const char *host, int32_t port, void *ctx) {
  const veskLink *from = ((applyContext *)ctx)->from;
  veskConnBody body = from->settings;
  body.kind = VESK_LINK_TCP;
  body.host = host;
  body.hostLength = (uint32_t)strlen(host);
  body.port = port;
  veskLink *l = veskCacheGetOrCreateLink(veskCache(), &body, nullptr);
  return l ? (int64_t)l->index : -1;
}

/* The cached keys of a link that serves other slots now, and the listeners told so. */
void flushLink(uint32_t link, void *) {
  veskLink *l = veskCacheGetLinkByDb(veskCache(), link);
  if (l) veskLinkLostCb(l);
}

void startWatch(void);

/* Applies a CLUSTER SLOTS reply to map `at`, or (at -1) to the map of the link it came from, else
 * to a new one. */
void applySlotsReply(int32_t at, veskReply *reply, uint32_t fromLink) {
  veskLink *from = veskCacheGetLinkByDb(veskCache(), fromLink);
  veskClusterDirectory *dir = veskClusterDir;
  if (reply && reply->type == VESK_REPLY_ARRAY && from && dir) {
    if (at < 0 || at >= (int32_t)VESK_CLUSTER_MAPS) at = veskClusterMapOfLink(from->index);
    for (uint32_t i = 0; i < VESK_CLUSTER_MAPS && at < 0; i++)
      if (!dir->maps[i]) at = (int32_t)i;
    veskClusterMap *map = at >= 0 ? dir->maps[at] : nullptr;
    if (at >= 0 && !map) {
      /* Without room for a map the cluster stays unknown; its calls fail and ask again. */
      map = (veskClusterMap *)veskSharedCalloc(1, sizeof(veskClusterMap));
      if (map) {
        for (uint32_t s = 0; s < VESK_CLUSTER_SLOTS; s++) map->slots[s] = VESK_CLUSTER_NO_NODE;
        __atomic_store_n(&dir->maps[at], map, __ATOMIC_RELEASE);
      }
    }
    char fromHost[VESK_CLUSTER_HOST_MAX + 1];
    size_t n = from->settings.hostLength < sizeof fromHost - 1 ? from->settings.hostLength : sizeof fromHost - 1;
    memcpy(fromHost, from->settings.host, n);
    fromHost[n] = '\0';
    applyContext ctx = {from};
    if (map && veskClusterApplySlots(map, reply, fromHost, resolveNode, flushLink, &ctx) == 0) {
      __atomic_store_n(&map->refreshedMs, veskMsec(), __ATOMIC_RELAXED);
      for (uint32_t i = 0; i < map->nodeCount; i++)
        if (map->nodes[i].link < VESK_MAX_LINKS)
          __atomic_store_n(&dir->linkMaps[map->nodes[i].link], (uint8_t)(at + 1), __ATOMIC_RELEASE);
      __atomic_store_n(&dir->linkMaps[from->index], (uint8_t)(at + 1), __ATOMIC_RELEASE);
      __atomic_store_n(&map->inUse, 1, __ATOMIC_RELEASE);
      startWatch();
    }
  }
}

/* ---- watching for slot moves ------------------------------------------------------------------ *
 * A slot that moves sends no invalidation for keys that did not exist, and a cache hit never meets
 * a MOVED: every kWatchSec the worker asks each master of every map in use for CLUSTER NODES and
 * keeps a fingerprint of the node's own line (its config epoch and the slots it serves, migrating
 * and importing ones included). When a node's fingerprint changes, the map is learned anew from
 * that node (which flushes every link whose slots changed); when the node shows a slot migrating or
 * importing, its link's cache is flushed at once, since a key created on the other side (through
 * ASK) would otherwise still read as missing here. Worker only. */
constexpr double kWatchSec = 0.05;
ev_timer watchTimer;
struct ev_loop *watchLoop;
uint64_t linkPrint[VESK_MAX_LINKS]; /* fingerprint of each master's own line; 0 not known */
uint64_t probedMs[VESK_MAX_LINKS];  /* when a CLUSTER NODES went out on the link; 0 when none is out */

void *watchToken(int32_t map, uint32_t link) { return (void *)(uintptr_t)(((uint32_t)map << 8) | link); }
int32_t tokenMap(void *p) { return (int32_t)((uintptr_t)p >> 8); }
uint32_t tokenLink(void *p) { return (uint32_t)((uintptr_t)p & 0xFF); }

void watchSlotsCb(veskConn *, veskReply *reply, void *privdata) {
  applySlotsReply(tokenMap(privdata), reply, tokenLink(privdata));
}

void watchNodesCb(veskConn *c, veskReply *reply, void *privdata) {
  uint32_t link = tokenLink(privdata);
  probedMs[link] = 0;
  if (!reply || (reply->type != VESK_REPLY_STRING && reply->type != VESK_REPLY_VERB) || !reply->str) {
    linkPrint[link] = 0;
    return;
  }
  bool moving;
  uint64_t print = veskClusterOwnLinePrint(reply->str, reply->len, &moving);
  if (!print || print == linkPrint[link]) return;
  linkPrint[link] = print;
  if (moving) flushLink(link, nullptr);
  const char *argv[] = {"CLUSTER", "SLOTS"};
  if (c && veskConnCommandArgv(c, watchSlotsCb, privdata, 2, argv, nullptr) == 0) veskConnFlush(c);
}

void watchTick(struct ev_loop *, ev_timer *, int) {
  veskClusterDirectory *dir = veskClusterDir;
  if (!dir || __atomic_load_n(&veskWorker->shutdown, __ATOMIC_ACQUIRE)) return;
  veskClusterNode nodes[VESK_CLUSTER_MAX_NODES];
  uint64_t now = veskMsec();
  for (uint32_t m = 0; m < VESK_CLUSTER_MAPS; m++) {
    veskClusterMap *map = dir->maps[m];
    if (!map || !__atomic_load_n(&map->inUse, __ATOMIC_ACQUIRE)) continue;
    uint32_t count = veskClusterCopyNodes(map, nodes, nullptr, nullptr);
    for (uint32_t i = 0; i < count; i++) {
      uint32_t link = nodes[i].link;
      /* One probe out per node; one unanswered for a second is taken as lost with its connection. */
      if (!nodes[i].slots || link >= VESK_MAX_LINKS || (probedMs[link] && now - probedMs[link] < 1000)) continue;
      veskLink *l = veskCacheGetLinkByDb(veskCache(), link);
      if (!l || l->state != VESK_LINK_READY || !l->async) continue;
      const char *argv[] = {"CLUSTER", "NODES"};
      if (veskConnCommandArgv(l->async, watchNodesCb, watchToken((int32_t)m, link), 2, argv, nullptr) != 0) continue;
      probedMs[link] = now;
      veskConnFlush(l->async);
    }
  }
}

void startWatch(void) {
  struct ev_loop *loop = veskWorker ? veskWorker->loop : nullptr;
  if (!loop || !veskIsServer() || watchLoop == loop) return;
  watchLoop = loop;
  memset(linkPrint, 0, sizeof linkPrint);
  memset(probedMs, 0, sizeof probedMs);
  ev_timer_init(&watchTimer, watchTick, kWatchSec, kWatchSec);
  ev_timer_start(loop, &watchTimer);
}

template <int At>
void slotsCbFor(void *conn, veskReply *reply, void *privdata) {
  applySlotsReply(At, reply, ((veskKeyRequest *)privdata)->link);
  veskRedisCb(conn, reply, privdata);
}

/* One callback per map: the map a refresh is for travels in the request's reply callback, so a
 * reply from a node the map does not list yet (a replica just promoted) still lands in it. */
const veskReplyCbFn kSlotsCbs[] = {slotsCbFor<0>, slotsCbFor<1>, slotsCbFor<2>, slotsCbFor<3>,
                                   slotsCbFor<4>, slotsCbFor<5>, slotsCbFor<6>, slotsCbFor<7>};
static_assert(sizeof kSlotsCbs / sizeof kSlotsCbs[0] == VESK_CLUSTER_MAPS, "one callback per map");

}  // namespace

void veskClusterSlotsCb(void *conn, veskReply *reply, void *privdata) {
  applySlotsReply(-1, reply, ((veskKeyRequest *)privdata)->link);
  veskRedisCb(conn, reply, privdata);
}

veskReplyCbFn veskClusterSlotsCbFor(int32_t map) {
  return map >= 0 && map < (int32_t)VESK_CLUSTER_MAPS ? kSlotsCbs[map] : veskClusterSlotsCb;
}

void veskClusterWatchReset(void) { watchLoop = nullptr; }
