/* Request records: building a command's argument vector over one shared buffer, growing that
 * buffer and the argument arrays through the cache worker (a PHP process never allocates in the
 * shared heap) and shrinking a record when it goes back to the free ring; the PHP side's take,
 * submit and give-back on the shared rings are in submit.cc, over the shared state. Appends are the hot path: no allocation of their own,
 * numbers formatted on the stack, one round trip to the worker only when a block must grow. */
#include "request.h"

#include <ev.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "command_table.h"
#include "event_counters.h"
#include "owner.h"
#include "settings.h"
#include "shared_heap.h"
#include "shared_strings.h"
#include "test_hooks.h"
#include "worker_ref.h"

/* Bytes of the last request the heap could not grow for; process-local, as a PHP process builds
 * one request at a time. */
static size_t veskRequestRefused;

namespace {

constexpr uint64_t kMaxSlots = UINT32_MAX;
/* Far below any size_t overflow in the growth arithmetic, far above what the server accepts. */
constexpr size_t kMaxArgument = SIZE_MAX / 8;

/* The worker, start-up (no loop yet) and a process with no shared state resize in place; only a
 * PHP process facing a running worker has to ask. */
bool growsDirectly() {
  veskWorkerRef *s = veskWorker;
  return !s || !__atomic_load_n(&s->loop, __ATOMIC_ACQUIRE) || veskIsServer();
}

/* The growth rule: double while small, then step by a little under a megabyte. */
size_t grownCapacity(size_t used, size_t need) {
  size_t total = used + need;
  return total < VESK_REQUEST_GROWTH_STEP ? 2 * total : total + VESK_REQUEST_GROWTH_STEP;
}

void rebase(veskKeyRequest *r) {
  if (!r->argc) return;
  r->argv[0] = r->buf;
  for (uint32_t k = 0; k + 1 < r->argc; k++) r->argv[k + 1] = r->argv[k] + r->argvlen[k] + 1;
}

/* Moves (or grows) the bytes in this process's memory; the heap buffer stays with the record. */
int growLocal(veskKeyRequest *r, size_t cap) {
  bool local = veskKeyRequestLocal(r);
  char *p = (char *)(local ? realloc(r->buf, cap) : malloc(cap));
  if (!p) return -1;
  if (!local) {
    if (r->used) memcpy(p, r->buf, r->used);
    r->heapBuf = r->buf;
    r->heapCap = r->cap;
    r->localPid = (int32_t)getpid();
  }
  r->buf = p;
  r->cap = cap;
  rebase(r);
  return 0;
}

/* Gives the record its heap buffer back, freeing the local one in the process it belongs to. */
void dropLocal(veskKeyRequest *r) {
  if (!veskKeyRequestLocal(r)) return;
  if (r->localPid == (int32_t)getpid()) free(r->buf);
  r->buf = r->heapBuf;
  r->cap = r->heapCap;
  r->heapBuf = nullptr;
  r->heapCap = 0;
  r->localPid = 0;
  r->used = 0;
  r->argc = 0;
}

/* Makes room for one more argument of need bytes (its NUL included); slots says whether a slot
 * is needed too. One round trip covers both. */
int ensureRoom(veskKeyRequest *r, size_t need, bool slots) {
  size_t cap = r->cap - r->used < need ? grownCapacity(r->used, need) : 0;
  uint64_t argcap = slots && r->argc == r->argcap ? 2 * (uint64_t)r->argcap : 0;
  if (!cap && !argcap) return 0;
  if (cap && !growsDirectly() && (veskKeyRequestLocal(r) || cap > veskRequestLocalBytes())) {
    if (growLocal(r, cap) != 0) {
      veskRequestRefused = r->used + need;
      return -1;
    }
    cap = 0;
    if (!argcap) return 0;
  }
  int rc = veskKeyRequestTryRealloc(r, argcap, cap);
  if (rc != 0 && cap) veskRequestRefused = r->used + need;
  return rc;
}

/* Appends a then b as one argument. */
int appendParts(veskKeyRequest *r, const char *a, size_t alen, const char *b, size_t blen) {
  if (alen > kMaxArgument || blen > kMaxArgument) return -1;
  size_t length = alen + blen;
  if (ensureRoom(r, length + 1, true) != 0) return -1;
  char *dst = r->buf + r->used;
  if (alen) memcpy(dst, a, alen);
  if (blen) memcpy(dst + alen, b, blen);
  dst[length] = '\0';
  r->argv[r->argc] = dst;
  r->argvlen[r->argc] = length;
  r->argc++;
  r->used += length + 1;
  return 0;
}

int initNamed(veskKeyRequest *r, uint32_t link, int32_t cmd, const char *name, size_t length, veskReplyCbFn replyCb,
              veskCacheCbFn cacheCb) {
  r->cmd = -1;
  r->argc = 0;
  r->used = 0;
  r->link = link;
  if (!r->argcap || length > kMaxArgument) return -1;
  /* argc is 0 and argcap at least 1: the name never needs a slot of its own growth. */
  if (ensureRoom(r, length + 1, false) != 0) return -1;
  memcpy(r->buf, name, length);
  r->buf[length] = '\0';
  r->argv[0] = r->buf;
  r->argvlen[0] = length;
  r->argc = 1;
  r->used = length + 1;
  r->cacheCb = cacheCb;
  r->replyCb = replyCb;
  r->cmd = cmd;
  return 0;
}

/* Takes what the worker resized into the record. done items of the posted ones succeeded; items
 * are (argv, argvlen)? then buf?. */
void adopt(veskKeyRequest *r, const veskReallocRequest *g, uint64_t argcap, size_t cap, size_t done) {
  size_t i = 0;
  if (argcap) {
    uint32_t oldcap = r->argcap;
    if (done >= 1) r->argv = (char **)g->items[0].ptr;
    if (done >= 2) r->argvlen = (size_t *)g->items[1].ptr;
    /* Both arrays must hold argcap slots: when only one moved, the smaller of the two sizes. */
    uint32_t now = done >= 2 ? (uint32_t)argcap : done == 1 && argcap < oldcap ? (uint32_t)argcap : oldcap;
    if (now > r->argc) {
      /* Slots past the live arguments must never be mistaken for arguments. */
      memset(r->argv + r->argc, 0xFA, (now - r->argc) * sizeof *r->argv);
      memset(r->argvlen + r->argc, 0xFA, (now - r->argc) * sizeof *r->argvlen);
    }
    r->argcap = now;
    i = 2;
  }
  if (cap && done > i) {
    char *old = r->buf;
    r->buf = (char *)g->items[i].ptr;
    r->cap = cap;
    if (r->buf != old) rebase(r);
  }
}

void clearItems(veskReallocRequest *g) {
  memset(g->items, 0, sizeof g->items);
  g->nitems = 0;
}

bool aliveThunk(void *) { return veskWorkerAlive(); }

}  // namespace

