/* Links on the cache worker: the registry, the link key and password cipher, connecting with the
 * handshake queued first on every new connection, recovery after a lost connection, and the INFO
 * block. Every function that changes a link runs on the worker thread (or, in tests, on the one
 * thread that owns the heap); lookups and the INFO snapshot run in any process.
 *
 * A link's error codes describe its latest failure and survive until a later connection finishes
 * its handshake, so a PHP process always sees why the link is down while the worker retries. */
#include "links.h"

#include <ev.h>
#include <immintrin.h>
#include <openssl/crypto.h>
#include <openssl/ssl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>

#include "connection.h"
#include "log.h"
#include "sha256.h"
#include "shared_heap.h"
#include "vesk_shared.h"

// Both hooks start out null and are tested before each call. veskInvalidationsInstallHooks points
// them at the code that deletes cached keys and tells the listeners.
void (*veskLinkPushHook)(veskLink *link, veskReply *push);
void (*veskLinkLostHook)(veskLink *link);

namespace {

// An ordinary process variable, not shared memory. For settings with credentials the salt goes
// into the link key, so two processes with different bytes here would build different keys for the
// same settings and miss each other's links.
uint8_t gSalt[16];
bool gSaltSet;

constexpr uint32_t kDelta = 0x9E3779B9u;
// Enciphering and deciphering must use the same count: blocks written with one value do not decode
// with another. One iteration mixes both halves of the block, so this makes 128 Feistel rounds.
constexpr unsigned kIterations = 64;
constexpr size_t kCommandSetCapacity = 512; /* a server's whole COMMAND reply fits without growth */

/* Stamps `since` when the link becomes ready or stops being ready, and lastReady at a handshake. */
void setState(veskLink *l, int32_t state) {
  // The stamps move only when readiness changes. Going from DISCONNECTED to CONNECTED and back
  // leaves `since` alone, so it keeps the moment the link stopped being ready, however many
  // attempts follow.
  bool wasReady = l->state == VESK_LINK_READY, ready = state == VESK_LINK_READY;
  if (wasReady != ready) {
    int64_t now = (int64_t)veskMsec();
    __atomic_store_n(&l->since, now, __ATOMIC_RELAXED);
    if (ready) __atomic_store_n(&l->lastReady, now, __ATOMIC_RELAXED);
  }
  // Stored last and with release, so a process that loads the new state with acquire also sees the
  // times stamped for it.
  __atomic_store_n(&l->state, state, __ATOMIC_RELEASE);
}

// The registry holds the address of the key embedded in a link, not of the link itself. Stepping
// back by the member's offset gives the record, which is valid only for a string that really sits
// inside a veskLink.
veskLink *linkOf(const veskString *key) {
  return (veskLink *)(void *)((char *)key - offsetof(veskLink, key));
}
// The same step back for a link's command set, whose entries are the names embedded in veskCommand
// records.
veskCommand *commandOf(const veskString *name) {
  return (veskCommand *)(void *)((char *)name - offsetof(veskCommand, name));
}

bool shuttingDown() { return veskSharedData && __atomic_load_n(&veskSharedData->shutdown, __ATOMIC_ACQUIRE); }

void countStat(int which) {
  if (veskSharedData) __atomic_add_fetch(&veskSharedData->stats[which], 1, __ATOMIC_RELAXED);
}

// The key bytes are taken as words in the machine's own byte order, as the password blocks are
// further down, so enciphered blocks are meaningful only between machines of the same byte order.
void keyWords(uint32_t out[4], const uint8_t key[16]) { memcpy(out, key, 16); }

/* ---- the log's link lines -------------------------------------------------------------------- */

/* Per link index, worker-local: whether its loss was logged (the next completed handshake logs it
 * up again), and the limiter that keeps a flapping link to one down line a minute. */
uint8_t loggedDown[VESK_MAX_LINKS];
veskLogLimit downLimits[VESK_MAX_LINKS];

}  // namespace

void veskLinkName(const veskLink *l, char *out, size_t size) { veskConnBodyName(&l->settings, out, size); }

void veskConnBodyName(const veskConnBody *body, char *out, size_t size) {
  const veskConnBody &s = *body;
  if (s.kind == VESK_LINK_UNIX)
    snprintf(out, size, "unix:%.*s database %d", (int)s.hostLength, s.host ? s.host : "", (int)s.database);
  else
    snprintf(out, size, "%s%.*s:%d database %d", s.tls.enabled ? "tls://" : "", (int)s.hostLength, s.host ? s.host : "",
             (int)s.port, (int)s.database);
}

