/* Connection requests: the 16 shared slots through which a PHP process asks the cache worker for
 * a link and waits until it is connected, both ends. A slot carries the parameters with their
 * strings in its own buffers (the password only enciphered), a completion counter, and the
 * worker's verdict. A slot is claimed by one compare-and-swap of its owner word, so a submitter
 * that dies at any point leaves a slot the cron can judge. Two parties hold a slot while a
 * request is open, the submitter and the worker; whichever lets go last frees it, so the verdict
 * can still be read after the wake-up and a reused slot never disturbs a waiter. */
#ifndef VESK_CONN_REQUESTS_H
#define VESK_CONN_REQUESTS_H

#include <stddef.h>
#include <stdint.h>
#include <time.h>

#include "lf_stack.h"
#include "links.h"

struct ev_loop;
struct veskSharedState;

#define VESK_CONN_SLOTS 16
/* A wait without a connect timeout ends after this long. */
#define VESK_CONN_WAIT_DEFAULT_MS 10000

/* Slot states. */
#define VESK_SLOT_FREE 0
#define VESK_SLOT_SUBMITTED 1 /* about to be pushed, or pushed and not yet taken by the worker */
#define VESK_SLOT_DONE 2      /* the worker wrote its verdict and let go */
#define VESK_SLOT_FILLING 3   /* claimed, being filled */
#define VESK_SLOT_SERVING 4   /* taken by the worker, connecting */
/* Who still holds a submitted slot; the party that clears the last bit frees it. */
#define VESK_SLOT_HOLDER_WORKER 1u
#define VESK_SLOT_HOLDER_SUBMITTER 2u

/* Start-up: the slots in the shared heap, all free. 0 or -1. */
int veskConnRequestsInit(veskSharedState *state);

/* PHP side: submits a request for body's link and waits until the worker has connected it (or
 * given up). timeout null: the body's connect timeout, else 10 s. A plain password is enciphered
 * into the slot under the shared passKey; local copies of it are wiped. 0: the link exists and
 * has completed its handshake (look it up by key). -1 with a message in errbuf: "Exhausted
 * connection requests", "Timed out waiting for connection", "Cache worker is not running", the
 * link's error, or a refusal (too many links, bad parameters). */
int veskConnRequestSubmit(const veskConnBody *body, const struct timespec *timeout, char *errbuf, size_t errlen);

/* How long a submit waits for body when no timeout is given. */
struct timespec veskConnWaitTimeout(const veskConnBody *body);

/* Worker: drains connPending (the connection watcher's callback). */
void veskConnRequestsServe(struct ev_loop *loop);
/* Cron, after draining the pending stack: frees the slots whose submitter died before letting
 * go (at whatever step it died). Returns how many it let go of. */
uint32_t veskConnRequestsReap(void);
/* Free slots now (a snapshot), and slots let go of for dead submitters so far. */
int veskConnSlotsFree(void);
uint64_t veskConnSlotsReclaimed(void);
/* A free slot claimed for owner (null when none is), and its release; for tests that fill the
 * table. */
veskConnSlot *veskConnSlotClaim(uint64_t owner);
void veskConnSlotUnclaim(veskConnSlot *slot);

#endif