const veskWaitEnv veskWorkerWaitEnv = {&veskSigOps, aliveThunk, nullptr};

uint16_t veskRequestInitialArgs(void) {
  int32_t n = veskCfgVals.initialCommandArgs;
  return (uint16_t)(n < 4 ? 4 : n > 65535 ? 65535 : n);
}

size_t veskRequestInitialSize(void) {
  int64_t n = veskCfgVals.initialCommandSize;
  return (size_t)(n < 256 ? 256 : n);
}

int veskKeyRequestAlloc(veskKeyRequest *request, uint16_t argcap, size_t cap, veskReallocFn reallocFn) {
  memset(request, 0, sizeof *request);
  request->cmd = -1;
  if (!argcap) return -1;
  char **argv = (char **)veskSharedAlloc((size_t)argcap * sizeof(char *));
  size_t *argvlen = argv ? (size_t *)veskSharedAlloc((size_t)argcap * sizeof(size_t)) : nullptr;
  char *buf = argvlen ? (char *)veskSharedAlloc(cap ? cap : 1) : nullptr;
  veskReallocRequest *growth = buf ? (veskReallocRequest *)veskSharedCalloc(1, sizeof(veskReallocRequest)) : nullptr;
  if (!growth) {
    veskSharedFree(buf);
    veskSharedFree(argvlen);
    veskSharedFree(argv);
    return -1;
  }
  request->argv = argv;
  request->argvlen = argvlen;
  request->buf = buf;
  request->cap = cap;
  request->argcap = argcap;
  request->realloc = growth;
  request->reallocFn = reallocFn;
  return 0;
}