namespace {

void logLinkDown(const veskLink *l, const char *text) {
  if (l->index >= VESK_MAX_LINKS || loggedDown[l->index] || shuttingDown()) return;
  // Set even when the limiter then swallows the line, so a flapping link can log "up again"
  // without a down line just before it.
  loggedDown[l->index] = 1;
  char name[600];
  veskLinkName(l, name, sizeof name);
  veskLogLimited(&downLimits[l->index], 60, VESK_LOG_WARNING, "link to %s is down: %s", name, text && *text ? text : "connection lost");
}

void logLinkUp(const veskLink *l) {
  if (l->index >= VESK_MAX_LINKS) return;
  char name[600];
  veskLinkName(l, name, sizeof name);
  if (loggedDown[l->index]) veskLog(VESK_LOG_NOTICE, "link to %s is up again", name);
  else veskLog(VESK_LOG_INFO, "link to %s is up", name);
  loggedDown[l->index] = 0;
}

/* ---- failures -------------------------------------------------------------------------------- */

/* Records why the current connection attempt failed. The first cause of an attempt wins (a broken
 * socket also fails every pending reply afterwards); a new attempt replaces the previous one's. */
void linkFail(veskLink *l, int code, bool tlsContext, const char *text, bool config) {
  // Cleared only by veskLinkConnect, at the start of an attempt. A finished handshake leaves it 0,
  // so the later loss of a good connection is still recorded.
  if (l->attemptFailed) return;
  l->attemptFailed = 1;
  // Marks a failure that repeating the same parameters will not cure. veskLinksCron leaves such a
  // link alone, and demandIntervalMs picks another interval for it.
  l->configError = config;
  l->needsAuth = 0;
  // The code lands in exactly one of the two fields and the other becomes 0, so readers can tell a
  // TLS set-up failure from a connection failure by which one is set.
  l->sslError = tlsContext ? code : 0;
  l->error = tlsContext ? 0 : code;
  snprintf(l->errorText, sizeof l->errorText, "%s", text ? text : "");
  logLinkDown(l, l->errorText);
}

void completeWaiters(veskLink *l, bool ok) {
  char message[192];
  if (!ok) {
    // One message is built for all waiters from the link's recorded error. With no error on
    // record, the text depends on whether the worker is stopping.
    if (l->error || l->sslError)
      veskLinkFormatError(l, message, sizeof message);
    else
      snprintf(message, sizeof message, "%s", shuttingDown() ? "Cache worker is shutting down" : "Connection closed");
  }
  // The list is detached before anything is completed, so a slot parked from now on starts a new
  // list and is not answered with this outcome.
  veskConnSlot *s = l->connectWaiter;
  l->connectWaiter = nullptr;
  while (s) {
    // Read before the slot is completed: from then on the slot belongs to its requester again, and
    // its waitNext may change.
    veskConnSlot *next = s->waitNext;
    if (!ok) countStat(VESK_STAT_ERRORS);
    veskConnSlotComplete(s, ok ? 0 : -1, (int32_t)l->index, ok ? "" : message);
    s = next;
  }
}

/* The link that a callback of connection c belongs to, or null when the callback is stale: the
 * link moved on to another connection, was detached for freeing, or the worker is stopping. */
veskLink *current(veskConn *c, void *priv) {
  veskLink *l = (veskLink *)priv;
  // The order of the tests matters. priv was stored when the command was queued and may point at a
  // record freed since, so it is first compared with the connection's data, which veskLinkFree
  // clears. Only a match allows l->async to be read.
  if (!l || veskConnData(c) != l || l->async != c) return nullptr;
  return l;
}

/* A null reply: the connection is going down; its own error (if any) is the cause. */
void noteLost(veskLink *l, veskConn *c) {
  // With code 0 the connection has no error of its own to report, and the attempt is not marked as
  // failed here.
  if (veskConnErrorCode(c)) linkFail(l, veskConnErrorCode(c), false, veskConnError(c), false);
}

/* The server refused a handshake step: the parameters are wrong (credentials, database, no
 * tracking). The connection is closed; its queued requests are answered with null. */
void veskHandleLinkError(veskLink *l, veskConn *c, const veskReply *reply) {
  char text[128];
  bool noAuth = false;
  if (reply->type == VESK_REPLY_ERROR) {
    // The length is capped before the cast to int, so a huge reply cannot become a negative
    // precision. 127 characters and the terminator exactly fill the buffer.
    snprintf(text, sizeof text, "%.*s", (int)(reply->len > 127 ? 127 : reply->len), reply->str ? reply->str : "");
    /* A link without credentials on a server that wants them: its commands get what the server
     * answers any command of a client that has not authenticated (HELLO's own NOAUTH text asks
     * for HELLO AUTH, which the caller cannot send). */
    bool anonymous = !(l->settings.user && l->settings.userLength) && l->settings.passwordKind == VESK_PASS_NONE;
    // Applies only if this is the attempt's first failure, since linkFail ignores later ones and
    // needsAuth would then sit beside the text of another error.
    noAuth = anonymous && !l->attemptFailed && reply->str && reply->len >= 6 && memcmp(reply->str, "NOAUTH", 6) == 0;
    if (noAuth) snprintf(text, sizeof text, "%s", "NOAUTH Authentication required.");
  } else {
    snprintf(text, sizeof text, "Malformed response from Redis (type: %d)", reply->type);
  }
  linkFail(l, VESK_ERR_OTHER, false, text, true);
  // Must follow linkFail, which resets needsAuth.
  if (noAuth) l->needsAuth = 1;
  completeWaiters(l, false);
  // Handshake commands still queued get null replies, but attemptFailed is already set, so
  // noteLost cannot replace the server's refusal. l->async is not cleared here; until
  // veskDisconnectCb does so, attemptFailed keeps veskLinkEnsureReady from offering this
  // connection.
  veskConnFree(c);
}

struct timeval toTimeval(const veskTimeout &t) { return timeval{(time_t)t.sec, (suseconds_t)t.usec}; }

struct timeval connectBound(const veskLink *l) {
  const veskTimeout &t = l->settings.connectTimeout;
  // A timeout counts as unset only when both parts are 0, so 0 s and 250000 us is a real bound of
  // a quarter second. The default is split into seconds and microseconds: 1500 ms would become 1 s
  // and 500000 us.
  if (t.sec || t.usec) return toTimeval(t);
  return timeval{VESK_LINK_DEFAULT_CONNECT_MS / 1000, (VESK_LINK_DEFAULT_CONNECT_MS % 1000) * 1000};
}

/* ---- handshake callbacks --------------------------------------------------------------------- */

void veskHelloCb(veskConn *c, veskReply *r, void *priv) {
  // HELLO 3 is answered with a map. Success changes nothing here, because the link is declared
  // ready only once tracking is on.
  veskLink *l = current(c, priv);
  if (!l) return;
  if (!r)
    noteLost(l, c);
  else if (r->type != VESK_REPLY_MAP)
    veskHandleLinkError(l, c, r);
}

void veskSelectCb(veskConn *c, veskReply *r, void *priv) {
  veskLink *l = current(c, priv);
  if (!l) return;
  if (!r)
    noteLost(l, c);
  else if (r->type != VESK_REPLY_STATUS)
    veskHandleLinkError(l, c, r);
}

void veskTrackingCb(veskConn *c, veskReply *r, void *priv) {
  // Readiness hangs on this reply because cached keys can be trusted only while the server sends
  // invalidations for them. An attempt that already failed at HELLO or SELECT is not revived by a
  // tracking command that succeeds afterwards.
  veskLink *l = current(c, priv);
  if (!l || shuttingDown()) return;
  if (!r) {
    noteLost(l, c);
  } else if (r->type != VESK_REPLY_STATUS) {
    veskHandleLinkError(l, c, r);
  } else if (!l->attemptFailed) {
    /* A connection that got this far has recovered the link. */
    setState(l, VESK_LINK_READY);
    l->error = 0;
    l->sslError = 0;
    l->configError = 0;
    l->needsAuth = 0;
    l->errorText[0] = 0;
    // The next loss starts again from the shortest retry delay, whatever the cron had doubled it
    // to.
    l->retryDelayMs = VESK_LINK_RETRY_MS;
    logLinkUp(l);
  }
}

veskCommand *findCommand(veskLink *l, const char *name, size_t length) {
  // The probe is laid over the caller's bytes and nothing is copied. The length is narrowed to 32
  // bits, so callers must have checked it. Hash function and seed must match those in
  // veskLinkCommandsPut, or entries that are present are not found.
  veskKeyPair k = {name, (uint32_t)length};
  void *o = ck_rhs_get(&l->commandSet, veskCacheRhsHashi(&k, l->commandSet.seed), &k);
  return o ? commandOf((const veskString *)o) : nullptr;
}

void refineCommands(veskLink *l, const veskReply *r) {
  // Each valid entry goes one of three ways: it updates the built-in record with its id, refreshes
  // a record learned from an earlier reply, or becomes a new learned record. When memory runs out
  // the loop stops and keeps what it has learned so far.
  for (size_t i = 0; i < r->elements; i++) {
    const veskReply *e = r->element[i];
    if (!veskCommandValidateReply(e)) continue;
    uint32_t id;
    if (veskCommandReplyToCmd(&id, e) == 0) {
      veskCommandInitReply(&l->commands[id], e);
      continue;
    }
    /* A reconnection reads the same reply again: refresh what was learned the first time. */
    if (e->element[0]->len < UINT32_MAX) {
      veskCommand *known = findCommand(l, e->element[0]->str, e->element[0]->len);
      if (known) {
        veskCommandInitReply(known, e);
        continue;
      }
    }
    veskCommand *learned = veskCommandCreateReply(e);
    if (!learned) {
      countStat(VESK_STAT_OOM);
      return;
    }
    if (veskLinkCommandsPut(l, learned) != 0) {
      // The set did not take the record, so it is still owned here. Once it is in the set,
      // veskLinkFree releases it.
      veskCommandFree(learned, true);
      countStat(VESK_STAT_OOM);
      return;
    }
  }
}

/* The last reply the connect waiters wait for. A server that refuses COMMAND (renamed away) still
 * gives a usable link: only raw commands' argument checks miss the arities. */
void veskCommandCb(veskConn *c, veskReply *r, void *priv) {
  veskLink *l = current(c, priv);
  if (!l || shuttingDown()) return;
  if (!r) {
    noteLost(l, c);
    return;
  }
  if (r->type == VESK_REPLY_ARRAY) refineCommands(l, r);
  // Until now the connection ran under the connect timeout that veskLinkConnect gave it for the
  // handshake. From here on the configured command timeout applies.
  l->appliedTimeout = l->settings.commandTimeout;
  veskConnSetTimeout(c, toTimeval(l->appliedTimeout));
  // The state is READY only if the tracking reply, which comes before this one, was good. If it
  // was refused, veskHandleLinkError has already answered the waiters.
  if (l->state == VESK_LINK_READY) completeWaiters(l, true);
}

void veskConnectCb(veskConn *c, int status) {
  veskLink *l = current(c, veskConnData(c));
  if (!l) return;
  // The socket is up but no handshake reply has been read yet, so waiters stay parked and the link
  // is not READY.
  if (status == 0) {
    setState(l, VESK_LINK_CONNECTED);
    return;
  }
  // A failure without a code is stored as VESK_ERR_IO. The error must not be 0: veskLinksCron
  // retries only links with an error, and the waiters' message is built from it.
  linkFail(l, veskConnErrorCode(c) ? veskConnErrorCode(c) : VESK_ERR_IO, false, veskConnError(c), false);
  l->async = nullptr; /* the connection frees itself after this callback */
  setState(l, VESK_LINK_DISCONNECTED);
  completeWaiters(l, false);
}

void veskDisconnectCb(veskConn *c, int status) {
  veskLink *l = current(c, veskConnData(c));
  if (!l) return;
  // A close with status 0 records no error here. If none was recorded before either, the cron does
  // not retry the link, and the next request that needs it reconnects.
  if (status != 0) linkFail(l, veskConnErrorCode(c), false, veskConnError(c), false);
  // Does nothing when linkFail has already logged this loss, so the line covers a close that came
  // without an error.
  logLinkDown(l, "the server closed the connection");
  // Cleared before the waiters and the hook run, so whatever they reach sees a link without a
  // connection and not one that is going away.
  l->async = nullptr;
  setState(l, VESK_LINK_DISCONNECTED);
  completeWaiters(l, false);
  // Reached only while the link still owns the connection. veskLinksShutdown and veskLinkFree
  // detach it first, so they do not trigger the flush and broadcast behind this hook.
  if (veskLinkLostHook) veskLinkLostHook(l);
}

void veskLinkPushCb(veskConn *c, veskReply *r) {
  veskLink *l = current(c, veskConnData(c));
  if (l && veskLinkPushHook) veskLinkPushHook(l, r);
}

int queueHandshake(veskLink *l, veskConn *c) {
  // All commands are queued at once without waiting for replies, and the server answers them in
  // order. HELLO comes first because the others need its authentication and protocol version.
  // Without credentials and on database 0 four commands go out; any other database adds SELECT. On
  // -1 the caller must discard the connection, which may hold part of the sequence.
  const veskConnBody &s = l->settings;
  // Either half is enough: a user without a password sends an empty password, and a password
  // without a user is sent for "default".
  bool auth = (s.user && s.userLength) || s.passwordKind != VESK_PASS_NONE;
  int rc;
  if (!auth) {
    const char *argv[] = {"HELLO", "3"};
    rc = veskConnCommandArgv(c, veskHelloCb, l, 2, argv, nullptr);
  } else {
    char pass[VESK_LINK_PASS_MAX + 1] = {0};
    size_t passLength = 0;
    if (s.passwordKind == VESK_PASS_ENCIPHERED) {
      if (veskXteaDecodePass(pass, sizeof pass, s.passBlocks, s.passBlockCount, s.passLength, veskSharedData->passKey))
        return -1;
      passLength = (size_t)s.passLength;
    } else if (s.passwordKind == VESK_PASS_PLAIN) {
      passLength = s.passwordLength > VESK_LINK_PASS_MAX ? VESK_LINK_PASS_MAX : s.passwordLength;
      memcpy(pass, s.password, passLength);
    }
    // "default" is the user Redis means when a client gives only a password; 7 is its length.
    const char *user = s.user && s.userLength ? s.user : "default";
    size_t userLength = s.user && s.userLength ? s.userLength : 7;
    const char *argv[] = {"HELLO", "3", "AUTH", user, pass};
    // Lengths are passed explicitly so that a password containing a zero byte is sent whole.
    const size_t lens[] = {5, 1, 4, userLength, passLength};
    rc = veskConnCommandArgv(c, veskHelloCb, l, 5, argv, lens);
    // The clear password is wiped as soon as the command is queued. This relies on
    // veskConnCommandArgv having taken its own copy of the arguments by the time it returns.
    explicit_bzero(pass, sizeof pass);
  }
  if (rc != 0) return -1;
  if (s.database != 0) {
    char db[16];
    snprintf(db, sizeof db, "%d", s.database);
    const char *argv[] = {"SELECT", db};
    if (veskConnCommandArgv(c, veskSelectCb, l, 2, argv, nullptr) != 0) return -1;
  }
  const char *tracking[] = {"CLIENT", "TRACKING", "ON"};
  const char *command[] = {"COMMAND"};
  const char *info[] = {"INFO"};
  // Tracking has to be queued before COMMAND: veskCommandCb completes the waiters only if it finds
  // the link READY, which the tracking reply sets. In the other order a successful handshake would
  // leave them waiting. INFO goes last, as nobody waits for it.
  if (veskConnCommandArgv(c, veskTrackingCb, l, 3, tracking, nullptr) != 0) return -1;
  if (veskConnCommandArgv(c, veskCommandCb, l, 1, command, nullptr) != 0) return -1;
  if (veskConnCommandArgv(c, veskInfoCb, l, 1, info, nullptr) != 0) return -1;
  return 0;
}

/* ---- INFO ------------------------------------------------------------------------------------ */

/* The writer's half of infoSeq (worker only). */
void beginInfo(uint32_t *seq) {
  // An odd number means a write is in progress: 6 becomes 7 here and 8 in endInfo. The fence keeps
  // the writes to the block from becoming visible before the odd number does.
  __atomic_store_n(seq, *seq + 1, __ATOMIC_RELAXED);
  __atomic_thread_fence(__ATOMIC_RELEASE);
}
// The release store makes the whole block visible before the number turns even again.
void endInfo(uint32_t *seq) { __atomic_store_n(seq, *seq + 1, __ATOMIC_RELEASE); }

/* The reader's: a consistent copy, or after many collisions with the writer the last copy (the
 * block is for monitoring; a reader never waits on the worker without bound). */
void copyInfo(const veskLink *l, veskServerInfo *out) {
  for (int tries = 0; tries < 10000; tries++) {
    // A copy counts only if the number was even before it and is unchanged after it. If 8 was read
    // and the writer has since moved on to 9 or 10, the copy may mix old and new fields and is
    // taken again.
    uint32_t before = __atomic_load_n(&l->infoSeq, __ATOMIC_ACQUIRE);
    if (before & 1) {
      _mm_pause();
      continue;
    }
    memcpy(out, &l->info, sizeof *out);
    __atomic_thread_fence(__ATOMIC_ACQUIRE);
    if (__atomic_load_n(&l->infoSeq, __ATOMIC_RELAXED) == before) return;
  }
  memcpy(out, &l->info, sizeof *out);
}

void infoText(char (&out)[24], const char *text, size_t length, const char *name, const char *fallback) {
  const char *v;
  size_t n;
  // A value must leave room for its terminator, so 23 characters fit; a longer one is replaced by
  // the fallback and not cut.
  if (veskGetInfoField(&v, &n, text, length, name, strlen(name)) == 0 && n < sizeof out) {
    memcpy(out, v, n);
    out[n] = 0;
  } else {
    snprintf(out, sizeof out, "%s", fallback);
  }
}

int64_t infoNumber(const char *text, size_t length, const char *name) {
  const char *v;
  size_t n;
  // -1 marks a missing field, which keeps it apart from a real 0 such as "maxmemory:0".
  if (veskGetInfoField(&v, &n, text, length, name, strlen(name)) != 0) return -1;
  // The value points into the INFO text and has no terminator, so it is copied out before strtoll.
  // "used_memory:1048576" gives 1048576.
  char digits[32];
  if (n >= sizeof digits) n = sizeof digits - 1;
  memcpy(digits, v, n);
  digits[n] = 0;
  return (int64_t)strtoll(digits, nullptr, 10);
}

// The same values that parsing gives for missing fields, so a link that has not had an INFO reply
// looks like one whose server left them out.
void defaultInfo(veskServerInfo *info) {
  snprintf(info->serverVersion, sizeof info->serverVersion, "0.0.0");
  snprintf(info->maxmemoryPolicy, sizeof info->maxmemoryPolicy, "unknown");
  info->usedMemory = info->usedMemoryPeak = info->totalSystemMemory = -1;
  info->trackingTotalKeys = info->serverMaxmemory = -1;
}

/* ---- link records ---------------------------------------------------------------------------- */

char *sharedCopy(const char *bytes, size_t length) {
  // One byte more than the length, for a terminator: veskLinkConnect hands the host on as a plain
  // C string.
  char *p = (char *)veskSharedAlloc(length + 1);
  if (!p) return nullptr;
  memcpy(p, bytes, length);
  p[length] = 0;
  return p;
}

/* The settings a link keeps: shared copies of the strings, and the password only enciphered. */
int copySettings(veskConnBody *dst, const veskConnBody *src) {
  *dst = veskConnBody{};
  dst->kind = src->kind;
  dst->database = src->database;
  // A failure further down leaves dst partly filled and still owning its strings, so the caller
  // must pass it to freeSettings, as veskLinkFree does.
  dst->port = src->kind == VESK_LINK_TCP ? src->port : 0;
  dst->tls = src->tls;
  // The TLS block was copied whole, so each text field gets a terminator in its last byte in case
  // the source filled it completely.
  dst->tls.certFile[sizeof dst->tls.certFile - 1] = 0;
  dst->tls.keyFile[sizeof dst->tls.keyFile - 1] = 0;
  dst->tls.caFile[sizeof dst->tls.caFile - 1] = 0;
  dst->tls.caPath[sizeof dst->tls.caPath - 1] = 0;
  dst->tls.peerName[sizeof dst->tls.peerName - 1] = 0;
  dst->connectTimeout = src->connectTimeout;
  dst->commandTimeout = src->commandTimeout;
  if (!(dst->host = sharedCopy(src->host, src->hostLength))) return -1;
  dst->hostLength = src->hostLength;
  if (src->user && src->userLength) {
    if (!(dst->user = sharedCopy(src->user, src->userLength))) return -1;
    dst->userLength = src->userLength;
  }
  if (src->passwordKind == VESK_PASS_NONE) return 0;
  // The size is fixed whatever the password's length, which lets freeSettings wipe the block
  // without knowing how much of it is in use.
  uint8_t *blocks = (uint8_t *)veskSharedAlloc(VESK_PASS_BLOCKS * 8);
  if (!blocks) return -1;
  // Attached before it is filled, so an early return below still leaves it where freeSettings
  // finds it.
  dst->passBlocks = blocks;
  dst->passwordKind = VESK_PASS_ENCIPHERED;
  if (src->passwordKind == VESK_PASS_PLAIN) {
    // veskXteaEncodePass first writes the plaintext into its output and then enciphers it in
    // place. Doing that on the stack keeps the clear password out of shared memory, where other
    // processes could read it.
    uint8_t local[VESK_PASS_BLOCKS * 8];
    int n = veskXteaEncodePass(local, VESK_PASS_BLOCKS, src->password, src->passwordLength, veskSharedData->passKey);
    memcpy(blocks, local, sizeof local);
    explicit_bzero(local, sizeof local);
    if (n < 0) return -1;
    dst->passBlockCount = (uint64_t)n;
    dst->passLength = src->passwordLength;
  } else {
    if (src->passBlockCount > VESK_PASS_BLOCKS) return -1;
    memset(blocks, 0, VESK_PASS_BLOCKS * 8);
    memcpy(blocks, src->passBlocks, (size_t)src->passBlockCount * 8);
    dst->passBlockCount = src->passBlockCount;
    dst->passLength = src->passLength;
  }
  return 0;
}

// For settings built by copySettings only: it frees strings the link owns and wipes the full fixed
// size of the password block. A caller's own body must not be passed.
void freeSettings(veskConnBody *s) {
  veskSharedFree(const_cast<char *>(s->host));
  veskSharedFree(const_cast<char *>(s->user));
  if (s->passBlocks) {
    memset(const_cast<uint8_t *>(s->passBlocks), 0, VESK_PASS_BLOCKS * 8);
    veskSharedFree(const_cast<uint8_t *>(s->passBlocks));
  }
  *s = veskConnBody{};
}

bool validBody(const veskConnBody *b) {
  if (!b || (b->kind != VESK_LINK_TCP && b->kind != VESK_LINK_UNIX)) return false;
  // A zero byte inside the host is refused because the name is later used as a C string: the key
  // would carry the whole name while the connection went to its first part.
  if (!b->host || b->hostLength == 0 || b->hostLength > VESK_LINK_HOST_MAX || memchr(b->host, 0, b->hostLength))
    return false;
  if (b->user && (b->userLength > VESK_LINK_USER_MAX || memchr(b->user, 0, b->userLength))) return false;
  if (b->passwordKind == VESK_PASS_PLAIN) return b->password || b->passwordLength == 0;
  // The length must be strictly below the blocks' size because encoding always adds at least one
  // byte of padding. 8 characters take two blocks, and 8 < 16 passes; a length of 16 with two
  // blocks is refused.
  if (b->passwordKind == VESK_PASS_ENCIPHERED)
    return b->passBlocks && b->passBlockCount <= VESK_PASS_BLOCKS && b->passLength < b->passBlockCount * 8;
  return b->passwordKind == VESK_PASS_NONE;
}

/* "#" and 16 hex digits naming a set of TLS settings: clients that check certificates differently
 * (another CA, no verification, another peer name) must not share one connection. */
int tlsDigest(char (&out)[20], const veskTlsSettings *t) {
  veskSha256Ctx ctx;
  veskSha256Init(&ctx);
  veskSha256Update(&ctx, &t->verify, 1);
  for (const char *field : {t->certFile, t->keyFile, t->caFile, t->caPath}) {
    // strnlen bounds the read for a field without a terminator. The extra byte hashed after each
    // path marks where it ends, so text cannot shift from one field to the next and give the same
    // digest.
    veskSha256Update(&ctx, field, strnlen(field, 256));
    veskSha256Update(&ctx, "", 1);
  }
  veskSha256Update(&ctx, t->peerName, strnlen(t->peerName, sizeof t->peerName));
  uint8_t md[32];
  veskSha256Final(&ctx, md);
  bool ok = true;
  if (!ok) return -1;
  static const char hex[] = "0123456789abcdef";
  out[0] = '#';
  // Eight digest bytes become 16 digits at positions 1 to 16, high half first: 0x3f is written as
  // "3f". With the '#' and the terminator, 18 of the 20 bytes are used.
  for (int i = 0; i < 8; i++) out[1 + 2 * i] = hex[md[i] >> 4], out[2 + 2 * i] = hex[md[i] & 15];
  out[17] = 0;
  return 0;
}

}  // namespace

