/* Coalesced reads: while a cached read is in flight on a link, an identical one (same link, same
 * words) taken from any process waits for that reply instead of going to the server again. The
 * table is the worker's own (no shared memory, nothing a PHP process holds), small and
 * direct-mapped: a read whose place is taken by another in-flight read is simply sent. */
#ifndef VESK_COALESCE_H
#define VESK_COALESCE_H

#include <stdint.h>

#include "request.h"

/* Places in the table (a power of two). */
#define VESK_COALESCE_ENTRIES 256u

/* Worker, for each taken record before it is sent: true when the record joined an identical read
 * in flight on its link (it is then the table's until that read's reply; nothing is sent for it).
 * Any record that may not join (not a cached read, or after ASKING) closes its link's window: no
 * record taken after it joins a read sent before it. */
bool veskCoalesceJoin(veskKeyRequest *request);
/* Worker, after a record was handed to its connection: a cached read becomes the one later
 * identical reads join, unless another read holds its place. */
void veskCoalesceSent(veskKeyRequest *request);
/* Worker, in a record's reply callback (or its failure): takes the record's entry out of the
 * table and gives the records that joined it, chained through their slots' next links (null when
 * none or the record led nothing). */
veskKeyRequest *veskCoalesceDetach(veskKeyRequest *request);
/* The record after w in a chain veskCoalesceDetach gave. */
veskKeyRequest *veskCoalesceNext(veskKeyRequest *w);
/* Worker, when a link's connection goes (or its cache is flushed): no later read joins one sent
 * before, which may be answered only by the loss. */
void veskCoalesceLinkLost(uint32_t link);
/* Worker start: forgets every entry (they would name records of an earlier heap). */
void veskCoalesceReset(void);

#endif
