/* The in-flight table of coalesced reads. Everything here runs on the worker thread only.
 *
 * Read-your-writes: every record taken on a link that is not a cached read (a write, a fence, a
 * MULTI, a raw command) bumps the link's generation, and a read joins only an entry of the current
 * generation. A process's write is taken before its later read, so that read never joins a read
 * sent before the write; nor does any other process's read that starts after the write's reply. A
 * record right after ASKING is never coalesced: it must be the command the ASKING applies to.
 *
 * A waiter's record stays the worker's until the leader's reply (or the connection's failure)
 * files a marker for it and frees it, exactly as if it had been sent: its own read timeout bounds
 * its wait, and a waiter that dies leaves a marker the cron reclaims by its sender. */
#include "coalesce.h"

#include <string.h>

#include "cache.h"
#include "command_table.h"
#include "queues.h"
#include "stats.h"

namespace {

struct Entry {
  veskKeyRequest *leader; /* null when free */
  uint64_t hash;
  uint32_t gen;
  veskRequestSlot *head, *tail; /* joined records, chained through next */
};

Entry table[VESK_COALESCE_ENTRIES];
/* Entries a newer read took the place of while they still had waiters; found again by their
 * leader's reply. */
constexpr uint32_t kAside = 64;
Entry aside[kAside];
uint32_t asideCount;
uint32_t linkGen[VESK_MAX_LINKS];
bool afterAsking[VESK_MAX_LINKS];

/* The cached reads: replies that fill the cache and change nothing on the server. */
bool isCachedRead(const veskKeyRequest *r) {
  if (!r->cacheCb || r->replyCb != veskRedisCb || r->cmd < 0) return false;
  switch ((veskCommandId)r->cmd) {
    case VESK_CMD_EXISTS: case VESK_CMD_GET: case VESK_CMD_HEXISTS: case VESK_CMD_HGET: case VESK_CMD_HGETALL:
    case VESK_CMD_HLEN: case VESK_CMD_HMGET: case VESK_CMD_LLEN: case VESK_CMD_LRANGE: case VESK_CMD_MGET:
    case VESK_CMD_SCARD: case VESK_CMD_SISMEMBER: case VESK_CMD_SMEMBERS: case VESK_CMD_SMISMEMBER:
    case VESK_CMD_STRLEN: case VESK_CMD_ZCARD:
      return true;
    default: return false;
  }
}

bool isAsking(const veskKeyRequest *r) {
  return r->cmd < 0 && r->argc == 1 && r->argvlen[0] == 6 && strncasecmp(r->argv[0], "ASKING", 6) == 0;
}

uint64_t hashOf(const veskKeyRequest *r) {
  uint64_t h = 1469598103934665603ull ^ r->link;
  for (uint32_t i = 0; i < r->argc; i++) {
    h = (h ^ r->argvlen[i]) * 1099511628211ull;
    for (size_t j = 0; j < r->argvlen[i]; j++) h = (h ^ (uint8_t)r->argv[i][j]) * 1099511628211ull;
  }
  return h;
}

bool sameWords(const veskKeyRequest *a, const veskKeyRequest *b) {
  if (a->link != b->link || a->cmd != b->cmd || a->argc != b->argc) return false;
  for (uint32_t i = 0; i < a->argc; i++)
    if (a->argvlen[i] != b->argvlen[i] || memcmp(a->argv[i], b->argv[i], a->argvlen[i]) != 0) return false;
  return true;
}

Entry &placeOf(uint64_t hash) { return table[(hash ^ (hash >> 32)) & (VESK_COALESCE_ENTRIES - 1)]; }

}  // namespace

bool veskCoalesceJoin(veskKeyRequest *r) {
  if (r->link >= VESK_MAX_LINKS) return false;
  if (!isCachedRead(r)) {
    linkGen[r->link]++;
    afterAsking[r->link] = isAsking(r);
    return false;
  }
  if (afterAsking[r->link]) return false;
  uint64_t hash = hashOf(r);
  Entry &e = placeOf(hash);
  if (!e.leader || e.hash != hash || e.gen != linkGen[r->link] || !sameWords(e.leader, r)) return false;
  veskRequestSlot *slot = veskRequestSlotOf(r);
  slot->next = nullptr;
  if (e.tail) e.tail->next = slot;
  else e.head = slot;
  e.tail = slot;
  veskCountShared(VESK_STAT_COALESCED);
  return true;
}

void veskCoalesceSent(veskKeyRequest *r) {
  if (r->link >= VESK_MAX_LINKS || !isCachedRead(r)) return;
  if (afterAsking[r->link]) {
    afterAsking[r->link] = false;
    return;
  }
  uint64_t hash = hashOf(r);
  Entry &e = placeOf(hash);
  /* The newer read takes the place (a read that could have joined never gets here); an older
   * read that has waiters is put aside until its reply, or keeps its place when there is no room. */
  if (e.leader && e.head) {
    if (asideCount == kAside) return;
    aside[asideCount++] = e;
  }
  e.leader = r;
  e.hash = hash;
  e.gen = linkGen[r->link];
  e.head = e.tail = nullptr;
}

veskKeyRequest *veskCoalesceDetach(veskKeyRequest *r) {
  if (r->link >= VESK_MAX_LINKS || !isCachedRead(r)) return nullptr;
  Entry &e = placeOf(hashOf(r));
  veskRequestSlot *head = nullptr;
  if (e.leader == r) {
    head = e.head;
    e = Entry{};
  } else {
    for (uint32_t i = 0; i < asideCount; i++) {
      if (aside[i].leader != r) continue;
      head = aside[i].head;
      aside[i] = aside[--asideCount];
      break;
    }
  }
  return head ? &head->request : nullptr;
}

veskKeyRequest *veskCoalesceNext(veskKeyRequest *w) {
  veskRequestSlot *next = veskRequestSlotOf(w)->next;
  return next ? &next->request : nullptr;
}

void veskCoalesceLinkLost(uint32_t link) {
  if (link < VESK_MAX_LINKS) linkGen[link]++;
}

void veskCoalesceReset(void) {
  for (Entry &e : table) e = Entry{};
  asideCount = 0;
  for (uint32_t i = 0; i < VESK_MAX_LINKS; i++) linkGen[i] = 0, afterAsking[i] = false;
}