/* ---- salt, cipher, key ------------------------------------------------------------------------- */

void veskLinksSetSalt(const uint8_t salt[16]) {
  // Call it before veskLinksInit, which then keeps this salt, and before any key is built: links
  // registered under another salt are no longer found by their credentials.
  memcpy(gSalt, salt, sizeof gSalt);
  gSaltSet = true;
}

void veskLinksInit(void) {
  if (gSaltSet) return;
  if (getrandom(gSalt, sizeof gSalt, 0) != (ssize_t)sizeof gSalt)
    for (uint8_t &b : gSalt) b = (uint8_t)rand();
  gSaltSet = true;
}

void veskXteaEncipher(uint32_t v[2], const uint32_t k[4], unsigned iterations) {
  uint32_t v0 = v[0], v1 = v[1], sum = 0;
  for (unsigned i = 0; i < iterations; i++) {
    // Each half is changed using the other, and the sum picks the key word, once before and once
    // after kDelta is added. In the first pass sum is 0 and picks k[0]; then it is 0x9E3779B9 and
    // picks k[3]. Overflow of the 32-bit sums is intended.
    v0 += (((v1 << 4) ^ (v1 >> 5)) + v1) ^ (sum + k[sum & 3]);
    sum += kDelta;
    v1 += (((v0 << 4) ^ (v0 >> 5)) + v0) ^ (sum + k[(sum >> 11) & 3]);
  }
  v[0] = v0;
  v[1] = v1;
}

