/* The internal record of a Vesk\Vesk object and the options record every encoding operation
 * takes. Both live in PHP request memory; the object holds no connection, only the key and index
 * of the shared link it talks through. */
#ifndef VESK_CLIENT_H
#define VESK_CLIENT_H

#include "php_vesk.h"

struct veskSerializer;
struct veskCompressor;

/* Per-client encoding options; null options mean veskDefaultOptions. */
struct veskOptions {
  zend_string *prefix; /* key prefix, or null */
  const veskSerializer *serializer;
  const veskCompressor *compressor;
  int32_t compressionLevel;
  uint8_t phpredisCompat;
};
extern const veskOptions veskDefaultOptions;

struct veskClient {
  veskOptions options;
  struct {
    int64_t sec;
    int32_t usec;
  } readTimeout; /* bound of every reply wait; zero: none */
  HashTable listeners;
  zend_string *linkKey; /* null while not connected */
  zend_string *lastError;
  zend_long keptOptions[16]; /* OPT_TCP_KEEPALIVE, OPT_MAX_RETRIES, OPT_BACKOFF_*, by number: read back only */
  zend_string *name; /* client('setname'): the caller's own, set on its dedicated connection only */
  int64_t link; /* -1 until resolved */
  uint32_t linkGen; /* veskStateGen when link was resolved: another means the link is to find again */
  uint32_t scanFlags; /* OPT_SCAN: VESK_SCAN_RETRY and VESK_SCAN_PREFIX bits */
  struct veskBatch *batch;         /* pipeline() or multi() in progress, else null (batch.cc) */
  struct veskDedicated *dedicated; /* this client's own connection, made on first need (dedicated.cc) */
  struct veskClusterClient *cluster; /* Vesk\Cluster's routing state, else null (cluster.cc) */
  int64_t routeBlockMs; /* -2: the next queued call goes the shared way; else it runs on the
                           dedicated connection and may block this long (-1: no bound of its own) */
  zend_object std;
};

inline veskClient *veskClientFromObj(zend_object *obj) { return (veskClient *)((char *)obj - XtOffsetOf(veskClient, std)); }
#define Z_VESK_CLIENT_P(zv) veskClientFromObj(Z_OBJ_P(zv))

/* Installs the object handlers on the class. */
void veskClientRegister(zend_class_entry *ce);

/* Finds this object's client record and makes sure its link index is known. 0, or -1 after
 * throwing "Not connected" / "Can't find database". */
int veskGetSyncedObject(veskClient **client, zval *self);

/* The create handler of Vesk\Vesk: a client with default options, no link (-1), no listeners. */
zend_object *veskCreateObject(zend_class_entry *ce);

#endif
