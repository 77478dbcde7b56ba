/* The worker-side cache callbacks of the cacheable commands: each runs once the reply to a missed
 * read has been filed, before the waiter wakes, and stores what the reply teaches into the
 * link's key set. Also the read-your-own-writes rule: a write's reply drops the keys it names
 * from the link's cache before its waiter can look them up again. */
#ifndef VESK_CACHE_UPDATES_H
#define VESK_CACHE_UPDATES_H

#include <stdint.h>

#include "request.h"

struct veskCommand;

/* The callbacks (cache, link index, request copy as sent, reply): 0, or -1 when nothing could be
 * stored (the reply's shape or no memory). Argument 1 is always the first key. */
int veskFullCacheCb(veskCacheRecord *cache, uint32_t link, veskKeyRequest *request, veskReply *reply);
int veskMgetCacheCb(veskCacheRecord *cache, uint32_t link, veskKeyRequest *request, veskReply *reply);
int veskExistsCacheCb(veskCacheRecord *cache, uint32_t link, veskKeyRequest *request, veskReply *reply);
int veskMemExistsCacheCb(veskCacheRecord *cache, uint32_t link, veskKeyRequest *request, veskReply *reply);
int veskMemCacheCb(veskCacheRecord *cache, uint32_t link, veskKeyRequest *request, veskReply *reply);
int veskCacheLen(veskCacheRecord *cache, uint32_t link, veskKeyRequest *request, veskReply *reply);
int veskLrangeCacheCb(veskCacheRecord *cache, uint32_t link, veskKeyRequest *request, veskReply *reply);

/* Start-up, before any link exists: fills cacheCb of the cacheable records of veskCommandTable. */
void veskCacheUpdatesInit(void);

/* Worker, in the reply callback before the waiter is woken: when the request is a write (by the
 * link's record of the command, learned records included), drops every key it names from the
 * link's cache; FLUSHDB and FLUSHALL, and writes whose keys cannot be known, flush the link.
 * Nothing happens for reads or unknown commands. Returns the number of keys dropped, or -1 when
 * the link was flushed. */
int veskCacheDropWritten(veskCacheRecord *cache, const veskKeyRequest *request);
/* The same decision for a given command record (tests; rawCommand). */
int veskCacheDropWrittenBy(veskCacheRecord *cache, const veskCommand *record, const veskKeyRequest *request);

#endif