void veskXteaDecipher(uint32_t v[2], const uint32_t k[4], unsigned iterations) {
  // Starts from the sum enciphering ended with, modulo 2^32: 0x8DDE6E40 for 64 iterations. The
  // loop then undoes the steps in reverse order, v1 before v0.
  uint32_t v0 = v[0], v1 = v[1], sum = kDelta * iterations;
  for (unsigned i = 0; i < iterations; i++) {
    v1 -= (((v0 << 4) ^ (v0 >> 5)) + v0) ^ (sum + k[(sum >> 11) & 3]);
    sum -= kDelta;
    v0 -= (((v1 << 4) ^ (v1 >> 5)) + v1) ^ (sum + k[sum & 3]);
  }
  v[0] = v0;
  v[1] = v1;
}

int veskXteaEncodePass(uint8_t *out, size_t capacity, const char *plaintext, size_t length, const uint8_t key[16]) {
  // capacity counts blocks of 8 bytes, not bytes. There is always at least one byte of zero
  // padding: length 0 or 7 takes one block, length 8 takes two. The return value is the number of
  // blocks used, and the rest of the output stays zero.
  size_t blocks = length / 8 + 1;
  if (blocks > capacity) return -1;
  uint32_t k[4];
  keyWords(k, key);
  memset(out, 0, capacity * 8);
  if (length) memcpy(out, plaintext, length);
  for (size_t b = 0; b < blocks; b++) {
    uint32_t v[2];
    memcpy(v, out + b * 8, 8);
    veskXteaEncipher(v, k, kIterations);
    memcpy(out + b * 8, v, 8);
  }
  explicit_bzero(k, sizeof k);
  return (int)blocks;
}

