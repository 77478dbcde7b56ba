/* Listeners and Vesk\Event: what the rest of the binding calls. A process that listens holds one
 * invalidation queue for the request; its entries become events for the callbacks registered on
 * the clients of the entry's link, at a tick or in dispatchEvents(). */
#ifndef VESK_EVENTS_H
#define VESK_EVENTS_H

#include "php_vesk.h"

struct veskClient;

/* Vesk\Event's object handlers (module start-up). */
void veskEventRegister(zend_class_entry *ce);

/* Request start-up: an empty registry and the tick function. Request shutdown: gives the queue
 * back and drops the registry, whatever a fatal error left behind. */
void veskEventsRequestStartup();
void veskEventsRequestShutdown();

/* The element destructor of a client's listener table. */
void veskListenerCbDtor(zval *zv);
/* Drops every listener of c and takes c out of the registry (its destruction, or a move to
 * another link). Nothing when c has none. */
void veskClearListeners(veskClient *c);

/* Delivers what the process's queue holds. The number of callbacks called, or -1 after the
 * warning "Failed to invoke invalidation callback". A callback's exception stops the dispatch
 * with the exception pending; what was not yet dequeued stays queued. */
int veskInvalidationDispatch();

#endif
