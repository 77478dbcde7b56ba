/* Cluster slot maps: which node serves each of the 16384 hash slots of a cluster, learned from
 * CLUSTER SLOTS replies. The maps live in the shared heap; only the cache worker writes them, under
 * a sequence counter, and every process reads them without locks. A map change flushes the cached
 * keys of every link whose share of the slots changed, before the new map is published. */
#ifndef VESK_CLUSTER_MAP_H
#define VESK_CLUSTER_MAP_H

#include <stddef.h>
#include <stdint.h>

struct veskReply;

#include "request.h"

#define VESK_CLUSTER_SLOTS 16384u
#define VESK_CLUSTER_MAX_NODES 64u
#define VESK_CLUSTER_MAPS 8u
#define VESK_CLUSTER_NO_NODE 0xFFFFu
#define VESK_CLUSTER_HOST_MAX 63u

struct veskClusterNode {
  char host[VESK_CLUSTER_HOST_MAX + 1];
  int32_t port;
  uint32_t link;   /* link index */
  uint16_t master; /* index of its master in the node table; its own index for a master */
  uint16_t slots;  /* slot ranges it serves as master (0 for a replica) */
};

/* One cluster. seq is odd while the worker writes; readers retry until they read between two
 * equal even values. The counters are atomic adds from any process. */
struct veskClusterMap {
  uint32_t seq;
  uint32_t inUse;
  uint64_t version; /* bumped by every change of the slot owners */
  uint32_t nodeCount;
  veskClusterNode nodes[VESK_CLUSTER_MAX_NODES];
  uint16_t slots[VESK_CLUSTER_SLOTS]; /* master node index, or VESK_CLUSTER_NO_NODE */
  uint64_t refreshes;                 /* CLUSTER SLOTS replies applied */
  uint64_t flushes;                   /* link caches flushed for a change of slots */
  uint64_t moved;                     /* MOVED redirections met by clients */
  uint64_t ask;                       /* ASK redirections */
  uint64_t refreshedMs;               /* worker: when a reply was last applied (veskMsec) */
  uint64_t refreshClaimMs;            /* any process: compare-and-swap to take the next periodic refresh */
};

/* ---- keys (any process, engine-free) --------------------------------------------------------- */

/* CRC16-CCITT (XModem): polynomial 0x1021, initial 0, as the cluster hashes keys. */
uint16_t veskCrc16(const char *bytes, size_t length);
/* The key's hash slot: of the bytes between the first '{' and the next '}' when that is
 * non-empty, else of the whole key. */
uint16_t veskClusterKeySlot(const char *key, size_t length);

/* "MOVED 3999 127.0.0.1:6381" or "ASK ...": 1 for MOVED, 2 for ASK with the slot, host (NUL
 * terminated, cut to hostSize - 1) and port; 0 for any other text. */
int veskClusterParseRedirect(const char *text, size_t length, uint16_t *slot, char *host, size_t hostSize,
                             int32_t *port);

/* The fingerprint of a node's own line in a CLUSTER NODES text (the line flagged "myself"): its
 * config epoch and slot fields hashed, never 0; 0 when there is no such line. *moving is set when
 * a slot field is a migration ("[slot->-id]" or "[slot-<-id]"). */
uint64_t veskClusterOwnLinePrint(const char *text, size_t length, bool *moving);

/* ---- building a map from a reply (engine-free) ----------------------------------------------- */

/* Gives the link index of a node (the worker finds or creates it); -1 when none can be had. */
typedef int64_t (*veskClusterResolveFn)(const char *host, int32_t port, void *ctx);
/* Called for each link whose slots changed, before the new map is published. */
typedef void (*veskClusterFlushFn)(uint32_t link, void *ctx);

/* Applies a CLUSTER SLOTS reply to map: an empty host in the reply is fromHost. Nodes keep their
 * place when they stay. Links whose owned or replicated slots changed are flushed first (each at
 * most once), then the new table is published under seq. 0, or -1 (map unchanged) when the reply
 * is not a slots reply or names more nodes than fit. */
int veskClusterApplySlots(veskClusterMap *map, const veskReply *reply, const char *fromHost, veskClusterResolveFn resolve,
                          veskClusterFlushFn flush, void *ctx);

/* ---- reading (any process) ------------------------------------------------------------------- */

/* How a read may pick among a slot's nodes. */
#define VESK_CLUSTER_PICK_MASTER 0
#define VESK_CLUSTER_PICK_ANY 1     /* master or one of its replicas, by rnd */
#define VESK_CLUSTER_PICK_REPLICA 2 /* a replica by rnd, the master when it has none */

/* The link serving slot: 0 with *link and *node, or -1 when no node serves it. */
int veskClusterSlotLink(const veskClusterMap *map, uint16_t slot, int pick, uint32_t rnd, uint32_t *link,
                        uint32_t *node);
/* A consistent copy of the node table (out has VESK_CLUSTER_MAX_NODES places) and, when
 * ownedSlots is given, each node's count of master slots. Returns the node count. */
uint32_t veskClusterCopyNodes(const veskClusterMap *map, veskClusterNode *out, uint32_t *ownedSlots,
                              uint64_t *version);
/* True when link is one of the map's nodes. */
bool veskClusterHasLink(const veskClusterMap *map, uint32_t link);

/* ---- the shared maps ------------------------------------------------------------------------- */

/* Start-up (the heap's owner): the directory of maps, in the shared heap (maps are made when a
 * cluster is first learned). 0, or -1 without memory. */
int veskClusterMapsInit(void);
/* Map i, or null (not made yet, or i out of range). */
veskClusterMap *veskClusterMapAt(uint32_t i);
/* The index of the map link was last a node of (or learned through), or -1. */
int32_t veskClusterMapOfLink(uint32_t link);

/* Reply callback of a CLUSTER SLOTS request (worker): applies the reply to the map of the
 * request's link (a free map when none lists it), then files the reply as any command's. */
void veskClusterSlotsCb(void *conn, veskReply *reply, void *privdata);
/* The same callback for a refresh of map `map` (any link): veskClusterSlotsCb for -1. */
veskReplyCbFn veskClusterSlotsCbFor(int32_t map);

/* Worker start: the watch of slot moves (started with the first map learned) starts afresh. */
void veskClusterWatchReset(void);

#endif