int veskXteaDecodePass(char *out, size_t size, const uint8_t *blocks, uint64_t count, uint64_t length,
                       const uint8_t key[16]) {
  // count is bounded first, so count * 8 cannot overflow, and that in turn bounds length before 1
  // is added for the terminator. A refusal leaves out untouched. No blocks with length 0 is
  // accepted and gives an empty string.
  if (count > VESK_PASS_BLOCKS || length > count * 8 || length + 1 > size || (count && !blocks)) return -1;
  // Deciphering happens on a copy, so the stored blocks, which may be in shared memory, stay
  // enciphered.
  uint8_t work[VESK_PASS_BLOCKS * 8];
  uint32_t k[4];
  keyWords(k, key);
  if (count) memcpy(work, blocks, (size_t)count * 8);
  for (uint64_t b = 0; b < count; b++) {
    uint32_t v[2];
    memcpy(v, work + b * 8, 8);
    veskXteaDecipher(v, k, kIterations);
    memcpy(work + b * 8, v, 8);
  }
  if (length) memcpy(out, work, (size_t)length);
  out[length] = 0;
  explicit_bzero(work, sizeof work);
  explicit_bzero(k, sizeof k);
  return 0;
}

int veskLinkKeyFormat(char *buf, size_t size, const veskConnBody *body, const uint8_t secret[16],
                      const uint8_t salt[16]) {
  if (!body->host || body->hostLength > VESK_LINK_HOST_MAX) return -1;
  bool hasUser = body->user && body->userLength;
  char digest[65] = {0};
  // A plain password of length 0 still counts as credentials and gets a digest, so its key differs
  // from that of a body with no password at all.
  if (hasUser || body->passwordKind != VESK_PASS_NONE) {
    char plain[VESK_LINK_PASS_MAX + 1];
    size_t plainLength = 0;
    if (hasUser && body->userLength > VESK_LINK_USER_MAX) return -1;
    if (body->passwordKind == VESK_PASS_PLAIN) {
      if (body->passwordLength > VESK_LINK_PASS_MAX || (body->passwordLength && !body->password)) return -1;
      plainLength = body->passwordLength;
      if (plainLength) memcpy(plain, body->password, plainLength);
    } else if (body->passwordKind == VESK_PASS_ENCIPHERED) {
      // Deciphered before hashing, so the same password gives the same key whether the caller
      // holds it plain or enciphered.
      if (veskXteaDecodePass(plain, sizeof plain, body->passBlocks, body->passBlockCount, body->passLength, secret))
        return -1;
      plainLength = (size_t)body->passLength;
    }
    /* Length prefixes keep ("ab", "c") and ("a", "bc") apart. */
    uint8_t msg[4 + VESK_LINK_USER_MAX + 4 + VESK_LINK_PASS_MAX + 16];
    // The message is user length, user, password length, password, salt. User "ab" with password
    // "c" makes 4 + 2 + 4 + 1 + 16 = 27 bytes; the largest allowed lengths exactly fill the
    // buffer.
    size_t n = 0;
    uint32_t len = hasUser ? body->userLength : 0;
    memcpy(msg + n, &len, 4), n += 4;
    if (len) memcpy(msg + n, body->user, len), n += len;
    len = (uint32_t)plainLength;
    memcpy(msg + n, &len, 4), n += 4;
    if (len) memcpy(msg + n, plain, len), n += len;
    memcpy(msg + n, salt, 16), n += 16;
    uint8_t md[32];
    veskHmacSha256(secret, 16, msg, n, md);
    explicit_bzero(plain, sizeof plain);
    explicit_bzero(msg, sizeof msg);
    static const char hex[] = "0123456789abcdef";
    for (unsigned i = 0; i < 32; i++) digest[2 * i] = hex[md[i] >> 4], digest[2 * i + 1] = hex[md[i] & 15];
    explicit_bzero(md, sizeof md);
  }
  char db[24] = "";
  // Database 0 is left out, so a body that names it and one that leaves it at 0 share a link.
  if (body->database != 0) snprintf(db, sizeof db, "::%d", body->database);
  char tls[20] = "";
  if (body->tls.enabled && tlsDigest(tls, &body->tls) != 0) return -1;
  int host = (int)body->hostLength;
  int n;
  if (body->kind == VESK_LINK_UNIX)
    return snprintf(buf, size, "unix://%s@%.*s%s%s", digest[0] ? digest : "anon", host, body->host, db, tls);
  /* Keys compare exactly; only a host name is the same in any case, so it is written lower-case. */
  char lowered[VESK_LINK_HOST_MAX + 1];
  // Only A to Z are changed. No terminator is written because the precision in the format below
  // limits the read to the host's length. Socket paths do depend on case and were written
  // unchanged above.
  for (int i = 0; i < host; i++) {
    char c = body->host[i];
    lowered[i] = c >= 'A' && c <= 'Z' ? (char)(c + 32) : c;
  }
  n = snprintf(buf, size, "%s://%s@%.*s:%d%s%s", body->tls.enabled ? "tls" : "tcp", digest[0] ? digest : "default",
               host, lowered, body->port, db, tls);
  return n;
}

