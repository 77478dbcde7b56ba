/* The futures table: replies and errors that the cache worker files under 64-bit future ids for
 * the PHP process that sent the command. The worker is the only writer of the hash set (ck_hs,
 * single writer, many readers); PHP processes look markers up concurrently, claim the one they
 * find, and retire it onto a lock-free stack that the worker's cron empties.
 *
 * Reclamation. Nothing the worker removes from the set (retired or abandoned markers, hash maps
 * replaced on growth) is freed at once: it waits out a grace period. Every lookup runs inside a
 * read section on a read word of the table, taken for that section alone (a compare-and-swap of
 * its owner) and given back at its end, so a word is held only for the few hundred nanoseconds of
 * a probe and a claim; the worker flips the table's phase and frees a batch once no word is still
 * inside under the old phase. A word whose holder died is taken back at once: by the worker when
 * it holds a phase back, by any process that finds no free word. A holder that stays inside
 * longer than the bound (stuckMs, vesk.reader_grace_ms) is revoked: its word is ended under it
 * and the batch is freed but for two things a resumed holder may still touch, kept until it has
 * seen the revocation: the set's replaced maps (it may be inside a probe) and the one marker it
 * published as its hazard before claiming it. A revoked holder finds out at its claim or at the
 * end of its section and repeats the lookup.
 *
 * Abandoned markers (the waiter timed out, its process died, or a Vesk\Future was never
 * resolved) follow an age rule: veskFuturesReclaim removes every unclaimed marker filed more than
 * the caller's maximum age ago. A lookup claims its marker with a compare-and-swap, so a marker
 * is either claimed by its waiter (and retired by it) or reclaimed by the worker, never both. */
#ifndef VESK_FUTURES_H
#define VESK_FUTURES_H

/* ck's headers carry no C++ linkage guards. */
extern "C" {
#include <ck_hs.h>
}
#include <stddef.h>
#include <stdint.h>

#include "lf_stack.h"
#include "shared_strings.h"

/* A marker that keeps a deep copy of the whole reply (an aggregate that is not flat). */
#define VESK_MARKER_CLONE 256

/* Reply-marker flags. */
#define VESK_MARKER_CACHE_FAILED 1u
/* Error-marker flags. */
#define VESK_FUT_ERR_OOM 1u
#define VESK_FUT_ERR_TYPE 2u
#define VESK_FUT_ERR_TIMEOUT 4u
#define VESK_FUT_ERR_LOST 8u
/* The reply, or the request, did not fit the shared heap; payload.integer holds its size. */
#define VESK_FUT_ERR_REPLY_SIZE 16u
#define VESK_FUT_ERR_REQUEST_SIZE 32u

/* Marker states (the claim protocol). */
#define VESK_MARKER_FILED 0u
#define VESK_MARKER_CLAIMED 1u
#define VESK_MARKER_RETIRED 2u
#define VESK_MARKER_RECLAIMED 3u

/* A live holder inside one read section this long is revoked (the table's stuckMs starts at this
 * value; start-up sets vesk.reader_grace_ms). */
#define VESK_FUT_STUCK_MS 200u
/* Read words at the least, whatever the request queue's size. */
#define VESK_FUT_MIN_WORDS 1024u

/* Link of the worker's deferred-free batches; for hash maps it sits in the 16 bytes before the
 * map. */
struct veskFutDeferred {
  veskFutDeferred *next;
  uint32_t kind;
  uint32_t size; /* bytes after the link, for a map */
};

union veskFuturePayload {
  veskString str;           /* 1 string, 6 error, 13 big number, 14 verbatim */
  veskArrayPayload array;   /* 2 array, 9 map, 10 set, when flat */
  int64_t integer;          /* 3 integer, 8 boolean */
  double dval;              /* 7 double */
  veskReply *reply;         /* VESK_MARKER_CLONE */
};

struct veskFutureMarker {
  uint32_t error;       /* 1 for an error marker, also when the reply could not be copied */
  veskStackEntry next;  /* retired-marker stack link */
  int64_t futureId;     /* the hash set stores a pointer to this field */
  int32_t type;         /* reply type, or VESK_MARKER_CLONE */
  uint32_t flags;       /* reply: VESK_MARKER_CACHE_FAILED; error: VESK_FUT_ERR_* */
  int32_t kind;         /* error: the connection's error code (VESK_ERR_*), 0 none */
  veskFuturePayload payload;
  /* Bookkeeping past the public fields. */
  uint32_t state;       /* VESK_MARKER_*: claimed by compare-and-swap */
  uint64_t filedMs;     /* monotonic milliseconds at filing, for the age rule */
  uint64_t sender;      /* owner token of the process that sent the command (worker, at filing) */
  uint64_t claimer;     /* owner token of the claimer, stored right after its compare-and-swap */
  veskFutureMarker *older, *newer; /* worker-only list of filed markers, oldest first */
  veskFutDeferred deferred;
};

/* A read word. owner: the token of the process inside a section on it, 0 when free (a
 * compare-and-swap takes it; VESK_FUT_WORD_REAPING while the worker gives back a dead holder's).
 * state: the revocation count in the high 32 bits and, in the low ones, phase + 1 while inside,
 * 0 outside; the holder enters and leaves with a compare-and-swap, and the worker revokes with one
 * (count + 1, inside 0), so a holder's leave fails exactly when it was revoked. hazard: the
 * marker the holder is about to claim; unacked: set by the worker at a revocation, cleared by the
 * holder once it has seen it (or by the worker for a dead holder). */
