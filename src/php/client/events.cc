/* listen, onInvalidated, onFlushed, dispatchEvents and Vesk\Event. Listeners live in request
 * memory: each client keeps a table from listener key ("FI:*", "F0:*", "0I:pattern") to listener,
 * and the process keeps a registry from link index to the clients that listen on that link. The
 * process's first listener takes an invalidation queue; the last one gone, or the request's end,
 * gives it back.
 *
 * Callbacks run user code, which may call vesk again, dispatch again, add or drop listeners, or
 * throw. So a dispatch holds nothing shared while a callback runs: it dequeues one entry, copies
 * its key into a PHP string and retires it, snapshots the clients and the matching listener keys
 * (holding references), and only then calls; each listener is looked up again right before its
 * call, so one dropped by an earlier callback is not called, and the running one is kept alive by
 * the dispatch's own reference to its callable. */
#include "events.h"
#include "cluster.h"
#include "cluster_map.h"

#include <fnmatch.h>

extern "C" {
#include "main/php_ticks.h"
#include "zend_exceptions.h"
#include "zend_interfaces.h"
}

#include "client.h"
#include "commands.h"
#include "invalidation.h"

enum { VESK_EVENT_INVALIDATED = 1, VESK_EVENT_FLUSHED = 2 };

/* One registration; pattern is "*" when none was given. The callable is resolved by the engine at
 * every call (no call cache is kept across calls). */
struct veskListener {
  int32_t mask;
  zend_string *pattern;
  zval callable;
};

/* Nesting of dispatches in this process: ticks do not dispatch inside a callback (a callback in a
 * file that declares ticks would otherwise recurse once per queued entry); dispatchEvents() does. */
static uint32_t veskDispatchDepth;

/* ---- Vesk\Event ------------------------------------------------------------------------------ */

struct veskEvent {
  int32_t locked; /* set once the dispatcher has filled the properties */
  zend_object std;
};

static zend_object_handlers veskEventHandlers;

static veskEvent *veskEventFromObj(zend_object *obj) { return (veskEvent *)((char *)obj - XtOffsetOf(veskEvent, std)); }

static bool veskEventIsStaticPropertyZStr(const zend_string *name) {
  size_t n = ZSTR_LEN(name);
  return (n == 3 && strncasecmp(ZSTR_VAL(name), "key", 3) == 0) || (n == 4 && strncasecmp(ZSTR_VAL(name), "type", 4) == 0);
}

static zend_object *veskEventCreateObject(zend_class_entry *ce) {
  veskEvent *e = (veskEvent *)zend_object_alloc(sizeof(veskEvent), ce);
  e->locked = 0;
  zend_object_std_init(&e->std, ce);
  object_properties_init(&e->std, ce);
  e->std.handlers = &veskEventHandlers;
  return &e->std;
}

static void veskEventFreeObject(zend_object *obj) { zend_object_std_dtor(obj); }

static zend_object *veskEventClone(zend_object *old) {
  zend_object *obj = veskEventCreateObject(old->ce);
  zend_objects_clone_members(obj, old);
  veskEventFromObj(obj)->locked = veskEventFromObj(old)->locked;
  return obj;
}

/* "key" and "type" never get a runtime cache slot: the engine's cached fast paths would bypass
 * these handlers on the next write from the same line of code. */
static zval *veskEventReadProperty(zend_object *obj, zend_string *name, int type, void **cacheSlot, zval *rv) {
  if (veskEventIsStaticPropertyZStr(name)) {
    if (type != BP_VAR_R && type != BP_VAR_IS && veskEventFromObj(obj)->locked) {
      zend_throw_error(nullptr, "\\Vesk\\Event->%s is not modifyable", ZSTR_VAL(name));
      return &EG(uninitialized_zval);
    }
    cacheSlot = nullptr;
  }
  return zend_std_read_property(obj, name, type, cacheSlot, rv);
}

static zval *veskEventWriteProperty(zend_object *obj, zend_string *name, zval *value, void **cacheSlot) {
  if (veskEventIsStaticPropertyZStr(name)) {
    if (veskEventFromObj(obj)->locked) {
      zend_throw_error(nullptr, "\\Vesk\\Event->%s is read-only", ZSTR_VAL(name));
      return &EG(error_zval);
    }
    cacheSlot = nullptr;
  }
  return zend_std_write_property(obj, name, value, cacheSlot);
}

/* No direct pointer to a locked "key" or "type": the engine then falls back to the read and
 * write handlers above (so `.=`, `++`, `[] =` and references all meet the errors). */