void veskKeyRequestFree(veskKeyRequest *request) {
  dropLocal(request);
  veskSharedFree(request->argv);
  veskSharedFree(request->argvlen);
  veskSharedFree(request->buf);
  veskSharedFree(request->realloc);
  memset(request, 0, sizeof *request);
}

int veskKeyRequestInit(veskKeyRequest *request, uint32_t link, uint32_t id, veskReplyCbFn replyCb,
                       veskCacheCbFn cacheCb) {
  size_t length;
  const char *name = veskCmdToString(id, &length);
  if (!name) {
    request->cmd = -1;
    return -1;
  }
  return initNamed(request, link, (int32_t)id, name, length, replyCb, cacheCb);
}

int veskKeyRequestInitStr(veskKeyRequest *request, uint32_t link, const char *name, size_t length,
                          veskReplyCbFn replyCb, veskCacheCbFn cacheCb) {
  if (!name && length) return -1;
  return initNamed(request, link, -1, name ? name : "", length, replyCb, cacheCb);
}

int veskKeyRequestAppend(veskKeyRequest *request, const char *bytes, size_t length) {
  return appendParts(request, nullptr, 0, bytes, length);
}

int veskKeyRequestAppendKey(veskKeyRequest *request, const char *prefix, size_t prefixLength, const char *bytes,
                            size_t length) {
  return appendParts(request, prefix, prefix ? prefixLength : 0, bytes, length);
}

int veskKeyRequestAppendZendLong(veskKeyRequest *request, int64_t n) {
  char text[64];
  char *end = text + sizeof text, *p = end;
  /* Through the unsigned magnitude, so the smallest int64 needs no special case. */
  uint64_t m = n < 0 ? 0 - (uint64_t)n : (uint64_t)n;
  do {
    *--p = (char)('0' + m % 10);
    m /= 10;
  } while (m);
  if (n < 0) *--p = '-';
  return appendParts(request, nullptr, 0, p, (size_t)(end - p));
}

int veskKeyRequestAppendDouble(veskKeyRequest *request, double d) {
  char text[64];
  int n;
  if (isnan(d)) {
    n = snprintf(text, sizeof text, "NAN");
  } else if (isinf(d)) {
    n = snprintf(text, sizeof text, "%s", d < 0 ? "-INF" : "INF");
  } else {
    n = snprintf(text, sizeof text, "%.16g", d);
    if (n < 0 || (size_t)n >= sizeof text) return -1;
    /* A script may have set LC_NUMERIC: whatever the locale's decimal point is (it may take
     * several bytes), the server wants a '.'. */
    int w = 0;
    bool inPoint = false;
    for (int i = 0; i < n; i++) {
      char c = text[i];
      bool plain = (c >= '0' && c <= '9') || c == '-' || c == '+' || c == 'e';
      if (plain) {
        text[w++] = c;
        inPoint = false;
      } else if (!inPoint) {
        text[w++] = '.';
        inPoint = true;
      }
    }
    n = w;
  }
  return appendParts(request, nullptr, 0, text, (size_t)n);
}

bool (*veskRequestRoom)(int attempt);

int veskReallocServe(veskReallocRequest *growth) {
  size_t n = growth->nitems > 4 ? 4 : growth->nitems;
  size_t posted = n;
  growth->result = 0;
  for (size_t i = 0; i < n; i++) {
    veskReallocItem *item = &growth->items[i];
    void *moved = nullptr;
    if (item->count && item->size && item->count <= SIZE_MAX / item->size) {
      moved = veskSharedRealloc(item->ptr, item->count * item->size);
      for (int a = 0; !moved && veskRequestRoom && veskRequestRoom(a); a++)
        moved = veskSharedRealloc(item->ptr, item->count * item->size);
    }
    if (!moved) {
      /* Earlier items have moved already: report how many, so they are adopted. */
      growth->nitems = i;
      growth->result = -1;
      break;
    }
    item->ptr = moved;
  }
  if (growth->request) adopt(growth->request, growth, growth->argcap, growth->cap, growth->result == 0 ? posted : growth->nitems);
  return growth->result;
}

