/* Fences, both halves: the PHP side rewrites a command record into an EXISTS over the command's
 * own words (nothing is copied: the new name goes at the end of the buffer and the argument
 * array turns one place), and the worker, on the reply, drops what the wrapped command wrote
 * before the waiter wakes. */
#include "fence.h"

#include <string.h>

#include "cache.h"
#include "cache_updates.h"
#include "links.h"
#include "vesk_shared.h"

int veskFenceFromCommand(veskKeyRequest *r) {
  if (r->argc < 1 || veskKeyRequestAppend(r, "EXISTS", 6) != 0) return -1;
  char *name = r->argv[r->argc - 1];
  size_t length = r->argvlen[r->argc - 1];
  memmove(r->argv + 1, r->argv, (r->argc - 1) * sizeof *r->argv);
  memmove(r->argvlen + 1, r->argvlen, (r->argc - 1) * sizeof *r->argvlen);
  r->argv[0] = name;
  r->argvlen[0] = length;
  r->cmd = -1;
  r->cacheCb = nullptr;
  r->replyCb = veskFenceCb;
  return 0;
}

void veskFenceCb(void *conn, veskReply *reply, void *privdata) {
  veskKeyRequest *r = (veskKeyRequest *)privdata;
  veskCacheRecord *cache = &veskSharedData->cache;
  /* A lost connection drops the link's cache anyway. */
  if (reply && r->argc >= 2) {
    veskKeyRequest wrapped = *r;
    wrapped.argv = r->argv + 1;
    wrapped.argvlen = r->argvlen + 1;
    wrapped.argc = r->argc - 1;
    const veskCommand *rec = veskCacheGetCommand(cache, r->link, wrapped.argv[0], wrapped.argvlen[0]);
    if (rec) veskCacheDropWrittenBy(cache, rec, &wrapped);
    else veskCacheFlush(cache, r->link);
  }
  veskRedisCb(conn, reply, privdata);
}