static zval *veskEventGetPropertyPtrPtr(zend_object *obj, zend_string *name, int type, void **cacheSlot) {
  if (veskEventIsStaticPropertyZStr(name)) {
    if (veskEventFromObj(obj)->locked) return nullptr;
    cacheSlot = nullptr;
  }
  return zend_std_get_property_ptr_ptr(obj, name, type, cacheSlot);
}

static void veskEventUnsetProperty(zend_object *obj, zend_string *name, void **cacheSlot) {
  if (veskEventIsStaticPropertyZStr(name)) {
    if (veskEventFromObj(obj)->locked) {
      zend_throw_error(nullptr, "\\Vesk\\Event->%s is read-only", ZSTR_VAL(name));
      return;
    }
    cacheSlot = nullptr;
  }
  zend_std_unset_property(obj, name, cacheSlot);
}

void veskEventRegister(zend_class_entry *ce) {
  ce->create_object = veskEventCreateObject;
  ce->ce_flags |= ZEND_ACC_ALLOW_DYNAMIC_PROPERTIES; /* a callback may note things on its event */
  memcpy(&veskEventHandlers, &std_object_handlers, sizeof veskEventHandlers);
  veskEventHandlers.offset = XtOffsetOf(veskEvent, std);
  veskEventHandlers.free_obj = veskEventFreeObject;
  veskEventHandlers.clone_obj = veskEventClone;
  veskEventHandlers.read_property = veskEventReadProperty;
  veskEventHandlers.write_property = veskEventWriteProperty;
  veskEventHandlers.get_property_ptr_ptr = veskEventGetPropertyPtrPtr;
  veskEventHandlers.unset_property = veskEventUnsetProperty;
}

static void vesk_update_property_long(zend_object *obj, const char *name, size_t length, zend_long value) {
  zend_update_property_long(vesk_event_ce, obj, name, length, value);
}
static void vesk_update_property_str(zend_object *obj, const char *name, size_t length, zend_string *value) {
  zend_update_property_str(vesk_event_ce, obj, name, length, value);
}
static void vesk_update_property_null(zend_object *obj, const char *name, size_t length) {
  zend_update_property_null(vesk_event_ce, obj, name, length);
}

/* ---- the registry and the queue -------------------------------------------------------------- */

static HashTable *veskRegistry() {
  zval *r = &VESK_G(listenerRegistry);
  return Z_TYPE_P(r) == IS_ARRAY ? Z_ARRVAL_P(r) : nullptr;
}

/* The queue this process holds. A child forked while its parent listened inherits the pointer
 * but not the queue (the owner token is the parent's); it must never consume from it. */
static veskInvalidationQueue *veskHeldQueue() {
  veskInvalidationQueue *q = (veskInvalidationQueue *)VESK_G(invalidationQueue);
  if (q && !veskInvalidationQueueOwned(q)) VESK_G(invalidationQueue) = q = nullptr;
  return q;
}

static void veskGiveQueueBack() {
  if (veskInvalidationQueue *q = veskHeldQueue()) veskInvalidationQueuePush(veskInvalidations(), q);
  VESK_G(invalidationQueue) = nullptr;
}

/* Takes c out of the registry; the queue goes back when no client is left. */
static void veskRemoveListenerObject(veskClient *c) {
  HashTable *reg = veskRegistry();
  if (!reg) return;
  zend_ulong link = 0, at = 0;
  zval *clients = nullptr;
  bool found = false;
  zend_ulong idx;
  zval *arr;
  ZEND_HASH_FOREACH_NUM_KEY_VAL(reg, idx, arr) {
    zend_ulong j;
    zval *o;
    ZEND_HASH_FOREACH_NUM_KEY_VAL(Z_ARRVAL_P(arr), j, o) {
      if (Z_OBJ_P(o) == &c->std) {
        link = idx, at = j, clients = arr, found = true;
        break;
      }
    }
    ZEND_HASH_FOREACH_END();
    if (found) break;
  }
  ZEND_HASH_FOREACH_END();
  if (!found) return;
  zend_hash_index_del(Z_ARRVAL_P(clients), at);
  if (zend_hash_num_elements(Z_ARRVAL_P(clients)) == 0) zend_hash_index_del(reg, link);
  if (zend_hash_num_elements(reg) == 0) veskGiveQueueBack();
}

