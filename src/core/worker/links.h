/* Links: one server connection per distinct set of connection parameters, shared by every PHP
 * process. The cache worker creates, connects, handshakes and reconnects them; PHP processes find
 * them by link key or index in the registry inside the cache record and read their state and
 * errors without locks. Also here: the link key (credentials only as a keyed digest), the
 * password cipher that keeps plaintext out of shared memory, and the server-information block. */
#ifndef VESK_LINKS_H
#define VESK_LINKS_H

#include <stddef.h>
#include <stdint.h>

#include "cache.h"
#include "command_table.h"
#include "lf_stack.h"
#include "resp3.h"
#include "shared_strings.h"

struct ev_loop;
struct veskConn;
struct ssl_ctx_st;
struct veskConnSlot;

#define VESK_LINK_KEY_SIZE 512    /* a key must fit with its NUL; longer ones are refused */
#define VESK_LINK_HOST_MAX 511
#define VESK_LINK_USER_MAX 63
#define VESK_LINK_PASS_MAX 127
#define VESK_PASS_BLOCKS 16       /* XTEA blocks of 8 bytes: 127 bytes and the padding block */

#define VESK_LINK_TCP 0
#define VESK_LINK_UNIX 1

#define VESK_PASS_NONE 0
#define VESK_PASS_PLAIN 1
#define VESK_PASS_ENCIPHERED 2

#define VESK_TLS_VERIFY_PEER 2 /* verify the chain (CA file/path, else the system store) */
#define VESK_TLS_VERIFY_NAME 4 /* with VERIFY_PEER: the certificate must name peerName, else the host */
#define VESK_TLS_VERIFY_DEFAULT (VESK_TLS_VERIFY_PEER | VESK_TLS_VERIFY_NAME)

/* Link states. */
#define VESK_LINK_DISCONNECTED 0
#define VESK_LINK_CONNECTED 1 /* socket (and TLS) up, handshake under way */
#define VESK_LINK_READY 2     /* tracking acknowledged */

/* First reconnection delay after a lost connection, and its cap; on-demand attempts only wait the
 * first. */
#define VESK_LINK_RETRY_MS 250
#define VESK_LINK_RETRY_MAX_MS 4000
/* On-demand attempts (a request's, a constructor's) of a lost link: at most one this often, so
 * the first caller after an outage connects as soon as the server answers, while a crowd of
 * callers costs one connect per interval. Parameters the server refused wait VESK_LINK_RETRY_MS. */
#define VESK_LINK_DEMAND_MS 5
/* Connect (and handshake) bound when the request gives none. */
#define VESK_LINK_DEFAULT_CONNECT_MS 10000

/* Why veskCacheGetOrCreateLink gave null. */
#define VESK_LINK_FAIL_OOM 1
#define VESK_LINK_FAIL_FULL 2 /* 64 links exist */
#define VESK_LINK_FAIL_KEY 3  /* the parameters make no valid key (too long, bad credentials) */

struct veskTlsSettings {
  uint8_t enabled; /* also selects the "tls" scheme of the key */
  uint8_t verify;  /* VESK_TLS_VERIFY_* bits */
  char certFile[256];
  char keyFile[256];
  char caFile[256];
  char caPath[256];
  char peerName[128];
};

struct veskTimeout {
  int64_t sec;
  int32_t usec;
};

/* Connection parameters: a request body, a link's settings and the PHP client's options share
 * this record. Strings are (pointer, length); a user is absent when null or empty. */
struct veskConnBody {
  int32_t kind;     /* VESK_LINK_TCP or VESK_LINK_UNIX */
  int32_t database; /* 0: no SELECT */
  const char *host; /* host name (TCP) or socket path (Unix) */
  uint32_t hostLength;
  int32_t port; /* TCP only */
  veskTlsSettings tls;
  veskTimeout connectTimeout; /* zero: the default bound */
  veskTimeout commandTimeout; /* zero: none */
  const char *user;
  uint32_t userLength;
  int32_t passwordKind; /* VESK_PASS_* */
  const char *password; /* kind 1 */
  uint32_t passwordLength;
  const uint8_t *passBlocks; /* kind 2: enciphered under the shared passKey */
  uint64_t passBlockCount;
  uint64_t passLength; /* plaintext length */
};

