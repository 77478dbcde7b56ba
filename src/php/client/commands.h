/* What the method table of Vesk\Vesk forwards to. Command methods are one line each and all go
 * through veskCommandMethod with their command id; the other methods that belong to
 * connection, events and statistics forward to one function each. The link functions are how a
 * PHP process reaches a link's command timeout, which lives with the cache worker. */
#ifndef VESK_COMMANDS_H
#define VESK_COMMANDS_H

#include <stdint.h>

#include "php_vesk.h"

/* The blocking command path for a table command (an id below VESK_COMMAND_COUNT). */
void veskCommandMethod(INTERNAL_FUNCTION_PARAMETERS, uint32_t commandId);
/* rawCommand: a command name and any arguments, sent as their plain strings. */
void veskRawCommandMethod(INTERNAL_FUNCTION_PARAMETERS);

/* Connection set-up and switching. */
void veskConstructMethod(INTERNAL_FUNCTION_PARAMETERS);
void veskConnectMethod(INTERNAL_FUNCTION_PARAMETERS);
void veskSelectMethod(INTERNAL_FUNCTION_PARAMETERS);
void veskAuthMethod(INTERNAL_FUNCTION_PARAMETERS);
void veskRefreshHandlesMethod(INTERNAL_FUNCTION_PARAMETERS);

/* Listeners and events. */
void veskListenMethod(INTERNAL_FUNCTION_PARAMETERS);
void veskOnFlushedMethod(INTERNAL_FUNCTION_PARAMETERS);
void veskOnInvalidatedMethod(INTERNAL_FUNCTION_PARAMETERS);
void veskDispatchEventsMethod(INTERNAL_FUNCTION_PARAMETERS);

/* Pipelines and transactions (batch.cc). */
void veskMultiMethod(INTERNAL_FUNCTION_PARAMETERS);
void veskPipelineMethod(INTERNAL_FUNCTION_PARAMETERS);
void veskExecMethod(INTERNAL_FUNCTION_PARAMETERS);
void veskDiscardMethod(INTERNAL_FUNCTION_PARAMETERS);

/* What runs on the dedicated connection, and publish (dedicated.cc). */
void veskWatchMethod(INTERNAL_FUNCTION_PARAMETERS);
void veskUnwatchMethod(INTERNAL_FUNCTION_PARAMETERS);
void veskBlpopMethod(INTERNAL_FUNCTION_PARAMETERS);
void veskBrpopMethod(INTERNAL_FUNCTION_PARAMETERS);
void veskBzpopminMethod(INTERNAL_FUNCTION_PARAMETERS);
void veskBzpopmaxMethod(INTERNAL_FUNCTION_PARAMETERS);
void veskBrpoplpushMethod(INTERNAL_FUNCTION_PARAMETERS);
void veskBlmoveMethod(INTERNAL_FUNCTION_PARAMETERS);
void veskBlmpopMethod(INTERNAL_FUNCTION_PARAMETERS);
void veskBzmpopMethod(INTERNAL_FUNCTION_PARAMETERS);
void veskSubscribeMethod(INTERNAL_FUNCTION_PARAMETERS);
void veskPsubscribeMethod(INTERNAL_FUNCTION_PARAMETERS);
void veskUnsubscribeMethod(INTERNAL_FUNCTION_PARAMETERS);
void veskPunsubscribeMethod(INTERNAL_FUNCTION_PARAMETERS);
void veskPublishMethod(INTERNAL_FUNCTION_PARAMETERS);
/* Request shutdown: closes every dedicated connection still open. */
void veskDedicatedShutdown();

/* Vesk\Vesk::stats(), a static method: there is no object. */
void veskStatsMethod(INTERNAL_FUNCTION_PARAMETERS);
void veskCacheKeysMethod(INTERNAL_FUNCTION_PARAMETERS);
void veskFlushCacheMethod(INTERNAL_FUNCTION_PARAMETERS);

/* The command timeout of link `link` (an index the client has resolved): the link's stored
 * settings and its live connection. Setting hands the change to the cache worker, which owns
 * the connection; a zero timeout means none. Both return 0, or -1 when there is no such link.
 * Get reports the live connection's timeout, zero when it has none. */
int veskLinkGetCommandTimeout(uint32_t link, int64_t *sec, int32_t *usec);

#endif
