/* Connection requests, both ends: the PHP side fills a slot (enciphering the password on its own
 * stack first, so no plaintext touches shared memory), pushes it and waits on the slot's counter;
 * the worker drains the pending stack, finds or creates the link and answers each slot once. */
#include "conn_requests.h"
#include "log.h"

#include <errno.h>
#include <ev.h>
#include <openssl/crypto.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "event_counters.h"
#include "owner.h"
#include "test_hooks.h"
#include "vesk_shared.h"

namespace {

veskConnSlot *slots() { return (veskConnSlot *)veskSharedData->connSlots; }

// The state goes back to FREE before the owner word is cleared. The owner's release store pairs
// with the acquire in veskConnSlotClaim, so the next claimer sees this holder's last writes. Once
// the owner is 0 another process may take the slot at once, so nothing may touch it afterwards.
void freeSlot(veskConnSlot *slot) {
  __atomic_store_n(&slot->state, VESK_SLOT_FREE, __ATOMIC_RELAXED);
  __atomic_store_n(&slot->owner, (uint64_t)0, __ATOMIC_RELEASE);
}

/* Whoever lets go last frees the slot. Letting go twice is harmless: the bit is already clear. */
void release(veskConnSlot *slot, uint32_t holder) {
  // One atomic step clears the bit and tells what was set before. With both bits set, the first to
  // let go sees the other's bit and leaves the slot alone; the second sees only its own and frees
  // it.
  uint32_t before = __atomic_fetch_and(&slot->holders, ~holder, __ATOMIC_ACQ_REL);
  if ((before & holder) && (before & ~holder) == 0) freeSlot(slot);
}

bool aliveThunk(void *) { return veskWorkerAlive(); }

// Gives -1 so that callers can return it directly; a null or zero-length buffer just drops the
// message.
int failWith(char *errbuf, size_t errlen, const char *message) {
  if (errbuf && errlen) snprintf(errbuf, errlen, "%s", message);
  return -1;
}

const char *refusal(int why) {
  switch (why) {
    case VESK_LINK_FAIL_FULL: return "Too many server connections: at most 64 distinct links per server run";
    case VESK_LINK_FAIL_KEY: return "Invalid connection parameters";
    default: return "Out of memory creating the link";
  }
}

}  // namespace

// Zeroed memory gives each slot an owner of 0, which is what marks it free, so no pass over the
// slots is needed.
int veskConnRequestsInit(veskSharedState *s) {
  veskConnSlot *all = (veskConnSlot *)veskSharedCalloc(VESK_CONN_SLOTS, sizeof(veskConnSlot));
  if (!all) return -1;
  veskStackInit(&s->connPending);
  s->connSlots = all;
  return 0;
}

// Microseconds beyond a second are carried over: 1 s and 2500000 us become 3 s and 500000000 ns. A
// zero or negative timeout gives the default wait instead of none.
struct timespec veskConnWaitTimeout(const veskConnBody *body) {
  const veskTimeout &t = body->connectTimeout;
  if (t.sec > 0 || (t.sec == 0 && t.usec > 0))
    return timespec{(time_t)(t.sec + t.usec / 1000000), (long)(t.usec % 1000000) * 1000};
  return timespec{VESK_CONN_WAIT_DEFAULT_MS / 1000, (VESK_CONN_WAIT_DEFAULT_MS % 1000) * 1000000L};
}

