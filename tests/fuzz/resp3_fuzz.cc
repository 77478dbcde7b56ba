/* libFuzzer target for the RESP3 reader. The first bytes of the input choose how the rest is
 * cut into chunks and, optionally, after how many allocations the allocator starts refusing,
 * so chunk boundaries and out-of-memory paths are explored along with the bytes themselves. */
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "resp3.h"

namespace {

long budget;  /* allocations left before refusing; negative: never refuse */

bool Refuse() {
  if (budget < 0) return false;
  if (budget == 0) return true;
  budget--;
  return false;
}
void *Malloc(size_t n) { return Refuse() ? nullptr : malloc(n); }
void *Calloc(size_t n, size_t m) { return Refuse() ? nullptr : calloc(n, m); }
void *Realloc(void *p, size_t n) { return Refuse() ? nullptr : realloc(p, n); }
const veskReplyAllocators kTable = {Malloc, Calloc, Realloc, free};

/* Touches every byte a consumer may read, so that a malformed tree shows up under ASan. */
void Walk(const veskReply *r, int depth) {
  if (depth > VESK_READER_MAX_DEPTH + 1) __builtin_trap();
  if (r->str) {
    volatile char sink = 0;
    for (size_t i = 0; i < r->len; i++) sink = sink ^ r->str[i];
    if (r->str[r->len] != 0) __builtin_trap();
  }
  if ((r->elements == 0) != (r->element == nullptr)) __builtin_trap();
  if (r->type == VESK_REPLY_MAP && r->elements % 2) __builtin_trap();
  for (size_t i = 0; i < r->elements; i++) Walk(r->element[i], depth + 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2) return 0;
  /* data[0]: low 3 bits = number of chunk sizes that follow (1..8); bit 3 = fail allocations
   * after data[1] calls. */
  size_t nsizes = (data[0] & 7) + 1, head = 2 + nsizes;
  if (size < head) return 0;
  budget = (data[0] & 8) ? data[1] : -1;
  const uint8_t *sizes = data + 2;
  veskReader *r = veskReaderCreate(&kTable);
  if (!r) return 0;
  size_t at = head, k = 0;
  bool stop = false;
  while (!stop && at < size) {
    size_t n = (size_t)sizes[k++ % nsizes] + 1;
    if (n > size - at) n = size - at;
    if (veskReaderFeed(r, (const char *)data + at, n) != 0) break;
    at += n;
    for (;;) {
      veskReply *rep;
      if (veskReaderGetReply(r, &rep) != 0) {
        int code = veskReaderErrorCode(r);
        if ((code != VESK_ERR_PROTOCOL && code != VESK_ERR_OOM) || !veskReaderError(r)[0]) __builtin_trap();
        stop = true;
        break;
      }
      if (!rep) break;
      Walk(rep, 0);
      veskReplyFree(&kTable, rep);
    }
  }
  veskReaderFree(r);
  return 0;
}