void veskListenerCbDtor(zval *zv) {
  veskListener *l = (veskListener *)Z_PTR_P(zv);
  zend_string_release(l->pattern);
  zval_ptr_dtor(&l->callable);
  efree(l);
}

void veskClearListeners(veskClient *c) {
  if (zend_hash_num_elements(&c->listeners) == 0) return;
  /* Releasing callbacks can run destructors that call vesk: the table and the registry are
   * consistent before any of that runs. */
  HashTable old = c->listeners;
  zend_hash_init(&c->listeners, 0, nullptr, veskListenerCbDtor, 0);
  veskRemoveListenerObject(c);
  zend_hash_destroy(&old);
}

static zend_string *veskListenerKey(int32_t mask, const zend_string *pattern) {
  const char *p = pattern ? ZSTR_VAL(pattern) : "*";
  size_t n = pattern ? ZSTR_LEN(pattern) : 1;
  zend_string *key = zend_string_alloc(n + 3, 0);
  ZSTR_VAL(key)[0] = mask & VESK_EVENT_FLUSHED ? 'F' : '0';
  ZSTR_VAL(key)[1] = mask & VESK_EVENT_INVALIDATED ? 'I' : '0';
  ZSTR_VAL(key)[2] = ':';
  memcpy(ZSTR_VAL(key) + 3, p, n);
  ZSTR_VAL(key)[n + 3] = '\0';
  return key;
}

/* Registers, replaces (a callable) or removes (null) the listener of (mask, pattern). 0, or -1
 * after the warning when no queue was free for the process's first listener. */
static int veskListenerUpdate(veskClient *c, int32_t mask, zend_string *pattern, zval *callable) {
  zend_string *key = veskListenerKey(mask, pattern);
  if (veskListener *l = (veskListener *)zend_hash_find_ptr(&c->listeners, key)) {
    if (callable) {
      zval old;
      ZVAL_COPY_VALUE(&old, &l->callable);
      ZVAL_COPY(&l->callable, callable);
      zval_ptr_dtor(&old);
    } else {
      zend_hash_del(&c->listeners, key);
      if (zend_hash_num_elements(&c->listeners) == 0) veskRemoveListenerObject(c);
    }
  } else if (callable) {
    if (zend_hash_num_elements(&c->listeners) == 0) {
      if (!veskRegistry()) array_init(&VESK_G(listenerRegistry));
      if (!veskHeldQueue()) VESK_G(invalidationQueue) = veskInvalidationQueueTake(veskInvalidations());
      if (!VESK_G(invalidationQueue)) {
        php_error_docref(nullptr, E_WARNING, "Too many concurrent requests");
        zend_string_release(key);
        return -1;
      }
      /* A cluster client listens to every node of its cluster: it is filed under its map. */
      zend_ulong at = c->cluster && c->cluster->map >= 0 ? (zend_ulong)(VESK_MAX_LINKS + c->cluster->map) : (zend_ulong)c->link;
      zval *clients = zend_hash_index_find(veskRegistry(), at);
      if (!clients) {
        zval fresh;
        array_init(&fresh);
        clients = zend_hash_index_add_new(veskRegistry(), at, &fresh);
      }
      zval self;
      ZVAL_OBJ_COPY(&self, &c->std);
      zend_hash_next_index_insert(Z_ARRVAL_P(clients), &self);
    }
    veskListener *l = (veskListener *)emalloc(sizeof *l);
    l->mask = mask;
    l->pattern = pattern ? zend_string_copy(pattern) : zend_string_init("*", 1, 0);
    ZVAL_COPY(&l->callable, callable);
    zend_hash_add_new_ptr(&c->listeners, key, l);
  }
  zend_string_release(key);
  return 0;
}

static void veskRegisterListener(INTERNAL_FUNCTION_PARAMETERS, int32_t mask, zend_fcall_info *fci, zend_string *pattern) {
  if (pattern && ZSTR_LEN(pattern) == 0) {
    php_error_docref(nullptr, E_WARNING, "Invalid argument supplied for pattern");
    RETURN_FALSE;
  }
  veskClient *c;
  if (veskGetSyncedObject(&c, ZEND_THIS) != 0) {
    /* Thrown while the first is pending, the first becomes its previous. */
    zend_throw_exception_ex(veskErrorClass(), 0, "%s", "Must be connected to listen for invalidations");
    RETURN_FALSE;
  }
  RETURN_BOOL(veskListenerUpdate(c, mask, pattern, fci->size ? &fci->function_name : nullptr) == 0);
}

