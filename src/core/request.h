/* The request record that carries one formatted command from a PHP process to the cache worker,
 * and its growth record. Records travel by value through the request rings; the blocks they point
 * at (argument arrays, byte buffer, growth record) live in the shared heap and are never copied.
 * Only the record shapes live here; formatting and growth are in the request unit. */
#ifndef VESK_REQUEST_H
#define VESK_REQUEST_H

#include <stddef.h>
#include <stdint.h>

#include "lf_stack.h"

struct veskReply;
struct veskCacheRecord;
struct veskKeyRequest;
struct veskReallocRequest;
struct veskEventCounterEntry;

/* Reply callback the worker hands to the connection with the command: (connection, reply or null
 * when the connection failed with the command outstanding, the worker's heap copy of the record). */
typedef void (*veskReplyCbFn)(void *conn, veskReply *reply, void *privdata);
/* Cache-update callback of a command, run on the worker once the reply is filed: (cache, link
 * index, the request copy, reply). Non-zero: the value could not be stored. */
typedef int (*veskCacheCbFn)(veskCacheRecord *cache, uint32_t link, veskKeyRequest *request, veskReply *reply);
/* Posts a growth record to the worker and wakes it. */
typedef int (*veskReallocFn)(veskReallocRequest *growth);

struct veskKeyRequest {
  int32_t cmd;   /* command table index; -1 for a raw command sent by name */
  uint32_t link; /* link index */
  char **argv;   /* argv[i] points at argument i inside buf */
  size_t *argvlen;
  uint32_t argc;   /* arguments in use, the command name included */
  uint32_t argcap; /* slots in argv and in argvlen */
  uint8_t taken;   /* 1 while a caller holds the record out of the free ring */
  veskReplyCbFn replyCb;
  veskCacheCbFn cacheCb; /* null when the reply is not cached */
  veskReallocRequest *realloc;
  veskReallocFn reallocFn;
  veskEventCounterEntry *counter; /* lent while the record is out of the free ring, else null */
  int64_t futureId;
  char *buf;
  size_t used;
  size_t cap;
};

/* One block to resize: the block at ptr becomes count x size bytes; the worker writes the new
 * pointer back on success. */
struct veskReallocItem {
  void *ptr;
  size_t count;
  size_t size;
};

struct veskReallocRequest {
  veskStackEntry next; /* realloc stack link, written when posted */
  veskReallocItem items[4];
  uint32_t counter; /* event counter, bumped by the worker once it has served the record */
  size_t nitems;    /* 1, 2 or 3 */
  int32_t result;   /* 0 when every item was resized, -1 when one failed */
};

#endif