int veskConnRequestSubmit(const veskConnBody *body, const struct timespec *timeout, char *errbuf, size_t errlen) {
  veskSharedState *s = veskSharedData;
  if (!s || !s->connSlots || !veskWorkerAlive()) return failWith(errbuf, errlen, "Cache worker is not running (it runs in the process that loaded vesk first: under php-fpm the master must load vesk, with extension=vesk.so in the php.ini it reads, not only a pool)");
  // The copies into the slot further down are not bounded themselves; these length checks are what
  // keep them inside its arrays.
  if (!body || !body->host || body->hostLength == 0 || body->hostLength > VESK_LINK_HOST_MAX)
    return failWith(errbuf, errlen, "Invalid host name or socket path");
  bool user = body->user && body->userLength;
  if ((user && body->userLength > VESK_LINK_USER_MAX) ||
      (body->passwordKind == VESK_PASS_PLAIN && body->passwordLength > VESK_LINK_PASS_MAX) ||
      (body->passwordKind == VESK_PASS_ENCIPHERED && (body->passBlockCount > VESK_PASS_BLOCKS || !body->passBlocks)))
    return failWith(errbuf, errlen, "Username and/or password too long");

  // From here each failure path must give the slot back. If this process dies,
  // veskConnRequestsReap finds the slot by its owner.
  veskConnSlot *slot = veskConnSlotClaim(veskOwnerSelf());
  if (!slot) return failWith(errbuf, errlen, "Exhausted connection requests");
  VESK_TEST_PARK("conn-claimed");
  __atomic_store_n(&slot->state, VESK_SLOT_FILLING, __ATOMIC_RELAXED);

  /* Everything but the stack link and the counter, which a waiter of an earlier request may still
   * be reading, and the ownership words. */
  memset((char *)slot + offsetof(veskConnSlot, body), 0, offsetof(veskConnSlot, done) - offsetof(veskConnSlot, body));
  slot->waitNext = nullptr;
  memset((char *)slot + offsetof(veskConnSlot, result), 0, sizeof(veskConnSlot) - offsetof(veskConnSlot, result));
  veskConnBody &b = slot->body;
  b.kind = body->kind;
  b.database = body->database;
  b.port = body->kind == VESK_LINK_TCP ? body->port : 0;
  b.tls = body->tls;
  b.connectTimeout = body->connectTimeout;
  b.commandTimeout = body->commandTimeout;
  memcpy(slot->host, body->host, body->hostLength);
  // The body's pointers must name the slot's own copies: the worker reads them from its own
  // process and cannot follow the caller's.
  b.host = slot->host;
  b.hostLength = body->hostLength;
  if (user) {
    memcpy(slot->user, body->user, body->userLength);
    b.user = slot->user;
    b.userLength = body->userLength;
  }
  if (body->passwordKind == VESK_PASS_PLAIN) {
    uint8_t local[sizeof slot->password];
    int n = veskXteaEncodePass(local, VESK_PASS_BLOCKS, body->password, body->passwordLength, s->passKey);
    memcpy(slot->password, local, sizeof local);
    // OPENSSL_cleanse is not optimised away, as a plain memset of a dying local could be.
    OPENSSL_cleanse(local, sizeof local);
    b.passBlockCount = (uint64_t)n;
    b.passLength = body->passwordLength;
  } else if (body->passwordKind == VESK_PASS_ENCIPHERED) {
    // Blocks are 8 bytes each, so 3 blocks copy 24 bytes. passLength travels along because the
    // block count alone does not give the password's exact length.
    memcpy(slot->password, body->passBlocks, (size_t)body->passBlockCount * 8);
    b.passBlockCount = body->passBlockCount;
    b.passLength = body->passLength;
  }
  if (body->passwordKind != VESK_PASS_NONE) {
    b.passwordKind = VESK_PASS_ENCIPHERED;
    b.passBlocks = slot->password;
  }
  // Both bits are set while the slot is still private. Set after the push, they could bring back a
  // bit the worker had already cleared, and the slot would never be freed.
  slot->holders = VESK_SLOT_HOLDER_WORKER | VESK_SLOT_HOLDER_SUBMITTER;
  slot->linkIndex = -1;
  slot->result = -1;

  struct timespec wait = timeout ? *timeout : veskConnWaitTimeout(body);
  veskSnapshot snap;
  // The counter is sampled before the push, so an answer that arrives before the wait begins still
  // counts as a change.
  veskSnapshotInit(&snap, &slot->done, &wait);
  __atomic_store_n(&slot->state, VESK_SLOT_SUBMITTED, __ATOMIC_RELEASE);
  VESK_TEST_PARK("conn-pushing");
  veskStackPush(&s->connPending, &slot->next);
  veskWakeWorker();

  veskWaitEnv env = {nullptr, aliveThunk, nullptr};
  int rc = veskSnapshotWait(&snap, &env);
  int result = -1;
  if (rc == VESK_WAIT_OK) {
    result = __atomic_load_n(&slot->result, __ATOMIC_ACQUIRE);
    if (result != 0) failWith(errbuf, errlen, slot->message);
  } else {
    failWith(errbuf, errlen, rc == VESK_WAIT_TIMEOUT ? "Timed out waiting for connection" : "Cache worker is not running (it runs in the process that loaded vesk first: under php-fpm the master must load vesk, with extension=vesk.so in the php.ini it reads, not only a pool)");
  }
  // The message was copied out above because the slot may be reused after this. On a timeout the
  // worker's bit keeps the slot taken until the worker completes it.
  release(slot, VESK_SLOT_HOLDER_SUBMITTER);
  return result == 0 ? 0 : -1;
}