int veskCacheGetLinkKey(char *buf, size_t size, const veskConnBody *body) {
  if (!veskSharedData) return -1;
  return veskLinkKeyFormat(buf, size, body, veskSharedData->passKey, gSalt);
}

/* ---- registry ---------------------------------------------------------------------------------- */

veskLink *veskCacheGetOrCreateLink(veskCacheRecord *cache, const veskConnBody *body, int *why) {
  int dummy;
  if (!why) why = &dummy;
  *why = VESK_LINK_FAIL_KEY;
  if (!validBody(body)) return nullptr;
  char key[VESK_LINK_KEY_SIZE];
  int keyLength = veskCacheGetLinkKey(key, sizeof key, body);
  // A cut key is refused, since different settings could share its beginning and end up on one
  // link.
  if (keyLength < 0 || keyLength >= (int)sizeof key) return nullptr;
  // An existing link is returned as it is. Timeouts are not part of the key, so those of the first
  // body stay in force. *why still holds its initial value here: it has a meaning only when the
  // result is null.
  if (veskLink *found = veskCacheGetLink(cache, key, (size_t)keyLength)) return found;

  uint32_t index = cache->linkCount;
  if (index >= VESK_MAX_LINKS) {
    *why = VESK_LINK_FAIL_FULL;
    return nullptr;
  }
  *why = VESK_LINK_FAIL_OOM;
  // Zeroed memory matters: a null async, an empty waiter list and a lastConnectAttempt of 0, which
  // demandWaitMs takes as never tried. It also lets veskLinkFree handle a record that was only
  // partly built.
  veskLink *l = (veskLink *)veskSharedCalloc(1, sizeof(veskLink));
  if (!l) return nullptr;
  l->index = index;
  l->state = VESK_LINK_DISCONNECTED;
  l->since = (int64_t)veskMsec();
  l->retryDelayMs = VESK_LINK_RETRY_MS;
  defaultInfo(&l->info);
  bool built = copySettings(&l->settings, body) == 0 && (l->commands = veskCommandsGetTable(&l->commandCount)) &&
               ck_rhs_init(&l->commandSet, CK_RHS_MODE_OBJECT, veskCacheRhsHashi, veskCacheRhsCmpi, &veskCacheAllocators,
                           kCommandSetCapacity, (unsigned long)rand()) &&
               veskStringInitEx(&l->key, key, (size_t)keyLength, true, 0) == 0;
  // The set points at records inside the link's own table, so the table must live as long as the
  // set.
  for (uint32_t i = 0; built && i < l->commandCount; i++) built = veskLinkCommandsPut(l, &l->commands[i]) == 0;
  ck_rhs_t *keySet = &cache->keySets[index];
  if (!built || !ck_rhs_init(keySet, CK_RHS_MODE_OBJECT, veskCacheRhsHash, veskCacheRhsCmp,
                             &veskCacheKeySetAllocators, 16, (unsigned long)rand())) {
    // Nothing has been published yet, so no other process can hold this record, and its index
    // remains free for the next link.
    veskLinkFree(l);
    return nullptr;
  }
  /* Publish by index first, then by key: whoever finds the key finds a valid index. */
  cache->links[index] = l;
  // Pairs with the acquire load in veskCacheGetLinkByDb: a reader that sees the new count also
  // sees the pointer and the finished link behind it.
  __atomic_store_n(&cache->linkCount, index + 1, __ATOMIC_RELEASE);
  /* The registry is sized for 64 links and never grows, so this cannot fail for want of memory;
   * should it fail anyway the link stays reachable by index only. */
  if (!ck_rhs_put(&cache->linkRegistry, veskCacheRhsHash(&l->key, cache->linkRegistry.seed), &l->key)) return nullptr;
  *why = 0;
  return l;
}

veskLink *veskCacheGetLink(veskCacheRecord *cache, const char *key, size_t length) {
  // Checked before the length is narrowed to 32 bits, where 2^32 + 3 would pass for 3 and match a
  // different key.
  if (!key || length >= UINT32_MAX) return nullptr;
  veskKeyPair k = {key, (uint32_t)length};
  void *o = ck_rhs_get(&cache->linkRegistry, veskCacheRhsHash(&k, cache->linkRegistry.seed), &k);
  return o ? linkOf((const veskString *)o) : nullptr;
}

veskLink *veskCacheGetLinkByDb(veskCacheRecord *cache, uint64_t index) {
  if (index >= __atomic_load_n(&cache->linkCount, __ATOMIC_ACQUIRE)) return nullptr;
  return (veskLink *)cache->links[index];
}

veskCommand *veskCacheGetCommand(veskCacheRecord *cache, uint64_t link, const char *name, size_t length) {
  veskLink *l = veskCacheGetLinkByDb(cache, link);
  // Null stands for an unknown link as well as an unknown command; veskFenceCb answers either by
  // flushing the link's cache. The record belongs to the link and is not the caller's to free.
  if (!l || !name || length >= UINT32_MAX) return nullptr;
  return findCommand(l, name, length);
}

int veskLinkCommandsPut(veskLink *link, veskCommand *record) {
  // ck_rhs_put also fails when the name is already present, so -1 does not always mean lack of
  // memory. refineCommands looks for a learned name before it adds one.
  return ck_rhs_put(&link->commandSet, veskCacheRhsHashi(&record->name, link->commandSet.seed), &record->name) ? 0 : -1;
}

void veskLinkFree(veskLink *l) {
  if (!l) return;
  if (l->async) {
    veskConn *c = l->async;
    l->async = nullptr;
    veskConnSetData(c, nullptr); /* its last callbacks must not reach this record */
    veskConnFree(c);
  }
  // Must come before the settings are freed, because the error message is built from the link's
  // host and database.
  completeWaiters(l, false);
  veskStringFree(&l->key, false);
  // A null map means the set was never initialised, as when creation failed early; there is
  // nothing to walk or destroy then.
  if (l->commandSet.map) {
    ck_rhs_iterator_t it = CK_RHS_ITERATOR_INITIALIZER;
    void *o;
    while (ck_rhs_next(&l->commandSet, &it, &o)) {
      veskCommand *cmd = commandOf((const veskString *)o);
      // Learned records were allocated one by one and are freed here. The others are elements of
      // l->commands and go with that table below, which therefore has to outlive this walk.
      if (cmd->id == VESK_CMD_LEARNED) veskCommandFree(cmd, true);
    }
    ck_rhs_destroy(&l->commandSet);
  }
  veskSharedFree(l->commands);
  freeSettings(&l->settings);
  if (l->sslCtx) SSL_CTX_free(l->sslCtx);
  memset((void *)l, 0xFF, sizeof *l);
  veskSharedFree(l);
}

const char *veskLinkErrToString(const veskLink *l) {
  // Null means either no failure on record or, further down, a code outside the list, so callers
  // need to handle null even for a link that is in error.
  if (!l->error && !l->sslError) return nullptr;
  if (l->sslError || !l->error) return veskTlsContextErrorText(l->sslError);
  switch (l->error) {
    case VESK_ERR_IO: return "REDIS_ERR_IO";
    case VESK_ERR_OTHER: return "REDIS_ERR_OTHER";
    case VESK_ERR_EOF: return "REDIS_ERR_EOF";
    case VESK_ERR_PROTOCOL: return "REDIS_ERR_PROTOCOL";
    case VESK_ERR_OOM: return "REDIS_ERR_OOM";
    case VESK_ERR_TIMEOUT: return "REDIS_ERR_TIMEOUT";
    default: return nullptr;
  }
}