#define VESK_FUT_WORD_REAPING (~(uint64_t)0)
struct veskFutReader {
  uint64_t owner;
  uint64_t state;
  void *hazard;
  uint32_t unacked;
  char pad[36];
};

struct veskFutures {
  veskStack retired; /* head = the `next` field of the newest retired marker */
  ck_hs_t set;       /* pointers to markers' futureId fields */
  char pad0[64];
  int64_t nextId; /* next id to hand out; starts at 1 */
  char pad1[56];
  uint32_t phase;      /* read-section phase; written by the worker */
  char pad2[60];
  /* Worker only from here on. */
  veskFutDeferred *pending; /* removed since the last flip */
  veskFutDeferred *limbo;   /* removed before the last flip; freed once the old parity drains */
  veskFutDeferred *held;    /* past their grace, kept for a revoked holder that has not resumed */
  bool revokedOut;          /* some revoked holder had not resumed at the last free */
  uint64_t rebuiltMs;       /* when the set was last rebuilt */
  uint64_t limboSinceMs;
  veskFutureMarker *oldest, *newest;
  uint64_t filed;      /* markers in the set */
  uint64_t removals;   /* since the hash map was last rebuilt */
  uint64_t capacity;   /* initial capacity; a rebuild follows this many removals */
  uint64_t reclaimed;  /* abandoned markers removed by the age rule */
  uint64_t reclaimedDead; /* markers removed because their sender or claimer died */
  uint64_t stuckReaders; /* read sections revoked (their holder lived on past stuckMs) */
  uint64_t stuckMs;      /* VESK_FUT_STUCK_MS unless changed */
  uint64_t revokedRetries; /* any process: lookups repeated after their section was revoked */
  uint64_t wordWaits;      /* any process: sections that found no free word at once */
  /* The read words (at least VESK_FUT_MIN_WORDS). */
  veskFutReader *readerWords;
  uint32_t readerWordCount;
  uint64_t readerCheckMs;    /* worker: when dead owners of idle words were last looked for */
  uint64_t readersReclaimed; /* words taken back from dead processes */
  bool (*ownerAlive)(uint64_t token); /* worker: the liveness check (null: every owner lives) */
};

/* FNV-1a over the 8 id bytes in memory order, seeded. */
unsigned long veskFutFnv1a(const void *key, unsigned long seed);
bool veskFutCmp(const void *a, const void *b);

/* Start-up: set with capacity entries (object mode, delete-heavy, seed rand()). 0 or -1. */
int veskFuturesInit(veskFutures *table, uint32_t capacity);
/* Any process: atomically fetch-and-add the next id. */
int64_t veskFuturesNextID(veskFutures *table);

/* Worker only. File a copy of the reply (a marker with error 1 when the payload could not be
 * copied) or an error marker; null when the marker cannot be allocated or filed. The request's
 * counter must be bumped only after this returns. */
veskFutureMarker *veskFuturesEmplaceReply(veskFutures *table, int64_t id, const veskReply *reply);
veskFutureMarker *veskFuturesEmplaceError(veskFutures *table, int64_t id, uint32_t flags, int32_t kind);

/* Any process. The marker filed under id, claimed for the caller, or null (none filed, already
 * claimed, or reclaimed). The caller owns it until it retires it with veskFuturesDelMarker and
 * must not touch it afterwards; retiring a marker that is not claimed does nothing. */
veskFutureMarker *veskFuturesGetMarker(veskFutures *table, int64_t id);
void veskFuturesDelMarker(veskFutures *table, veskFutureMarker *marker);

/* Read sections, exposed for callers that probe several ids at once. Every pointer taken from
 * the set is valid only inside; end with the value begin returned. Sections nest on one word.
 * End returns false when the section was revoked (see above): nothing read inside may be used. */
uint32_t veskFuturesReadBegin(veskFutures *table);
bool veskFuturesReadEnd(veskFutures *table, uint32_t slot);

/* Worker only (cron). Removes every retired marker from the set and advances reclamation;
 * returns how many retired markers it took. */
size_t veskFuturesGC(veskFutures *table);
/* The same when the heap is short of room: a holder that keeps a batch waiting longer than
 * VESK_FUT_PRESSED_MS is revoked then, without waiting out stuckMs. */
#define VESK_FUT_PRESSED_MS 5u
size_t veskFuturesGCPressed(veskFutures *table);
/* Worker only (cron). Age rule: removes unclaimed markers filed at least maxAgeMs ago, then
 * advances reclamation; returns how many it removed. */
size_t veskFuturesReclaim(veskFutures *table, uint64_t maxAgeMs);
/* Worker only (cron), right after veskFuturesGC. Removes markers filed at least minAgeMs ago
 * whose party died: unclaimed ones whose sender is dead; claimed ones, and retired ones that
 * never reached the retired stack, whose claimer is dead. A claimer that died between its
 * compare-and-swap and storing its token is judged by the sender once the marker is a second
 * old (or maxAgeMs, if shorter), as is an unclaimed marker filed with no sender on record. alive(token) says whether a party lives. Returns how many it removed. */
size_t veskFuturesReclaimDead(veskFutures *table, uint64_t minAgeMs, uint64_t maxAgeMs, bool (*alive)(uint64_t));
/* Markers in the set (worker's view). */
uint64_t veskFuturesCount(const veskFutures *table);

/* Frees the payload, then the marker. For markers no reader can reach any more. */
void veskFutureMarkerFree(veskFutureMarker *marker);
/* Shutdown: frees every marker and deferred block, then the set. */
void veskFuturesFree(veskFutures *table);

#endif