// The result and message are written before the counter moves, since the waiter reads them as soon
// as it sees the change. Letting go comes last: if the submitter has already left, that frees the
// slot.
void veskConnSlotComplete(veskConnSlot *slot, int result, int32_t linkIndex, const char *message) {
  slot->result = result;
  slot->linkIndex = linkIndex;
  snprintf(slot->message, sizeof slot->message, "%s", message ? message : "");
  __atomic_store_n(&slot->state, VESK_SLOT_DONE, __ATOMIC_RELEASE);
  veskEc32Inc(&slot->done);
  release(slot, VESK_SLOT_HOLDER_WORKER);
}

void veskConnRequestsServe(struct ev_loop *loop) {
  veskSharedState *s = veskSharedData;
  // Shutdown is checked before each pop, so a request is either left on the stack or taken and
  // served, not dropped in between.
  while (!__atomic_load_n(&s->shutdown, __ATOMIC_ACQUIRE)) {
    veskStackEntry *e = veskStackPop(&s->connPending);
    if (!e) break;
    veskConnSlot *slot = VESK_CONTAINER_OF(e, veskConnSlot, next);
    __atomic_store_n(&slot->state, VESK_SLOT_SERVING, __ATOMIC_RELAXED);
    int why = 0;
    veskLink *link = veskCacheGetOrCreateLink(veskCache(), &slot->body, &why);
    if (!link) {
      __atomic_add_fetch(&s->stats[why == VESK_LINK_FAIL_OOM ? VESK_STAT_OOM : VESK_STAT_ERRORS], 1, __ATOMIC_RELAXED);
      veskConnSlotComplete(slot, -1, -1, refusal(why));
      continue;
    }
    // The slot is now the link's to answer, through veskConnSlotComplete; this loop does not touch
    // it again.
    veskLinkServeRequest(loop, link, slot);
  }
}

uint32_t veskConnRequestsReap(void) {
  veskSharedState *s = veskSharedData;
  if (!s || !s->connSlots) return 0;
  uint32_t n = 0;
  for (int i = 0; i < VESK_CONN_SLOTS; i++) {
    veskConnSlot *slot = &slots()[i];
    uint64_t owner = __atomic_load_n(&slot->owner, __ATOMIC_ACQUIRE);
    if (!owner) continue;
    int32_t state = __atomic_load_n(&slot->state, __ATOMIC_ACQUIRE);
    bool shared = state == VESK_SLOT_SERVING || state == VESK_SLOT_DONE;
    // The submitter has already let go, so its death changes nothing: the slot waits only for the
    // worker's own release.
    if (shared && !(__atomic_load_n(&slot->holders, __ATOMIC_ACQUIRE) & VESK_SLOT_HOLDER_SUBMITTER)) continue;
    if (veskOwnerAlive(owner)) continue;
    /* The pending stack was drained before this pass: a slot still claimed (FREE until the
     * claimer writes FILLING), FILLING or SUBMITTED never got there, and nobody else holds it. */
    if (shared) release(slot, VESK_SLOT_HOLDER_SUBMITTER);
    else freeSlot(slot);
    n++;
  }
  __atomic_add_fetch(&s->connReclaimed, n, __ATOMIC_RELAXED);
  veskLogReclaim("connection request slots", n);
  return n;
}

int veskConnSlotsFree(void) {
  veskSharedState *s = veskSharedData;
  if (!s || !s->connSlots) return 0;
  int n = 0;
  for (int i = 0; i < VESK_CONN_SLOTS; i++) n += __atomic_load_n(&slots()[i].owner, __ATOMIC_ACQUIRE) == 0;
  return n;
}

uint64_t veskConnSlotsReclaimed(void) {
  veskSharedState *s = veskSharedData;
  return s ? __atomic_load_n(&s->connReclaimed, __ATOMIC_RELAXED) : 0;
}

veskConnSlot *veskConnSlotClaim(uint64_t owner) {
  veskSharedState *s = veskSharedData;
  if (!s || !s->connSlots || !owner) return nullptr;
  for (int i = 0; i < VESK_CONN_SLOTS; i++) {
    veskConnSlot *slot = &slots()[i];
    // Reset for each slot, because a failed exchange overwrites expected with the owner it found.
    uint64_t expected = 0;
    // The plain load skips taken slots without the cost of an exchange; the exchange alone decides
    // between two claimers.
    if (__atomic_load_n(&slot->owner, __ATOMIC_RELAXED) == 0 &&
        __atomic_compare_exchange_n(&slot->owner, &expected, owner, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED))
      return slot;
  }
  return nullptr;
}

// Only for a slot that was claimed but not pushed: it frees without looking at the holder bits.
void veskConnSlotUnclaim(veskConnSlot *slot) { freeSlot(slot); }
