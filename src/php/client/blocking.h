/* The blocking command path: builders try the cache or queue a request, the caller waits for the
 * reply the worker files under the request's future id, and the filed reply becomes a PHP value
 * or a Vesk\Exception. Also the binding's half of the command table. */
#ifndef VESK_BLOCKING_H
#define VESK_BLOCKING_H

#include "client.h"
#include "command_table.h"
#include "event_counters.h"
#include "queries.h"
#include "request.h"

struct veskFutureMarker;
struct veskQuerySet;

/* The per-call record a queued command hands back to the blocking path. */
struct veskPending {
  veskSnapshot snapshot; /* armed on the request's counter, carries the future id */
  zval context;          /* builder's note for the reply converter; undefined when unused */
  veskReply *local;      /* the reply, when the dedicated connection answered (libc memory) */
};

/* client->routeBlockMs when the next queued call takes the shared link. */
#define VESK_ROUTE_SHARED (-2)

typedef void (*veskBuildFn)(zend_execute_data *execute_data, zval *return_value, veskClient *client, uint32_t id,
                            veskQueryFn queryFn, veskCacheCbFn cacheCb);
typedef void (*veskReplyFn)(zval *return_value, veskClient *client, int raw, veskFutureMarker *marker, zval *context);

/* The parameters of a builder (veskBuildFn), for the builder units' declarations. */
#define VESK_BUILDER_PARAMS                                                                            \
  zend_execute_data *execute_data, zval *return_value, veskClient *client, uint32_t id, veskQueryFn queryFn, \
      veskCacheCbFn cacheCb

/* What the binding keeps per command; the core keeps names, server facts and cache callbacks. */
struct veskPhpCommand {
  veskBuildFn buildFn; /* null: not served yet */
  veskRawQueryFn rawQueryFn;
  veskQueryFn queryFn;
  veskReplyFn replyFn;
};
extern const veskPhpCommand veskPhpCommands[VESK_COMMAND_COUNT];

/* rawCommand's replies in the shapes of the plain protocol, as phpredis gives them: maps as flat
 * lists, doubles as their text, booleans as integers, nil as false, status as true (commands/).
 * The context holds the command's shape bits, veskResp2Shape of its name. */
#define VESK_RESP2_FLAT_PAIRS 1 /* [[member, score], ...] is one flat list */
#define VESK_RESP2_MAP_PAIRS 2  /* a map is a list of [name, value] pairs (XREAD) */
#define VESK_RESP2_NIL_ARRAY 4  /* the nil reply is an empty list (a nil multi-bulk) */
#define VESK_RESP2_NIL_INNER 8  /* so is a nil inside it (GEOPOS) */
void veskResp2Reply(zval *return_value, veskClient *client, int raw, veskFutureMarker *marker, zval *context);
long veskResp2Shape(const char *name, size_t length);
/* A cached answer to a rawCommand in the same shapes; map: its names go in the list too (HGETALL). */
void veskResp2Value(zval *value, bool map);

/* A call in progress: the request record it holds (inside the process's held stack, so request
 * shutdown can return it after a fatal error) and its pending record. */
struct veskCall {
  veskClient *client;
  veskKeyRequest *request;
  veskPending *pending;
};
/* Takes a pending record and a request record started for the client's link and command id.
 * false: nothing is held and the return value is the internal error marker. */
bool veskCallBegin(veskCall *call, zval *return_value, veskClient *client, uint32_t id, veskCacheCbFn cacheCb);
/* The same for a command sent by name. */
bool veskCallBeginRaw(veskCall *call, zval *return_value, veskClient *client, const char *name, size_t length);
/* Queues the request and leaves the pending record in the return value. */
void veskCallQueue(veskCall *call, zval *return_value);
/* Gives everything back; the return value becomes the internal error marker. */
void veskCallAbort(veskCall *call, zval *return_value);

/* The pieces of veskResolveFuture. Await: waits for the reply and claims its marker (null after
 * throwing). Value: converts a claimed marker; quiet turns error replies and failed copies into
 * false with the last error set, for results inside an array. Release: records an error
 * reply's text and retires the marker. ReplyValue converts a reply in this process's memory
 * the same way. */
veskFutureMarker *veskAwaitMarker(veskClient *client, veskPending *pending);
void veskMarkerValue(zval *return_value, veskClient *client, int raw, veskFutureMarker *marker, zval *context,
                     veskReplyFn convert, bool quiet);
void veskMarkerRelease(veskClient *client, veskFutureMarker *marker);
void veskReplyValue(zval *return_value, veskClient *client, int raw, const veskReply *reply, zval *context,
                    veskReplyFn convert, bool quiet);
void veskPendingFree(veskPending *pending);
void veskSetLastError(veskClient *client, const char *text);
/* The held stack (VESK_G(held)): take a record for the client, drop the top entry. */
veskKeyRequest *veskTakeRequest(veskClient *client);
void veskDropHeld(veskKeyRequest *request);

/* Pipelines and transactions (batch.cc). Queue: the call's record joins the client's batch
 * instead of being pushed; Note: the method's converter for the call just queued; Allows: false
 * (after throwing) for a command that cannot be queued; ReleaseHeld: request shutdown's give-back
 * of queued records. */
void veskBatchQueue(veskCall *call, zval *return_value);
void veskBatchNote(veskClient *client, veskPending *pending, veskReplyFn convert, int raw);
bool veskBatchAllows(veskClient *client, uint32_t id);
bool veskBatchIsPipeline(const veskClient *client);
void veskBatchReleaseHeld();
veskKeyRequest *veskBatchClaim(veskClient *client);
void veskBatchFree(veskClient *client);

/* The dedicated connection (dedicated.cc): runs the call's record there, blocking at most
 * client->routeBlockMs more than the read timeout, and leaves the reply in the pending record. */
void veskDedicatedQueue(veskCall *call, zval *return_value);
void veskDedicatedClose(veskClient *client);

/* Waits for and converts one reply. */
void veskResolveFuture(zval *return_value, veskClient *client, int raw, veskPending *pending, veskReplyFn convert);
/* Default conversion of a filed reply. */
void veskFuturesMarkerToZVal(zval *return_value, veskFutureMarker *marker, const veskOptions *options, int raw);
void redisReplyToZVal(zval *return_value, const veskReply *reply);

/* A command method's call up to its reply: builds and queues command `id` on client->link. Null
 * when the call is answered already: false for a refused or failed build, the builder's own value,
 * or the client object once the call is noted in its pipeline or transaction. */
veskPending *veskCommandQueue(INTERNAL_FUNCTION_PARAMETERS, veskClient *client, uint32_t id);

/* A cluster client's road through the call path, filled in by the cluster class at start-up
 * (the class sits above this file): `command` routes, runs and follows redirections for a command
 * method; `queue` queues a call itself when it must go after ASKING, and says so. */
struct veskClusterRoutes {
  void (*command)(INTERNAL_FUNCTION_PARAMETERS, veskClient *client, uint32_t id);
  bool (*queue)(veskCall *call, zval *return_value);
};
extern veskClusterRoutes veskClusterRouting;

/* Installs Vesk\Future's object handlers. */
void veskFutureRegister(zend_class_entry *ce);

/* Request shutdown: returns every record and marker a fatal error left held. */
void veskReleaseHeld();

#endif
