/* Stand-ins for the listener methods (listen, onInvalidated, onFlushed, dispatchEvents) until
 * event dispatch is written: they throw "Not implemented". Each definition is weak, so the real
 * one replaces it at link time and this file can be deleted then. */
#include "commands.h"

extern "C" {
#include "zend_exceptions.h"
}

#define VESK_STUB __attribute__((weak))

static void veskNotImplemented(zval *return_value) {
  zend_throw_exception_ex(vesk_exception_ce, 0, "%s", "Not implemented");
  RETVAL_FALSE;
}

VESK_STUB void veskListenMethod(INTERNAL_FUNCTION_PARAMETERS) { veskNotImplemented(return_value); }
VESK_STUB void veskOnFlushedMethod(INTERNAL_FUNCTION_PARAMETERS) { veskNotImplemented(return_value); }
VESK_STUB void veskOnInvalidatedMethod(INTERNAL_FUNCTION_PARAMETERS) { veskNotImplemented(return_value); }
VESK_STUB void veskDispatchEventsMethod(INTERNAL_FUNCTION_PARAMETERS) { veskNotImplemented(return_value); }
