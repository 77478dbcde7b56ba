/* Vesk\Future: a reply collected later. The object carries a pending record like a blocking call's
 * and resolves it on first use (value() or a cast to string). Nothing in the module binds one
 * yet, so a future made with `new` resolves at once to null. */
#include "blocking.h"
#include "futures.h"
#include "vesk_shared.h"

extern "C" {
#include "zend_exceptions.h"
}

// Declared ahead of the struct because the two callback types take a pointer to the object that
// stores them.
struct veskFuture;
typedef void (*veskFutureResolveFn)(veskFuture *future, veskFutureMarker *marker);
typedef void (*veskFutureFreeFn)(veskFuture *future);

struct veskFuture {
  veskPending pending; /* futureId 0: not bound to a request */
  veskFutureResolveFn resolve;
  veskFutureFreeFn free;
  zval held;
  zval result;
  bool resolved;
  // Must stay last: the engine places the declared property slots directly after the zend_object,
  // past the end of this struct.
  zend_object std;
};

static zend_object_handlers veskFutureHandlers;

static veskFuture *veskFutureFromObj(zend_object *obj) { return (veskFuture *)((char *)obj - XtOffsetOf(veskFuture, std)); }

// Runs at most once per object and leaves its outcome in result, which value() and the string cast
// then read.
static void veskFutureResolve(veskFuture *f) {
  if (f->resolved) return;
  // Set before the wait, so a later or nested call returns at once with whatever result holds
  // instead of waiting again.
  f->resolved = true;
  if (!f->pending.snapshot.counter || f->pending.snapshot.futureId <= 0) return;
  if (veskSnapshotWait(&f->pending.snapshot, &veskWorkerWaitEnv) != VESK_WAIT_OK) {
    zend_throw_exception_ex(veskErrorClass(), 0, "%s", "Timed out waiting for reply");
  }
  veskFutureMarker *m = veskFuturesGetMarker(&veskSharedData->futures, f->pending.snapshot.futureId);
  if (m) {
    // The callback reads the marker, so it has to run before the marker is deleted.
    if (f->resolve) f->resolve(f, m);
    veskFuturesDelMarker(&veskSharedData->futures, m);
    // With the id at 0, veskFutureFreeObject does not look the retired marker up again.
    f->pending.snapshot.futureId = 0;
  } else {
    memset(&f->pending.snapshot, 0, sizeof f->pending.snapshot);
    zval_ptr_dtor(&f->pending.context);
    // Left undefined so that the destructor's zval_ptr_dtor on the same field does nothing.
    ZVAL_UNDEF(&f->pending.context);
  }
}

static zend_object *veskFutureCreate(zend_class_entry *ce) {
  veskFuture *f = (veskFuture *)zend_object_alloc(sizeof(veskFuture), ce);
  // Clears only the bytes before std; zend_object_std_init and object_properties_init set up the
  // rest.
  memset(f, 0, XtOffsetOf(veskFuture, std));
  ZVAL_UNDEF(&f->pending.context);
  ZVAL_UNDEF(&f->held);
  // An unbound future never writes result, so this null is what value() returns for it.
  ZVAL_NULL(&f->result);
  zend_object_std_init(&f->std, ce);
  object_properties_init(&f->std, ce);
  f->std.handlers = &veskFutureHandlers;
  return &f->std;
}

static void veskFutureFreeObject(zend_object *obj) {
  veskFuture *f = veskFutureFromObj(obj);
  // Called first, while held, result and the pending record are still intact.
  if (f->free) f->free(f);
  zend_object_std_dtor(obj);
  zval_ptr_dtor(&f->held);
  zval_ptr_dtor(&f->result);
  zval_ptr_dtor(&f->pending.context);
  /* A marker nobody collected is retired here; the worker's age rule covers the rest. */
  if (f->pending.snapshot.futureId > 0 && veskSharedData) {
    if (veskFutureMarker *m = veskFuturesGetMarker(&veskSharedData->futures, f->pending.snapshot.futureId)) {
      veskFuturesDelMarker(&veskSharedData->futures, m);
    }
  }
}

static zend_result veskFutureCast(zend_object *obj, zval *out, int type) {
  veskFuture *f = veskFutureFromObj(obj);
  veskFutureResolve(f);
  if (type != IS_STRING) return zend_std_cast_object_tostring(obj, out, type);
  zval *v = &f->result;
  ZVAL_DEREF(v);
  if (Z_TYPE_P(v) != IS_STRING) {
    // Converted before the old result is released: the conversion reads it, and on failure it
    // stays in place.
    zend_string *s = zval_try_get_string(v);
    if (!s) return FAILURE;
    zval_ptr_dtor(&f->result);
    ZVAL_STR(&f->result, s);
    v = &f->result;
  }
  ZVAL_COPY(out, v);
  return SUCCESS;
}

void veskFutureRegister(zend_class_entry *ce) {
  ce->create_object = veskFutureCreate;
  memcpy(&veskFutureHandlers, &std_object_handlers, sizeof veskFutureHandlers);
  // Tells the engine how far the zend_object lies inside the allocation, so it frees the block
  // from its real start.
  veskFutureHandlers.offset = XtOffsetOf(veskFuture, std);
  veskFutureHandlers.free_obj = veskFutureFreeObject;
  veskFutureHandlers.cast_object = veskFutureCast;
  // Cloning is refused, as a copy would share the marker and the zvals that one object releases.
  veskFutureHandlers.clone_obj = nullptr;
}

PHP_METHOD(Vesk_Future, value) {
  ZEND_PARSE_PARAMETERS_NONE();
  veskFuture *f = veskFutureFromObj(Z_OBJ_P(ZEND_THIS));
  veskFutureResolve(f);
  zval *v = &f->result;
  ZVAL_DEREF(v);
  RETURN_COPY(v);
}
