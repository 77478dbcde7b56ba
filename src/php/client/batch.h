/* The record of a pipeline or transaction in progress, shared by the batch unit (queueing,
 * pushing, exec) and the dedicated connection, which runs a transaction that follows watch(). */
#ifndef VESK_BATCH_H
#define VESK_BATCH_H

#include "blocking.h"

#define VESK_BATCH_MULTI 1
#define VESK_BATCH_PIPELINE 2

/* One queued call: its record until pushed (then null), its pending record, and how the method
 * converts its reply. */
struct veskBatchEntry {
  veskKeyRequest *request;
  veskPending *pending; /* null for a transaction's result inside a pipeline */
  veskReplyFn convert;
  int raw;
  zval result; /* that result (undefined otherwise) */
};

struct veskBatch {
  int mode;       /* VESK_BATCH_* */
  bool dedicated; /* a transaction after watch(): it runs on the dedicated connection */
  veskBatchEntry *entries;
  uint32_t count, cap;
  uint32_t pushed; /* entries before this one are on their way (pipelines push early) */
  uint32_t link;   /* the link of the first queued record (of every one, outside a cluster's transaction) */
  /* A cluster's transaction: the links its records go to, in order of first use. More than one
   * and exec() runs a MULTI ... EXEC on each. */
  uint32_t *nodeLinks;
  uint32_t nodeCount;
  uint64_t gen;    /* VESK_G(batchGen) at creation: records are ours only while it is unchanged */
  veskBatch *outer; /* the pipeline a transaction was begun in, else null */
};

/* Commands one transaction may hold, MULTI and EXEC included: half the request records, so two
 * transactions being built never take every record between them. */
uint32_t veskBatchLimit();
/* Takes a queued record out of the per-process list (it was pushed or given back). */
void veskBatchForget(veskKeyRequest *request);

/* Runs a transaction that follows watch() on the dedicated connection; the return value is
 * exec()'s. */
void veskDedicatedExec(veskClient *client, veskBatch *batch, zval *return_value);
/* UNWATCH on the dedicated connection, when there is one. */
void veskDedicatedUnwatch(veskClient *client);
/* True while the client's dedicated connection has keys watched. */
bool veskDedicatedWatching(const veskClient *client);
/* client('setname'): names the client's dedicated connection when it has one open. False after
 * throwing. */
bool veskDedicatedSetName(veskClient *client);

#endif
