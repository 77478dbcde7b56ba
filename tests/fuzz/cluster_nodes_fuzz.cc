/* libFuzzer target for the fingerprint of a node's own line in a CLUSTER NODES text: any bytes,
 * and a NUL-free copy, so lines, fields and flags of every shape are read within their bounds. */
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "cluster_map.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  /* An exact-size copy: ASan sees any read past the text. */
  char *text = (char *)malloc(size ? size : 1);
  if (!text) return 0;
  memcpy(text, data, size);
  bool moving = false;
  uint64_t print = veskClusterOwnLinePrint(text, size, &moving);
  if (moving && !print) __builtin_trap(); /* a migration is only ever read from the node's own line */
  free(text);
  return 0;
}