void veskLinkFormatError(const veskLink *l, char *buf, size_t size) {
  char name[600];
  veskLinkName(l, name, sizeof name);
  const char *text = l->errorText[0] ? l->errorText : "connection failed";
  char full[1024];
  if (l->sslError)
    snprintf(full, sizeof full, "Redis at %.400s: %.200s: %.200s", name, text, veskTlsContextErrorText(l->sslError));
  else
    snprintf(full, sizeof full, "Redis at %.400s: %.400s", name, text);
  // The precisions keep the longest text at 813 characters, so it is never cut in full. The
  // caller's size is what limits it: a buffer of 192 gets at most 191 characters and a terminator.
  size_t n = strlen(full);
  if (size == 0) return;
  if (n >= size) n = size - 1;
  memcpy(buf, full, n);
  buf[n] = 0;
}

/* ---- connecting -------------------------------------------------------------------------------- */

int veskLinkConnect(struct ev_loop *loop, veskLink *l) {
  const veskConnBody &s = l->settings;
  // The previous error and text stay readable, but the first failure of this attempt may now
  // replace them. A return of 0 means only that the attempt has started; its outcome arrives
  // through the callbacks.
  l->attemptFailed = 0;
  veskConnOptions o{};
  o.kind = s.kind == VESK_LINK_UNIX ? VESK_CONN_UNIX : VESK_CONN_TCP;
  o.host = s.host;
  o.port = s.port;
  o.connectTimeout = connectBound(l);
  o.commandTimeout = o.connectTimeout; /* the handshake gets the connect bound; veskCommandCb restores */
  if (s.tls.enabled) {
    veskTlsOptions &t = o.tlsOptions;
    t.caFile = s.tls.caFile;
    t.caPath = s.tls.caPath;
    t.certFile = s.tls.certFile;
    t.keyFile = s.tls.keyFile;
    t.verifyPeer = s.tls.verify & VESK_TLS_VERIFY_PEER;
    t.verifyPeerName = s.tls.verify & VESK_TLS_VERIFY_NAME;
    t.peerName = s.tls.peerName[0] ? s.tls.peerName : nullptr;
    /* Built anew on every attempt, so fixed certificate files are picked up. */
    if (l->sslCtx) SSL_CTX_free(l->sslCtx);
    int code = 0;
    l->sslCtx = veskTlsContextCreate(&t, &code);
    if (!l->sslCtx) {
      // Counted as a configuration error, so the cron does not repeat it; a later request tries
      // again with a newly built context.
      linkFail(l, code ? code : VESK_TLS_CTX_CREATE_FAILED, true, "Can't set up TLS", true);
      return -1;
    }
    o.tls = true;
    o.sslCtx = l->sslCtx;
  }
  veskConn *c = veskConnConnect(loop, &o, &veskSharedReplyAllocators);
  if (!c) {
    linkFail(l, VESK_ERR_OOM, false, "Out of memory", false);
    return -1;
  }
  // A connection object can come back already failed. Its error is copied before it is freed, and
  // as it carries no link yet, freeing it cannot reach this record.
  if (veskConnErrorCode(c)) {
    linkFail(l, veskConnErrorCode(c), false, veskConnError(c), false);
    veskConnFree(c);
    return -1;
  }
  veskConnSetData(c, l);
  veskConnSetConnectCallback(c, veskConnectCb);
  veskConnSetDisconnectCallback(c, veskDisconnectCb);
  veskConnSetPushCallback(c, veskLinkPushCb);
  veskConnSetReplyLimit(c, veskShReplyRoom);
  if (queueHandshake(l, c) != 0) {
    // Detached first, so the null replies to commands already queued do not lead back to this
    // link.
    veskConnSetData(c, nullptr);
    veskConnFree(c);
    linkFail(l, VESK_ERR_OOM, false, "Can't queue the handshake", false);
    return -1;
  }
  // Set only once the whole handshake is queued. Whoever sends through l->async therefore lines up
  // behind it, and no command can reach the server before authentication and SELECT.
  l->async = c;
  setState(l, VESK_LINK_DISCONNECTED);
  return 0;
}

namespace {

int64_t demandIntervalMs(const veskLink *l) { return l->configError ? VESK_LINK_RETRY_MS : VESK_LINK_DEMAND_MS; }

/* Ms until the link may be tried on demand; 0 when it may now. */
int64_t demandWaitMs(const veskLink *l, int64_t now) {
  if (!l->lastConnectAttempt) return 0;
  // With an interval of 500 ms and the last attempt at 10000, a request at 10200 waits 300 ms, and
  // one at 10600 may connect at once.
  int64_t wait = l->lastConnectAttempt + demandIntervalMs(l) - now;
  return wait > 0 ? wait : 0;
}

/* One timer for connection requests waiting on links without a connection (worker only). */
ev_timer gDemandTimer;
// Also tells whether gDemandTimer has been initialised: null means it has not, or that
// veskLinksShutdown stopped it.
struct ev_loop *gDemandLoop;

void demandCb(struct ev_loop *loop, ev_timer *, int);

void armDemand(struct ev_loop *loop, int64_t ms) {
  // ev_init must not touch a running timer, so it runs only for the first use or after a shutdown.
  if (!gDemandLoop) ev_init(&gDemandTimer, demandCb);
  gDemandLoop = loop;
  double after = (double)(ms > 0 ? ms : 1) / 1000.0;
  if (ev_is_active(&gDemandTimer)) {
    // One timer serves all links, so the earlier deadline wins. With 100 ms left and 300 asked
    // for, the timer stays, and demandCb arms it again for the link that still has to wait.
    if (ev_timer_remaining(loop, &gDemandTimer) <= after) return;
    ev_timer_stop(loop, &gDemandTimer);
  }
  ev_timer_set(&gDemandTimer, after, 0.);
  ev_timer_start(loop, &gDemandTimer);
}

void demandCb(struct ev_loop *loop, ev_timer *, int) {
  veskCacheRecord *cache = veskCache();
  if (shuttingDown()) return;
  int64_t now = (int64_t)veskMsec(), soonest = -1;
  uint32_t count = __atomic_load_n(&cache->linkCount, __ATOMIC_ACQUIRE);
  for (uint32_t i = 0; i < count; i++) {
    veskLink *l = (veskLink *)cache->links[i];
    // A link that has a connection by now answers its waiters from the handshake callbacks.
    if (l->async || !l->connectWaiter) continue;
    if (int64_t wait = demandWaitMs(l, now)) {
      if (soonest < 0 || wait < soonest) soonest = wait;
      continue;
    }
    // If the attempt fails at once, veskLinkReconnect answers the waiters itself; otherwise they
    // stay parked until the handshake ends.
    veskLinkReconnect(loop, l);
  }
  if (soonest >= 0) armDemand(loop, soonest);
}

}  // namespace

int veskLinkReconnect(struct ev_loop *loop, veskLink *l) {
  // 0 means a connection exists, possibly one still in its handshake. The two -1 returns below
  // leave parked waiters untouched; only a failed attempt completes them.
  if (l->async) return 0;
  if (shuttingDown()) return -1;
  int64_t now = (int64_t)veskMsec();
  if (demandWaitMs(l, now)) return -1;
  // Stamped before the attempt, so failures count toward the interval too and requests cannot
  // drive a dead server with attempts back to back.
  l->lastConnectAttempt = now;
  if (veskLinkConnect(loop, l) == 0) return 0;
  completeWaiters(l, false);
  return -1;
}

bool veskLinkEnsureReady(struct ev_loop *loop, veskLink *l) {
  if (!l->async && veskLinkReconnect(loop, l) != 0) return false;
  /* A connection whose handshake was refused is closing: nothing more may be queued on it. */
  return l->async && !l->attemptFailed;
}

