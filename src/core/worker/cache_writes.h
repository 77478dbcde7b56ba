/* Cache callbacks of writes that reach beyond what the server's key positions say: SWAPDB and
 * COPY with DB change another database of the same server, and XGROUP CREATE MKSTREAM creates its
 * key although the container command reports no keys. They run on the worker after the reply and
 * before the writer wakes, like the drop of written keys. */
#ifndef VESK_CACHE_WRITES_H
#define VESK_CACHE_WRITES_H

#include "cache.h"
#include "request.h"

/* SWAPDB: flushes every link to the same server (any database, any credentials). */
int veskSwapdbCacheCb(veskCacheRecord *cache, uint32_t link, veskKeyRequest *request, veskReply *reply);
/* COPY: drops the destination key on every link to the same server. */
int veskCopyCacheCb(veskCacheRecord *cache, uint32_t link, veskKeyRequest *request, veskReply *reply);
/* XGROUP: drops the key argument (the third word) of the call. */
int veskXgroupCacheCb(veskCacheRecord *cache, uint32_t link, veskKeyRequest *request, veskReply *reply);

/* A reply callback for commands whose status text is the answer (TYPE): a status reply is filed
 * as a string, so the waiter can read the text, then handled as veskRedisCb handles any reply. */
void veskStatusTextCb(void *conn, veskReply *reply, void *privdata);

#endif