void veskListenMethod(INTERNAL_FUNCTION_PARAMETERS) {
  zend_fcall_info fci = empty_fcall_info;
  zend_fcall_info_cache fcc = empty_fcall_info_cache;
  ZEND_PARSE_PARAMETERS_START(1, 1)
    Z_PARAM_FUNC_OR_NULL(fci, fcc)
  ZEND_PARSE_PARAMETERS_END();
  veskRegisterListener(INTERNAL_FUNCTION_PARAM_PASSTHRU, VESK_EVENT_INVALIDATED | VESK_EVENT_FLUSHED, &fci, nullptr);
}

void veskOnFlushedMethod(INTERNAL_FUNCTION_PARAMETERS) {
  zend_fcall_info fci = empty_fcall_info;
  zend_fcall_info_cache fcc = empty_fcall_info_cache;
  ZEND_PARSE_PARAMETERS_START(1, 1)
    Z_PARAM_FUNC_OR_NULL(fci, fcc)
  ZEND_PARSE_PARAMETERS_END();
  veskRegisterListener(INTERNAL_FUNCTION_PARAM_PASSTHRU, VESK_EVENT_FLUSHED, &fci, nullptr);
}

void veskOnInvalidatedMethod(INTERNAL_FUNCTION_PARAMETERS) {
  zend_fcall_info fci = empty_fcall_info;
  zend_fcall_info_cache fcc = empty_fcall_info_cache;
  zend_string *pattern = nullptr;
  ZEND_PARSE_PARAMETERS_START(1, 2)
    Z_PARAM_FUNC_OR_NULL(fci, fcc)
    Z_PARAM_OPTIONAL
    Z_PARAM_STR_OR_NULL(pattern)
  ZEND_PARSE_PARAMETERS_END();
  veskRegisterListener(INTERNAL_FUNCTION_PARAM_PASSTHRU, VESK_EVENT_INVALIDATED, &fci, pattern);
}

/* ---- dispatch -------------------------------------------------------------------------------- */

/* Calls the listeners of c that match one entry. Returns the number called, or -1 when the engine
 * could not make a call; *stop is set when a callback left an exception. */
static int veskDispatchToClient(veskClient *c, int32_t type, zend_string *key, bool *stop) {
  uint32_t n = zend_hash_num_elements(&c->listeners);
  if (n == 0) return 0;
  zend_string **keys = (zend_string **)safe_emalloc(n, sizeof *keys, 0);
  uint32_t matched = 0;
  zend_string *lkey;
  void *p;
  ZEND_HASH_FOREACH_STR_KEY_PTR(&c->listeners, lkey, p) {
    const veskListener *l = (const veskListener *)p;
    if (!(l->mask & type)) continue;
    if (type == VESK_EVENT_INVALIDATED && fnmatch(ZSTR_VAL(l->pattern), ZSTR_VAL(key), 0) != 0) continue;
    keys[matched++] = zend_string_copy(lkey);
  }
  ZEND_HASH_FOREACH_END();

  int called = 0;
  zval event;
  ZVAL_UNDEF(&event);
  for (uint32_t i = 0; i < matched; i++) {
    if (*stop || called < 0) break;
    /* Gone since the snapshot (dropped by an earlier callback): not called. */
    veskListener *l = (veskListener *)zend_hash_find_ptr(&c->listeners, keys[i]);
    if (!l) continue;
    if (Z_ISUNDEF(event)) {
      object_init_ex(&event, vesk_event_ce);
      vesk_update_property_long(Z_OBJ(event), "type", 4, type);
      if (key) vesk_update_property_str(Z_OBJ(event), "key", 3, key);
      else vesk_update_property_null(Z_OBJ(event), "key", 3);
      veskEventFromObj(Z_OBJ(event))->locked = 1;
    }
    zval args[2], retval, callable;
    ZVAL_COPY_VALUE(&args[0], &event);
    if (type == VESK_EVENT_INVALIDATED) ZVAL_STR_COPY(&args[1], l->pattern);
    else ZVAL_NULL(&args[1]);
    ZVAL_UNDEF(&retval);
    ZVAL_COPY(&callable, &l->callable);
    zend_result rc = call_user_function(nullptr, nullptr, &callable, &retval, 2, args);
    zval_ptr_dtor(&callable);
    zval_ptr_dtor(&args[1]);
    zval_ptr_dtor(&retval);
    if (rc != SUCCESS) {
      php_error_docref(nullptr, E_WARNING, "Failed to invoke invalidation callback");
      called = -1;
    } else {
      called++;
    }
    if (EG(exception)) *stop = true;
  }
  zval_ptr_dtor(&event);
  for (uint32_t i = 0; i < matched; i++) zend_string_release(keys[i]);
  efree(keys);
  return called;
}

