/* The request record that carries one formatted command from a PHP process to the cache worker,
 * and its growth record. Records travel by value through the request rings; the blocks they point
 * at (argument arrays, byte buffer, growth record) live in the shared heap and are never copied.
 * Also the engine-free half of formatting (appends, growth through the worker, shrinking) and the
 * PHP side's take, submit and give-back on the shared rings (those defined in submit.cc). */
#ifndef VESK_REQUEST_H
#define VESK_REQUEST_H

#include <stddef.h>
#include <stdint.h>

#include "command_table.h"
#include "lf_stack.h"

struct veskReply;
struct veskCacheRecord;
struct veskKeyRequest;
struct veskReallocRequest;

/* Reply callback the worker hands to the connection with the command: (connection, reply or null
 * when the connection failed with the command outstanding, the worker's heap copy of the record). */
typedef void (*veskReplyCbFn)(void *conn, veskReply *reply, void *privdata);
/* Posts a growth record to the worker and wakes it. */
typedef int (*veskReallocFn)(veskReallocRequest *growth);

struct veskKeyRequest {
  int32_t cmd;   /* command table index; -1 for a raw command sent by name */
  uint32_t link; /* link index */
  char **argv;   /* argv[i] points at argument i inside buf */
  size_t *argvlen;
  uint32_t argc;   /* arguments in use, the command name included */
  uint32_t argcap; /* slots in argv and in argvlen */
  veskReplyCbFn replyCb;
  veskCacheCbFn cacheCb; /* null when the reply is not cached */
  veskReallocRequest *realloc;
  veskReallocFn reallocFn;
  int64_t futureId;
  char *buf;
  size_t used;
  size_t cap;
  /* Worker only, from the send of a cache-filling read until its record is freed: the TTLs asked
   * alongside it (cache_updates.h), or null. */
  struct veskFillTtl *fillTtl;
  /* Worker only, set when it sends the record: a PING queued behind the command frees the record
   * when its reply comes, not the command's own reply (execute.cc, scripts). */
  uint32_t awaitsMarker;
};

/* One block to resize: the block at ptr becomes count x size bytes; the worker writes the new
 * pointer back on success. */
struct veskReallocItem {
  void *ptr;
  size_t count;
  size_t size;
};

/* Written by the requester while it owns the record (before posting, after the counter moved);
 * read and written by the worker between the pop and the counter bump, whose release ordering
 * publishes items, nitems, result and the request's new blocks together. The worker writes what
 * it resized into the request itself, so a requester that dies while its growth is posted
 * leaves a record that describes its own blocks. */
struct veskReallocRequest {
  veskStackEntry next; /* realloc stack link, written when posted */
  veskReallocItem items[4]; /* argv and argvlen when the arrays change, then buf when it does */
  uint32_t counter; /* event counter, bumped by the worker once it has served the record */
  size_t nitems;    /* 1, 2 or 3; after a failure, how many leading items were resized */
  int32_t result;   /* 0 when every item was resized, -1 when one failed, 1 while posted */
  veskKeyRequest *request; /* the record the items belong to */
  uint64_t argcap;         /* the slot count asked for, 0 when the arrays stay */
  size_t cap;              /* the byte capacity asked for, 0 when the buffer stays */
};

/* ---- building records ------------------------------------------------------------------------ *
 * Every function returns 0 or -1. A failed append leaves the record exactly as it was (all
 * arguments so far in place). Bytes handed to an append must not point into the record's own
 * buffer: growth may move it. */

/* The longest a PHP process waits for the worker to serve a growth record. */
#define VESK_GROWTH_WAIT_MS 10000

/* Above this a buffer grows by this many bytes instead of doubling. */
#define VESK_REQUEST_GROWTH_STEP 1024000u

/* Start-up (the heap's owner): clears the record, then allocates argv and argvlen (argcap slots
 * each), the buffer and the zeroed growth record. Frees all of them on any failure. argcap 0 is
 * refused: a record always has room for its command name. */
int veskKeyRequestAlloc(veskKeyRequest *request, uint16_t argcap, size_t cap, veskReallocFn reallocFn);
/* Frees the four blocks and clears every field. */
void veskKeyRequestFree(veskKeyRequest *request);

/* Starts a command of the table: its name (veskCmdToString) becomes argument 0. cmd is written
 * last, so a failed start leaves cmd -1. */
