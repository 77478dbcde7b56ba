/* Stand-ins, so that the module links and its option methods can be exercised while the
 * command path, connections, events and link registry are still being written. Every
 * definition here is weak: the real one, wherever it lands, replaces it at link time, and this
 * whole file is deleted once all of them exist. Nothing here is the real behaviour. */
#include <string.h>

#include "commands.h"
#include "options.h"

extern "C" {
#include "zend_exceptions.h"
}

#define VESK_STUB __attribute__((weak))

static void veskNotImplemented(zval *return_value) {
  zend_throw_exception_ex(vesk_exception_ce, 0, "%s", "Not implemented");
  RETVAL_FALSE;
}

VESK_STUB void veskCommandMethod(INTERNAL_FUNCTION_PARAMETERS, uint32_t) { veskNotImplemented(return_value); }
VESK_STUB void veskRawCommandMethod(INTERNAL_FUNCTION_PARAMETERS) { veskNotImplemented(return_value); }
VESK_STUB void veskConnectMethod(INTERNAL_FUNCTION_PARAMETERS) { veskNotImplemented(return_value); }
VESK_STUB void veskSelectMethod(INTERNAL_FUNCTION_PARAMETERS) { veskNotImplemented(return_value); }
VESK_STUB void veskAuthMethod(INTERNAL_FUNCTION_PARAMETERS) { veskNotImplemented(return_value); }
VESK_STUB void veskRefreshHandlesMethod(INTERNAL_FUNCTION_PARAMETERS) { veskNotImplemented(return_value); }
VESK_STUB void veskListenMethod(INTERNAL_FUNCTION_PARAMETERS) { veskNotImplemented(return_value); }
VESK_STUB void veskOnFlushedMethod(INTERNAL_FUNCTION_PARAMETERS) { veskNotImplemented(return_value); }
VESK_STUB void veskOnInvalidatedMethod(INTERNAL_FUNCTION_PARAMETERS) { veskNotImplemented(return_value); }
VESK_STUB void veskDispatchEventsMethod(INTERNAL_FUNCTION_PARAMETERS) { veskNotImplemented(return_value); }
VESK_STUB void veskStatsMethod(INTERNAL_FUNCTION_PARAMETERS) { veskNotImplemented(return_value); }

/* Without arguments the constructor makes an unconnected client, which needs nothing else. */
VESK_STUB void veskConstructMethod(INTERNAL_FUNCTION_PARAMETERS) {
  if (ZEND_NUM_ARGS() == 0) return;
  veskNotImplemented(return_value);
}

/* No registry yet: a client is resolved only if something already set its index. */
VESK_STUB int veskGetSyncedObject(veskClient **client, zval *self) {
  veskClient *c = Z_VESK_CLIENT_P(self);
  *client = c;
  if (c->link >= 0) return 0;
  zend_throw_exception_ex(vesk_exception_ce, 0, "%s", c->linkKey ? "Can't find database" : "Not connected");
  return -1;
}

VESK_STUB int veskLinkSetCommandTimeout(uint32_t, int64_t, int32_t) { return -1; }
VESK_STUB int veskLinkGetCommandTimeout(uint32_t, int64_t *, int32_t *) { return -1; }

/* ---- minimal object handlers (the client unit's own replace these) ----------------------- */

static zend_object_handlers veskStubHandlers;

static void veskStubFreeObject(zend_object *obj) {
  veskClient *c = veskClientFromObj(obj);
  zend_object_std_dtor(obj);
  veskOptionsRelease(&c->options);
  if (c->lastError) zend_string_release(c->lastError);
  if (c->linkKey) zend_string_release(c->linkKey);
  zend_hash_destroy(&c->listeners);
}

VESK_STUB zend_object *veskCreateObject(zend_class_entry *ce) {
  veskClient *c = (veskClient *)zend_object_alloc(sizeof(veskClient), ce);
  memset(c, 0, XtOffsetOf(veskClient, std));
  veskOptionsInit(&c->options);
  zend_hash_init(&c->listeners, 0, nullptr, ZVAL_PTR_DTOR, 0);
  c->link = -1;
  zend_object_std_init(&c->std, ce);
  object_properties_init(&c->std, ce);
  if (!veskStubHandlers.offset) {
    memcpy(&veskStubHandlers, &std_object_handlers, sizeof veskStubHandlers);
    veskStubHandlers.offset = XtOffsetOf(veskClient, std);
    veskStubHandlers.free_obj = veskStubFreeObject;
  }
  c->std.handlers = &veskStubHandlers;
  return &c->std;
}