/* The server-information block, filled from INFO replies under the link's infoSeq. */
struct veskServerInfo {
  char serverVersion[24];       /* "0.0.0" when absent or too long */
  int64_t usedMemory;           /* -1 when absent */
  int64_t usedMemoryPeak;
  int64_t totalSystemMemory;
  int64_t trackingTotalKeys;
  int64_t serverMaxmemory;
  char maxmemoryPolicy[24];     /* "unknown" when absent or too long */
};

/* A snapshot for statistics: plain bytes, no engine strings. */
struct veskLinkInfoSnapshot {
  char key[VESK_LINK_KEY_SIZE];
  uint32_t keyLength;
  uint64_t cachedKeys;
  veskServerInfo info;
};

/* A connection request slot (conn_requests.h has the table and its protocol); a link keeps the
 * ones waiting for its handshake. */
struct veskConnSlot {
  veskStackEntry next; /* connPending link */
  veskConnBody body;
  char host[VESK_LINK_HOST_MAX + 1];
  uint8_t password[VESK_PASS_BLOCKS * 8];
  char user[VESK_LINK_USER_MAX + 1];
  uint32_t done; /* completion counter: one increment per request, never reset */
  /* Past the request proper. */
  veskConnSlot *waitNext; /* the link's waiter list (worker only) */
  uint64_t owner;         /* 0 while free; the submitter's owner token until the slot is freed */
  uint32_t holders;       /* VESK_SLOT_HOLDER_* bits; each party clears its own with one atomic and */
  int32_t state;          /* VESK_SLOT_* */
  int32_t result;         /* 0 connected, -1 failed (message says why) */
  int32_t linkIndex;      /* the link's index, or -1 */
  char message[192];
};

/* Worker: writes the verdict, wakes the submitter and lets go of the slot. */
void veskConnSlotComplete(veskConnSlot *slot, int result, int32_t linkIndex, const char *message);

/* A link. Written only by the worker; PHP processes read state, error, sslError, errorText, key,
 * index and settings with plain loads, and copy `info` under the sequence infoSeq (odd while the
 * worker writes it; a reader retries until it copied between two equal even values, so a reader
 * that dies mid-copy holds nothing). A link never moves or goes
 * away while the server runs.
 *
 * Errors: `error` (VESK_ERR_* of the connection, 2 for a refused handshake) and `sslError`
 * (VESK_TLS_CTX_*) describe the latest failure. They stay set while the link reconnects and are
 * cleared, with errorText, when a new connection completes its handshake. `needsAuth` marks a
 * link without credentials whose server wants them (its handshake got NOAUTH): clients may still
 * connect to it, as to a server that has not seen AUTH yet, and its commands fail with NOAUTH. */
struct veskLink {
  uint32_t index;
  int32_t state;
  veskConnBody settings; /* host, user and password blocks are shared copies; never a plaintext */
  veskCommand *commands; /* this link's copy of the 98 */
  uint32_t commandCount;
  ck_rhs_t commandSet;   /* every record by name, case-insensitive, learned ones included */
  veskConnSlot *connectWaiter; /* connection requests waiting for the handshake to end */
  veskString key;
  veskConn *async;       /* null while disconnected */
  struct ssl_ctx_st *sslCtx;
  int64_t lastConnectAttempt; /* veskMsec */
  int64_t lastInfo;           /* seconds */
  uint32_t infoSeq;
  veskServerInfo info;
  char errorText[128];
  int32_t error;
  int32_t sslError;
  uint8_t needsAuth;
  /* Worker-only bookkeeping. */
  uint8_t attemptFailed; /* the current connection has recorded its failure */
  uint8_t configError;   /* the last failure was the parameters' fault (TLS files, credentials, db) */
  int32_t retryDelayMs;  /* background reconnection delay, doubled per failure */
  veskTimeout appliedTimeout; /* the command timeout the live connection runs with, once ready */
  /* Wall milliseconds (worker stores, anyone loads): since when the link is connected (ready) or
   * not, stamped when it crosses that line (or at creation), and of its last handshake, 0 never. */
  int64_t since;
  int64_t lastReady;
};

