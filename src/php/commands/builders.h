/* What the builder units share: the finishing step every builder ends with (the builder
 * signature, VESK_BUILDER_PARAMS, is in blocking.h), and the sorted-set builders and helpers
 * that the command table in builders.cc names.
 * The single-key, multi-key and hash builders stay private to builders.cc. */
#ifndef VESK_BUILDERS_H
#define VESK_BUILDERS_H

#include "blocking.h"

/* Queues the call when formatting succeeded (rc 0, no exception pending from user code that a
 * serializer ran), otherwise gives everything back and leaves the internal error marker. */
void veskCallFinish(veskCall *call, zval *return_value, int rc);

/* Range options of ZRANGE, ZREVRANGE, ZRANGEBYSCORE and ZREVRANGEBYSCORE. */
struct veskZrangeOptions {
  uint32_t by; /* 0 none, 1 BYSCORE, 2 BYLEX */
  uint32_t withScores;
  uint32_t rev;
  uint32_t limit;
  int64_t offset;
  int64_t count;
};
#define VESK_ZRANGE_BYSCORE 1u
#define VESK_ZRANGE_BYLEX 2u

/* Clears the record and reads the options value (null: none) as command id reads it. Unknown
 * words and malformed limits warn and are left out; they never fail the call. */
void veskFillZrangeOptions(veskZrangeOptions *options, uint32_t id, zval *value);
/* Writes one ZINTER/ZUNION weight. 0, or -1 after the weight warning or when the request
 * cannot grow. */
int veskCatWeight(veskKeyRequest *request, zval *weight);

void veskZaddCommand(VESK_BUILDER_PARAMS);
void veskZincrbyCommand(VESK_BUILDER_PARAMS);
void veskZrangeCommand(VESK_BUILDER_PARAMS);
void veskZrangeByScoreCommand(VESK_BUILDER_PARAMS);
void veskZrangeByLexCommand(VESK_BUILDER_PARAMS);
void veskZdiffCommand(VESK_BUILDER_PARAMS);
void veskZInterUnionCommand(VESK_BUILDER_PARAMS);

#endif
