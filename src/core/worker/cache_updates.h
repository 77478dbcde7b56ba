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

/* ---- the TTLs of a fill --------------------------------------------------------------------- *
 * A cached record must not outlive its key, and the server's invalidation for a key that expires
 * comes only when its own expiry finds the key (which, with many volatile keys, can take minutes).
 * So every read that fills the cache goes out behind one `PTTL key` per key it fills, on the same
 * connection in the same send: the caller is answered by the read's reply, which comes last, so
 * the TTLs cost it no round trip. Each entry then gets the deadline sent + PTTL (taken before the
 * send, less a millisecond for the server's rounding and one coarse tick, so a hit is never
 * answered after the server's expiry); -1 gives none. An invalidation or flush of the link between
 * the first PTTL's reply and the read's reply (veskCacheDropSeq moved), an answer that is not an
 * integer (an ACL without PTTL), more keys than VESK_FILL_TTL_MAX_KEYS, or a read that follows
 * ASKING (a PTTL in between would take the ASKING) leaves the reply uncached. */
#define VESK_FILL_TTL_MAX_KEYS 256u

struct veskConn;
struct veskFillTtl;

/* Keys a fill of this request stores (argument 1, or every argument for MGET and EXISTS), 0 for a
 * request without a filling cache callback. */
uint32_t veskFillKeyCount(const veskKeyRequest *request);
/* Before the read is queued: queues the PTTLs on c and sets request->fillTtl (null when it queued
 * none). sentUs: veskMonoUs taken before anything of this send was queued. */
void veskFillTtlSend(veskConn *c, veskKeyRequest *request, uint64_t sentUs, bool afterAsking);
/* In the read's reply callback: whether its cache callback may run (always for callbacks that
 * only drop). */
bool veskFillTtlReady(const veskKeyRequest *request);
/* When the record is freed: gives up the read's hold on the TTLs (the PTTL callbacks hold theirs
 * until their replies, so a read that could not be queued leaves nothing behind). */
void veskFillTtlRelease(veskKeyRequest *request);
/* The deadline (veskCacheEntry) for the fill's key number i (0-based), 0 for none; also 0 for a
 * request without TTLs (such callbacks run only in tests). */
uint64_t veskFillDeadline(const veskKeyRequest *request, uint32_t i);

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