int veskInvalidationDispatch() {
  HashTable *reg = veskRegistry();
  if (!reg || zend_hash_num_elements(reg) == 0) return 0;
  veskInvalidationQueue *q = veskHeldQueue();
  if (!q && !(q = veskInvalidationQueueTake(veskInvalidations()))) return 0;
  VESK_G(invalidationQueue) = q;
  veskInvalidationPool *pool = veskInvalidations();
  veskDispatchDepth++;
  int count = 0;
  bool stop = false;
  while (!stop && (q = veskHeldQueue())) {
    veskInvalidation *e = veskInvalidationDequeue(q);
    if (!e) break;
    int32_t link = e->link;
    bool superseded = __atomic_load_n(&e->superseded, __ATOMIC_RELAXED);
    zend_string *key = e->key.bytes ? zend_string_init(e->key.bytes, e->key.length, 0) : nullptr;
    veskInvalidationRetire(pool, e);
    /* The link's own clients, then the cluster clients of its map. */
    int32_t map = veskClusterMapOfLink((uint32_t)link);
    for (int pass = 0; pass < 2 && !stop && count >= 0; pass++) {
    zend_ulong at = pass == 0 ? (zend_ulong)link : (zend_ulong)(VESK_MAX_LINKS + map);
    zval *clients = superseded || (pass == 1 && map < 0) || !(reg = veskRegistry()) ? nullptr : zend_hash_index_find(reg, at);
    if (clients) {
      uint32_t n = zend_hash_num_elements(Z_ARRVAL_P(clients)), taken = 0;
      zend_object **objs = (zend_object **)safe_emalloc(n, sizeof *objs, 0);
      zval *o;
      ZEND_HASH_FOREACH_VAL(Z_ARRVAL_P(clients), o) {
        objs[taken++] = Z_OBJ_P(o);
        GC_ADDREF(Z_OBJ_P(o));
      }
      ZEND_HASH_FOREACH_END();
      int32_t type = key ? VESK_EVENT_INVALIDATED : VESK_EVENT_FLUSHED;
      for (uint32_t i = 0; i < taken && !stop && count >= 0; i++) {
        int called = veskDispatchToClient(veskClientFromObj(objs[i]), type, key, &stop);
        count = called < 0 ? -1 : count + called;
      }
      for (uint32_t i = 0; i < taken; i++) OBJ_RELEASE(objs[i]);
      efree(objs);
    }
    }
    if (key) zend_string_release(key);
    if (count < 0) break;
  }
  veskDispatchDepth--;
  return count;
}

static void veskTickDispatch(int, void *) {
  if (veskDispatchDepth || EG(exception) || !VESK_G(invalidationQueue)) return;
  veskInvalidationDispatch();
}

void veskDispatchEventsMethod(INTERNAL_FUNCTION_PARAMETERS) {
  ZEND_PARSE_PARAMETERS_NONE();
  veskClient *c;
  if (veskGetSyncedObject(&c, ZEND_THIS) != 0) {
    zend_throw_exception_ex(veskErrorClass(), 0, "%s", "Must be connected to dispatch invalidation callbacks");
    RETURN_FALSE;
  }
  int n = veskInvalidationDispatch();
  if (EG(exception)) RETURN_FALSE;
  if (n < 0) {
    zend_throw_exception_ex(veskErrorClass(), 0, "%s", "Error invoking invalidation callback(s)");
    RETURN_FALSE;
  }
  RETURN_LONG(n);
}

/* ---- request lifecycle ----------------------------------------------------------------------- */

void veskEventsRequestStartup() {
  if (veskRegistry()) zval_ptr_dtor(&VESK_G(listenerRegistry));
  array_init(&VESK_G(listenerRegistry));
  veskDispatchDepth = 0;
  php_add_tick_function(veskTickDispatch, nullptr);
}

void veskEventsRequestShutdown() {
  veskGiveQueueBack();
  veskDispatchDepth = 0;
  /* Out of the global first: freeing a client releases its listeners, and nothing may find a
   * registry half destroyed. */
  zval reg;
  ZVAL_COPY_VALUE(&reg, &VESK_G(listenerRegistry));
  ZVAL_UNDEF(&VESK_G(listenerRegistry));
  zval_ptr_dtor(&reg);
}
