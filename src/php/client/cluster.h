/* Vesk\Cluster: the client object of Vesk\Vesk routed over a cluster's nodes. The object is a
 * veskClient whose `cluster` record picks, for every call, the link of the node that serves the
 * call's first key; the slot map itself is shared (src/core/cluster_map.h). */
#ifndef VESK_CLUSTER_H
#define VESK_CLUSTER_H

#include "client.h"

/* Read distribution (OPT_SLAVE_FAILOVER). */
#define VESK_FAILOVER_NONE 0
#define VESK_FAILOVER_ERROR 1
#define VESK_FAILOVER_DISTRIBUTE 2
#define VESK_FAILOVER_DISTRIBUTE_SLAVES 3
#define VESK_OPT_SLAVE_FAILOVER 5

/* At most this many redirections (and node losses) per call. */
#define VESK_CLUSTER_MAX_REDIRECTS 5

struct veskClusterClient {
  int32_t map;       /* shared map index, -1 until learned */
  int32_t failover;  /* VESK_FAILOVER_* */
  int64_t pinned;    /* a per-node form's link for the call under way, else -1 */
  int64_t askLink;   /* the next call goes to this link after ASKING, else -1 */
  uint64_t moved, ask;
  HashTable seeds;   /* "host:port" strings, for a refresh when no known node answers */
};

extern zend_class_entry *vesk_cluster_ce;

/* Module start-up, after the stub's registration of the class: adds Vesk\Vesk's methods that the
 * class does not have itself (blocking pops and the like routed by key first) and its constants. */
void veskClusterRegister(zend_class_entry *ce, const zend_function_entry *vesk_methods);
/* The client's object is going away. */
void veskClusterFree(veskClient *client);
/* veskCommandMethod's road for a cluster client: route, run, follow redirections. */
void veskClusterCommand(INTERNAL_FUNCTION_PARAMETERS, veskClient *client, uint32_t id);
/* veskCallQueue's hook: true when it queued the call itself (ASKING before it). */
struct veskCall;
bool veskClusterQueue(veskCall *call, zval *return_value);

#endif
