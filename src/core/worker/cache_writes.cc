/* Dropping what a write changed where the generic rule (the server's key positions, on the
 * writer's own link) does not reach: other databases of the same server, and keys a container
 * command creates. Links name one server when kind, host and port agree; a host name compares
 * without regard to case, a socket path exactly. Also the reply hook that keeps a status text. */
#include "cache_writes.h"

#include <string.h>
#include <strings.h>

#include "links.h"

namespace {

bool sameServer(const veskLink *a, const veskLink *b) {
  const veskConnBody &x = a->settings, &y = b->settings;
  if (x.kind != y.kind || x.hostLength != y.hostLength || !x.host || !y.host) return false;
  if (x.kind == VESK_LINK_UNIX) return memcmp(x.host, y.host, x.hostLength) == 0;
  return x.port == y.port && strncasecmp(x.host, y.host, x.hostLength) == 0;
}

/* Calls fn(index) for every link to the server of link `link`, itself included. */
template <typename F>
void eachLinkOfServer(veskCacheRecord *cache, uint32_t link, F &&fn) {
  const veskLink *own = veskCacheGetLinkByDb(cache, link);
  if (!own) return;
  uint32_t n = __atomic_load_n(&cache->linkCount, __ATOMIC_ACQUIRE);
  for (uint32_t i = 0; i < n; i++) {
    const veskLink *other = veskCacheGetLinkByDb(cache, i);
    if (other && sameServer(own, other)) fn(i);
  }
}

bool failed(const veskReply *reply) { return !reply || reply->type == VESK_REPLY_ERROR; }

}  // namespace

int veskSwapdbCacheCb(veskCacheRecord *cache, uint32_t link, veskKeyRequest *, veskReply *reply) {
  if (failed(reply)) return 0;
  eachLinkOfServer(cache, link, [&](uint32_t i) { veskCacheFlush(cache, i); });
  return 0;
}

int veskCopyCacheCb(veskCacheRecord *cache, uint32_t link, veskKeyRequest *req, veskReply *reply) {
  if (failed(reply) || req->argc < 3) return 0;
  eachLinkOfServer(cache, link, [&](uint32_t i) { veskCacheDel(cache, i, req->argv[2], req->argvlen[2]); });
  return 0;
}

int veskXgroupCacheCb(veskCacheRecord *cache, uint32_t link, veskKeyRequest *req, veskReply *reply) {
  if (failed(reply) || req->argc < 3) return 0;
  veskCacheDel(cache, link, req->argv[2], req->argvlen[2]);
  return 0;
}

void veskStatusTextCb(void *conn, veskReply *reply, void *privdata) {
  if (reply && reply->type == VESK_REPLY_STATUS) reply->type = VESK_REPLY_STRING;
  veskRedisCb(conn, reply, privdata);
}