/* Hooks for other parts of the worker; null: ignored. `push` gets every push message of a link
 * (invalidations); `lost` runs when a link's connection goes away, since pushes sent meanwhile
 * will never arrive (the cache drops what it holds for the link). */
extern void (*veskLinkPushHook)(veskLink *link, veskReply *push);
extern void (*veskLinkLostHook)(veskLink *link);

/* ---- keys, credentials ----------------------------------------------------------------------- */

/* The per-run salt of the credential digest; the binding sets its own before start-up, else
 * start-up draws one. Must be set before any process forks. */
void veskLinksSetSalt(const uint8_t salt[16]);
void veskLinksInit(void);

/* The link key of body into buf: "tcp://default@host:port", "tls://...", "unix://anon@path", with
 * "::db" for a database other than 0, and the credential digest (64 lower-case hex digits of an
 * HMAC-SHA256 keyed with the shared passKey over the user, the password plaintext and the salt,
 * each length-prefixed) in place of "default"/"anon" when a user or password is given. A TLS key
 * ends in "#" and 16 hex digits of a SHA-256 over its TLS settings. Returns the length it has (or
 * would have, when size is too small); -1 when the credentials are too long or a password cannot
 * be deciphered. */
int veskCacheGetLinkKey(char *buf, size_t size, const veskConnBody *body);
/* The same with an explicit secret and salt (tests). */
int veskLinkKeyFormat(char *buf, size_t size, const veskConnBody *body, const uint8_t secret[16],
                      const uint8_t salt[16]);

/* XTEA, 64 iterations, little-endian words. Encode zeroes capacity blocks, copies the plaintext
 * in and enciphers blocks 0 .. length / 8 in place: returns length / 8 + 1 blocks (-1 when that
 * exceeds capacity). Callers that must keep plaintext out of shared memory encode into their own
 * buffer and copy the blocks. */
int veskXteaEncodePass(uint8_t *out, size_t capacity, const char *plaintext, size_t length, const uint8_t key[16]);
/* Deciphers count blocks (at most 16) and writes length bytes and a NUL to out: 0, or -1 when the
 * sizes do not fit. The work area is wiped. */
int veskXteaDecodePass(char *out, size_t size, const uint8_t *blocks, uint64_t count, uint64_t length,
                       const uint8_t key[16]);
/* One block, any iteration count (the cipher's building block; tests check it against the
 * published vectors). */
void veskXteaEncipher(uint32_t v[2], const uint32_t key[4], unsigned iterations);
void veskXteaDecipher(uint32_t v[2], const uint32_t key[4], unsigned iterations);

/* ---- the registry (any process unless marked) ------------------------------------------------ */

/* Worker: the link with body's key, created (not connected) when there is none. Null with *why
 * (VESK_LINK_FAIL_*; why may be null) when it cannot be made; a 65th link is refused this way
 * without touching the registry. */
veskLink *veskCacheGetOrCreateLink(veskCacheRecord *cache, const veskConnBody *body, int *why);
veskLink *veskCacheGetLink(veskCacheRecord *cache, const char *key, size_t length);
veskLink *veskCacheGetLinkByDb(veskCacheRecord *cache, uint64_t index);
/* The link's command record by name, case ignored; null for an unknown name or link. A caller in
 * a PHP process holds an epoch section while it uses the record's learned fields: the set may
 * grow when a server reports many commands. */