void veskLinkServeRequest(struct ev_loop *loop, veskLink *l, veskConnSlot *slot) {
  if (!l->async && !shuttingDown()) {
    // Too soon after the last attempt, the request is parked and not refused. demandCb connects
    // when the interval is over, and the slot is answered with that attempt's result.
    if (int64_t wait = demandWaitMs(l, (int64_t)veskMsec())) {
      slot->waitNext = l->connectWaiter;
      l->connectWaiter = slot;
      armDemand(loop, wait);
      return;
    }
  }
  if (!veskLinkEnsureReady(loop, l)) {
    char message[192];
    if (l->error || l->sslError)
      veskLinkFormatError(l, message, sizeof message);
    else
      snprintf(message, sizeof message, "Can't connect now");
    countStat(VESK_STAT_ERRORS);
    veskConnSlotComplete(slot, -1, (int32_t)l->index, message);
    return;
  }
  // READY is set by the tracking reply, so a request arriving between it and the COMMAND reply is
  // answered at once, while those already parked wait for veskCommandCb.
  if (l->state == VESK_LINK_READY) {
    veskConnSlotComplete(slot, 0, (int32_t)l->index, "");
    return;
  }
  // An attempt is under way. The slot is completed by veskCommandCb on success and by the error,
  // connect or disconnect callbacks on failure.
  slot->waitNext = l->connectWaiter;
  l->connectWaiter = slot;
}

void veskLinksCron(struct ev_loop *loop) {
  veskCacheRecord *cache = veskCache();
  if (shuttingDown()) return;
  int64_t nowMs = (int64_t)veskMsec(), nowS = veskTime();
  uint32_t count = __atomic_load_n(&cache->linkCount, __ATOMIC_ACQUIRE);
  for (uint32_t i = 0; i < count; i++) {
    veskLink *l = (veskLink *)cache->links[i];
    if (!l->async) {
      /* A lost link comes back on its own; parameters the server refused wait for a request. */
      if ((!l->error && !l->sslError) || l->configError) continue;
      // The wait doubles with each attempt up to the maximum: starting from 1000 ms it would be
      // 1000, 2000, 4000 and so on. The stamp is shared with demand connects, so either kind
      // postpones the other.
      if (nowMs - l->lastConnectAttempt < l->retryDelayMs) continue;
      l->lastConnectAttempt = nowMs;
      l->retryDelayMs = l->retryDelayMs * 2 > VESK_LINK_RETRY_MAX_MS ? VESK_LINK_RETRY_MAX_MS : l->retryDelayMs * 2;
      // Requests may have been parked on this link while the demand timer was pending, so an
      // attempt that fails at once has to answer them.
      if (veskLinkConnect(loop, l) != 0) completeWaiters(l, false);
    } else if (l->state == VESK_LINK_READY && nowS - l->lastInfo > 59) {
      const char *info[] = {"INFO"};
      veskConnCommandArgv(l->async, veskInfoCb, l, 1, info, nullptr);
      // Stamped when the command is sent, so the following cron runs do not queue another INFO
      // while the reply is pending. veskLinkParseInfo stamps it again on arrival.
      l->lastInfo = nowS;
    }
  }
}

void veskLinksShutdown(void) {
  if (!veskSharedData) return;
  // Stopped before the links are taken apart, so no demand pass can open a connection on one of
  // them.
  if (gDemandLoop) ev_timer_stop(gDemandLoop, &gDemandTimer);
  gDemandLoop = nullptr;
  veskCacheRecord *cache = veskCache();
  uint32_t count = __atomic_load_n(&cache->linkCount, __ATOMIC_ACQUIRE);
  for (uint32_t i = 0; i < count; i++) {
    veskLink *l = (veskLink *)cache->links[i];
    if (l->async) {
      veskConn *c = l->async;
      // With async and the connection's data both cleared, the callbacks that freeing sets off
      // find nothing in current() and leave the link alone.
      l->async = nullptr;
      setState(l, VESK_LINK_DISCONNECTED);
      veskConnSetData(c, nullptr);
      veskConnFree(c);
    }
    /* OpenSSL's contexts live outside the shared heap and would outlast it. */
    if (l->sslCtx) SSL_CTX_free(l->sslCtx);
    // Cleared so that a later veskLinkFree does not free the context a second time.
    l->sslCtx = nullptr;
    completeWaiters(l, false);
  }
}

/* ---- server information ------------------------------------------------------------------------ */

int veskGetInfoField(const char **value, size_t *valueLength, const char *text, size_t textLength, const char *name,
                     size_t nameLength) {
  // The name includes its colon. The value returned points into text and is not terminated:
  // "maxmemory:100" followed by CR LF gives "100" with length 3.
  if (!text || textLength < nameLength) return -1;
  size_t at = 0;
  if (nameLength) {
    const char *p = text;
    for (;;) {
      p = (const char *)memmem(p, textLength - (size_t)(p - text), name, nameLength);
      if (!p) return -1;
      // Only a match at the start of a line counts. Otherwise "memory:" would be found inside
      // "used_memory:" and return that field's value; the search goes on one byte further.
      if (p == text || p[-1] == '\n') break;
      p++;
    }
    at = (size_t)(p - text);
  }
  size_t start = at + nameLength;
  // A value has to end in CR LF, so a last line that was cut off gives -1 and not a shortened
  // number.
  if (textLength - start < 2) return -1;
  for (size_t i = start; i + 1 < textLength; i++) {
    if (text[i] == '\r' && text[i + 1] == '\n') {
      *value = text + start;
      *valueLength = i - start;
      return 0;
    }
  }
  return -1;
}

void veskLinkParseInfo(veskLink *l, const char *text, size_t length) {
  // Everything up to endInfo is written straight into the block other processes read. Each field
  // is set again on every reply, so one the server no longer sends returns to its default and does
  // not keep an old value.
  beginInfo(&l->infoSeq);
  veskServerInfo &i = l->info;
  infoText(i.serverVersion, text, length, "redis_version:", "0.0.0");
  infoText(i.maxmemoryPolicy, text, length, "maxmemory_policy:", "unknown");
  i.usedMemory = infoNumber(text, length, "used_memory:");
  i.usedMemoryPeak = infoNumber(text, length, "used_memory_peak:");
  i.trackingTotalKeys = infoNumber(text, length, "tracking_total_keys:");
  i.serverMaxmemory = infoNumber(text, length, "maxmemory:");
  i.totalSystemMemory = infoNumber(text, length, "total_system_memory:");
  endInfo(&l->infoSeq);
  l->lastInfo = veskTime();
}

void veskInfoCb(veskConn *c, veskReply *r, void *priv) {
  veskLink *l = current(c, priv);
  if (!l || shuttingDown()) return;
  if (!r) {
    noteLost(l, c);
    return;
  }
  // INFO arrives as a verbatim string under RESP3. Any other reply, an error included, is ignored:
  // the link stays usable and the block keeps its last values.
  if ((r->type != VESK_REPLY_VERB && r->type != VESK_REPLY_STRING) || !r->str) return;
  veskLinkParseInfo(l, r->str, r->len);
}

int veskCacheCopyDbInfo(veskCacheRecord *cache, uint64_t index, veskLinkInfoSnapshot *out) {
  veskLink *l = veskCacheGetLinkByDb(cache, index);
  if (!l) return -1;
  copyInfo(l, &out->info);
  // A key longer than the buffer is cut, and keyLength gives the length of the copy, not of the
  // original.
  size_t n = l->key.length < sizeof out->key ? l->key.length : sizeof out->key - 1;
  memcpy(out->key, l->key.bytes, n);
  out->key[n] = 0;
  out->keyLength = (uint32_t)n;
  /* A count read across processes: the set may be changing, any recent value will do. */
  ck_rhs_t *set = &cache->keySets[index];
  out->cachedKeys = set->map ? ck_rhs_count(set) : 0;
  return 0;
}