size_t veskRequestTakeRefused(void) {
  size_t n = veskRequestRefused;
  veskRequestRefused = 0;
  return n;
}

int veskKeyRequestTryRealloc(veskKeyRequest *request, uint64_t argcap, size_t cap) {
  veskReallocRequest *g = request->realloc;
  if (argcap > kMaxSlots || !g) return -1;
  if ((argcap && argcap < request->argc) || (cap && cap < request->used)) return -1;
  if (!argcap && !cap) return 0;
  /* Still posted from a wait that ended because the worker looked dead: posting it again would
   * tie the realloc stack into a loop. */
  if (__atomic_load_n(&g->result, __ATOMIC_ACQUIRE) >= 1) return -1;
  clearItems(g);
  g->request = request;
  g->argcap = argcap;
  g->cap = cap;
  if (argcap) {
    g->items[0] = veskReallocItem{request->argv, (size_t)argcap, sizeof(char *)};
    g->items[1] = veskReallocItem{request->argvlen, (size_t)argcap, sizeof(size_t)};
    g->nitems = 2;
  }
  if (cap) g->items[g->nitems++] = veskReallocItem{request->buf, cap, 1};

  int rc;
  if (growsDirectly()) {
    rc = veskReallocServe(g);
  } else {
    uint32_t seen = veskEc32Value(&g->counter);
    g->result = 1;
    veskReallocFn post = request->reallocFn ? request->reallocFn : veskReallocExec;
    if (post(g) != 0) {
      g->result = 0;
      clearItems(g);
      return -1;
    }
    VESK_TEST_PARK("growth-posted");
    /* The worker answers at once unless it is gone or stuck; a wait that gives up leaves the
     * record posted (see veskRequestGiveBack). */
    timespec limit = {VESK_GROWTH_WAIT_MS / 1000, (VESK_GROWTH_WAIT_MS % 1000) * 1000000L};
    if (veskEc32Wait(&g->counter, seen, &limit, &veskWorkerWaitEnv) != VESK_WAIT_OK) return -1;
    rc = g->result;
  }
  clearItems(g);
  return rc == 0 ? 0 : -1;
}

size_t veskRequestLocalBytes(void) { return veskShReserve(veskShSize()); }

int veskKeyRequestReset(veskKeyRequest *request, uint32_t argcap, size_t cap) {
  dropLocal(request);
  if (request->argcap <= argcap && request->cap <= cap) return 0;
  /* A returned record holds no live arguments; what it held is overwritten before its blocks
   * shrink, so a late reader of a stale copy finds garbage rather than plausible data. */
  request->argc = 0;
  request->used = 0;
  uint32_t keep = argcap < request->argcap ? argcap : request->argcap;
  memset(request->argv, 0xFF, keep * sizeof *request->argv);
  memset(request->argvlen, 0xFF, keep * sizeof *request->argvlen);
  memset(request->buf, 0xFF, request->cap);
  uint32_t wantSlots = request->argcap > argcap ? argcap : 0;
  size_t wantBytes = request->cap > cap ? cap : 0;
  if (!growsDirectly()) return veskKeyRequestTryRealloc(request, wantSlots, wantBytes);

  int rc = 0;
  if (wantSlots) {
    void *argv = veskSharedRealloc(request->argv, (size_t)wantSlots * sizeof(char *));
    void *argvlen = veskSharedRealloc(request->argvlen, (size_t)wantSlots * sizeof(size_t));
    if (argv) request->argv = (char **)argv;
    if (argvlen) request->argvlen = (size_t *)argvlen;
    /* A shrunk block holds wantSlots, an unshrunk one more: wantSlots fits both. */
    if (argv || argvlen) request->argcap = wantSlots;
    if (!argv || !argvlen) rc = -1;
  }
  if (wantBytes) {
    void *buf = veskSharedRealloc(request->buf, wantBytes);
    if (buf) {
      request->buf = (char *)buf;
      request->cap = wantBytes;
    } else {
      rc = -1;
    }
  }
  return rc;
}

void veskKeyRequestShrink(veskKeyRequest *request) {
  veskKeyRequestReset(request, veskRequestInitialArgs(), veskRequestInitialSize());
}