veskCommand *veskCacheGetCommand(veskCacheRecord *cache, uint64_t link, const char *name, size_t length);
/* Worker: adds a learned record. 0, or -1 when the set refuses it (name present, no memory). */
int veskLinkCommandsPut(veskLink *link, veskCommand *record);
/* Worker: frees a link that is not (or no longer) reachable by readers. */
void veskLinkFree(veskLink *link);
/* Text for the link's error codes ("REDIS_ERR_IO" ..., or the TLS context's text); null when
 * there is no error. */
const char *veskLinkErrToString(const veskLink *link);
/* "Redis at <link name>: <what failed, in the server's or the system's words>" of a failed link
 * into buf; the error's code is the exception's code, never part of the text. */
void veskLinkFormatError(const veskLink *link, char *buf, size_t size);
/* "host:port database N" (or "unix:/path ...", "tls://..."), as errors and the log name a link. */
void veskLinkName(const veskLink *link, char *out, size_t size);
/* The same for a set of parameters that is no link (yet). */
void veskConnBodyName(const veskConnBody *body, char *out, size_t size);

/* ---- connection and handshake (worker) ------------------------------------------------------- */

/* Opens a new connection and queues the whole handshake on it at once (HELLO, SELECT, CLIENT
 * TRACKING ON, COMMAND, INFO), so the handshake always precedes anything queued later. 0, or -1
 * with the codes in the link. */
int veskLinkConnect(struct ev_loop *loop, veskLink *link);
/* Starts a connection when the link has none and its last attempt is old enough (5 ms; 250 ms
 * after a parameter error). 0 when the link now has a connection (new or existing), -1 when it
 * has none (connection requests waiting for an attempt then get this one's failure). */
int veskLinkReconnect(struct ev_loop *loop, veskLink *link);
/* Call before queuing a request on link->async. True when a request may be queued now: the link
 * has a connection whose handshake is queued ahead of it (it may still be connecting or
 * handshaking; the request then waits in the pipeline, and a connection that fails answers it with
 * null). A link without a connection gets a new one here (throttled). False: the request fails
 * with the link's error (veskLinkFormatError). */
bool veskLinkEnsureReady(struct ev_loop *loop, veskLink *link);
/* Worker: a connection request wants this link. Completes the slot at once when the link is ready
 * or a fresh attempt fails at once, else queues it until the handshake ends. A link without a
 * connection is tried on the spot, or, when it was tried a moment ago, the request waits for the
 * next attempt (a timer makes it) rather than taking that earlier failure for its answer. */
void veskLinkServeRequest(struct ev_loop *loop, veskLink *link, veskConnSlot *slot);
/* Cron: reconnects lost links (backing off from 250 ms to 4 s; parameter errors are retried only
 * on demand) and refreshes INFO of ready links once a minute. */
void veskLinksCron(struct ev_loop *loop);
/* Worker shutdown: closes every link's connection and drops its TLS context; waiters are completed
 * with an error. */
void veskLinksShutdown(void);

/* ---- server information ---------------------------------------------------------------------- */

/* The value of "name" (for example "used_memory:") in INFO text: the bytes after it up to the
 * next CR LF. Names match only at the start of a line. 0, or -1 when absent or unterminated. */
int veskGetInfoField(const char **value, size_t *valueLength, const char *text, size_t textLength, const char *name,
                     size_t nameLength);
/* Parses INFO text into the link's block under its lock and stamps lastInfo. */
void veskLinkParseInfo(veskLink *link, const char *text, size_t length);
/* Reply callback of every INFO the worker sends. */
void veskInfoCb(veskConn *c, veskReply *reply, void *privdata);
/* Any process: a consistent copy of a link's block with its key and cached-key count. 0, or -1
 * when the index is not below the link count. */
int veskCacheCopyDbInfo(veskCacheRecord *cache, uint64_t index, veskLinkInfoSnapshot *out);

#endif