int veskKeyRequestInit(veskKeyRequest *request, uint32_t link, uint32_t id, veskReplyCbFn replyCb,
                       veskCacheCbFn cacheCb);
/* The same for a command sent by name, copied byte for byte; cmd stays -1. */
int veskKeyRequestInitStr(veskKeyRequest *request, uint32_t link, const char *name, size_t length,
                          veskReplyCbFn replyCb, veskCacheCbFn cacheCb);

int veskKeyRequestAppend(veskKeyRequest *request, const char *bytes, size_t length);
/* prefix bytes then key bytes as one argument; a null or empty prefix appends the key alone. */
int veskKeyRequestAppendKey(veskKeyRequest *request, const char *prefix, size_t prefixLength, const char *bytes,
                            size_t length);
/* Decimal text. */
int veskKeyRequestAppendZendLong(veskKeyRequest *request, int64_t n);
/* "%.16g" in the C locale (0.1 -> "0.1", 1e300 -> "1e+300", -0.0 -> "-0"); the non-finite values
 * are spelled as the engine spells them: "INF", "-INF", "NAN". */
int veskKeyRequestAppendDouble(veskKeyRequest *request, double d);

/* PHP side: the buffer size the heap last refused this process (0 when none), cleared by the
 * call. A call that fails building its request reports it. */
size_t veskRequestTakeRefused(void);

/* Resizes the arrays to argcap slots and the buffer to cap bytes (0: leave that part alone) in
 * one round trip to the worker; the worker, start-up and a process without shared state resize
 * directly. -1 when argcap does not fit 32 bits, is below argc, cap is below used, the worker is
 * not running, does not answer within VESK_GROWTH_WAIT_MS (the growth then stays posted and the
 * record may only be given back), or the heap could not serve an item. After a failure the
 * record stays usable: items the worker had already moved are adopted (a buffer that moved has
 * its arguments rebased), capacities only ever describe blocks at least that large. */
int veskKeyRequestTryRealloc(veskKeyRequest *request, uint64_t argcap, size_t cap);
/* Shrinks a returned record to at most these capacities; it holds no live arguments afterwards
 * (argc and used are 0) and its old bytes read 0xFF. Nothing happens when it is already within
 * them. */
int veskKeyRequestReset(veskKeyRequest *request, uint32_t argcap, size_t cap);
/* Reset to the initial capacities of the settings: the shrink step of veskFreeReqEnqueue. */
void veskKeyRequestShrink(veskKeyRequest *request);
/* The initial capacities, as clamped at start-up (at least 4 slots, at most 65535; at least 256
 * bytes). */
uint16_t veskRequestInitialArgs(void);
size_t veskRequestInitialSize(void);

/* PHP side: pushes the growth record on the shared realloc stack and wakes the worker. 0, or -1
 * without shared state. */
int veskReallocExec(veskReallocRequest *growth);
/* Worker: resizes the items in order, writes result (and, after a failure, the number of leading
 * items resized into nitems) and adopts what moved into the request; does not bump the counter.
 * Returns result. */
int veskReallocServe(veskReallocRequest *growth);

/* The reply callback every queued command carries (the request-execution unit defines it). */
void veskRedisCb(void *conn, veskReply *reply, void *privdata);

/* ---- the PHP side of the shared rings -------------------------------------------------------- */

struct veskSnapshot;
struct veskWaitEnv;

/* Waits of PHP processes: futex sleeps that end with VESK_WAIT_DEAD as soon as the worker's
 * process is gone (veskWorkerAlive). */
extern const veskWaitEnv veskWorkerWaitEnv;

/* The request table of the shared state. Take: a record claimed for this process, waiting up to
 * wait (null: not at all) for one to be freed; null when none came (the caller counts its own
 * "empty" event). Give back: shrinks the record to the initial capacities and frees it. */
veskKeyRequest *veskRequestTake(const struct timespec *wait);
void veskRequestGiveBack(veskKeyRequest *request);
/* Arms pending, pushes the record and wakes the worker. false (record still held by the caller)
 * when the worker is not running. */
bool veskRequestSubmit(veskKeyRequest *request, veskSnapshot *pending);
/* The same for count records pushed as one contiguous run (veskRequestPushBatch). */
bool veskRequestSubmitBatch(veskKeyRequest *const *requests, veskSnapshot *const *pending, uint32_t count);

#endif
