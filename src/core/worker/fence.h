/* The fence: a request that carries a write made elsewhere (on a process's own connection) to the
 * worker, so the keys it wrote leave this link's cache before the writer reads them back. Only
 * the worker may touch the cache, so the writer sends the fence down the request path and waits
 * for it like for any command. */
#ifndef VESK_FENCE_H
#define VESK_FENCE_H

#include "request.h"

/* Turns a formatted command record (name first) into its fence: the whole command becomes the
 * arguments of an EXISTS, which the server answers without changing anything, and the record's
 * reply callback drops, on the worker, what the command wrote by the link's rules for it. 0, or
 * -1 when the record cannot grow (it is then unchanged). */
int veskFenceFromCommand(veskKeyRequest *request);

/* The fence's reply callback (worker). */
void veskFenceCb(void *conn, veskReply *reply, void *privdata);

#endif
