/* The cache worker's side of the request path: taking the pushed records and sending each command
 * on its link, filing replies in the futures table before the waiter is woken, serving growth
 * records, and the cron's collection of retired and abandoned reply markers. Everything here runs
 * on the worker thread (the loop's callbacks call in), which is why it may allocate. */
#ifndef VESK_EXECUTE_H
#define VESK_EXECUTE_H

#include <stddef.h>
#include <stdint.h>

#include "request.h"
#include "resp3.h"

struct ev_loop;

/* A marker nobody has claimed this long after filing is taken as abandoned and reclaimed by the
 * cron. A waiter looks its marker up right after its counter moves, and the counter moves only
 * after filing; only a waiter that gave up (read timeout) or died never looks. So the age bounds
 * scheduling delay, not the read timeout, and a minute leaves a wide margin. */
#define VESK_MARKER_MAX_AGE_MS 60000u
/* A marker whose sender (unclaimed) or claimer died is reclaimed on the next cron pass, whatever
 * its age: a storm of kills over large replies would otherwise fill the heap with markers nobody
 * will claim. Each party is judged once a pass, off the hot path. */
#define VESK_MARKER_DEAD_AGE_MS 0u

/* Takes every pushed record and sends it; the record travels with its command. A record that
 * cannot be sent is freed at once (waking its waiter, who finds no marker) with "errors" (no
 * link, link failed, command refused) counted. */
void veskExecuteRequests(struct ev_loop *loop);
/* Bumped (worker only) by every take of requests and every reply served: the loop's busy window
 * runs from the last change. */
extern uint64_t veskWorkerServed;

/* 1 when the reply has a type the command can produce (any type for a raw command, EVAL and
 * EVALSHA), else 0; a null reply gives 0. An id outside the table ends the process. */
int veskValidateReplyType(int32_t cmd, const veskReply *reply);

/* Pops every posted growth record, resizes its items, then bumps its counter. */
void veskExecuteReallocs(struct ev_loop *loop);

/* Cron: frees retired markers, reclaims those older than VESK_MARKER_MAX_AGE_MS, and frees the
 * request records of owners that died holding them. */
void veskExecuteCron(struct ev_loop *loop);

#endif
