/* The static command table, name matching, and reading a server's COMMAND reply into command
 * records. Matching a name looks only at the names of the same length, through an index built at
 * compile time; nothing here allocates except the copies a link asks for. */
#include "command_table.h"

#include <stdlib.h>
#include <string.h>

namespace {

#define VESK_CMD_NAME(name) #name,
constexpr const char *kNames[VESK_COMMAND_COUNT] = {VESK_COMMANDS(VESK_CMD_NAME)};
#undef VESK_CMD_NAME

constexpr size_t kMaxNameLength = 17;

constexpr size_t nameLength(const char *s) {
  size_t n = 0;
  while (s[n]) n++;
  return n;
}

/* Ids grouped by name length: the ids of length L are ids[first[L]] up to ids[first[L + 1]]. */
struct LengthIndex {
  uint8_t first[kMaxNameLength + 2];
  uint8_t ids[VESK_COMMAND_COUNT];
};

constexpr LengthIndex buildIndex() {
  LengthIndex x{};
  uint8_t k = 0;
  for (size_t len = 0; len <= kMaxNameLength + 1; len++) {
    x.first[len] = k;
    for (uint32_t id = 0; id < VESK_COMMAND_COUNT; id++)
      if (nameLength(kNames[id]) == len) x.ids[k++] = (uint8_t)id;
  }
  return x;
}
constexpr LengthIndex kByLength = buildIndex();
static_assert(kByLength.first[kMaxNameLength + 1] == VESK_COMMAND_COUNT, "every name is at most 17 characters");
static_assert(VESK_COMMAND_COUNT <= 256, "ids fit the index bytes");

/* The first added command: ids before it and ids from it on are each in alphabetical order. */
constexpr uint32_t kFirstAdded = VESK_CMD_BITCOUNT;

constexpr bool ascending() {
  for (uint32_t id = 1; id < VESK_COMMAND_COUNT; id++) {
    if (id == kFirstAdded) continue;
    const char *a = kNames[id - 1], *b = kNames[id];
    size_t i = 0;
    while (a[i] && a[i] == b[i]) i++;
    if ((unsigned char)a[i] >= (unsigned char)b[i]) return false;
  }
  return true;
}
static_assert(ascending(), "ids follow the alphabetical order of the names within each block");
static_assert(kFirstAdded == 98, "the first 98 ids never move");

inline unsigned char lower(unsigned char c) { return c >= 'A' && c <= 'Z' ? (unsigned char)(c + 32) : c; }

bool equalNoCase(const char *a, const char *b, size_t n) {
  for (size_t i = 0; i < n; i++)
    if (lower((unsigned char)a[i]) != lower((unsigned char)b[i])) return false;
  return true;
}

struct Bit {
  const char *name;
  uint32_t bit;
};

const Bit kFlags[] = {
    {"write", VESK_CMD_FLAG_WRITE},       {"fast", VESK_CMD_FLAG_FAST},       {"readonly", VESK_CMD_FLAG_READONLY},
    {"denyoom", VESK_CMD_FLAG_DENYOOM},   {"noscript", VESK_CMD_FLAG_NOSCRIPT}, {"stale", VESK_CMD_FLAG_STALE},
    {"loading", VESK_CMD_FLAG_LOADING},   {"random", VESK_CMD_FLAG_RANDOM},   {"admin", VESK_CMD_FLAG_ADMIN},
    {"movablekeys", VESK_CMD_FLAG_MOVABLEKEYS}, {"script", VESK_CMD_FLAG_SCRIPT}, {"pubsub", VESK_CMD_FLAG_PUBSUB},
    {"slowlog", VESK_CMD_FLAG_SLOWLOG},   {"monitor", VESK_CMD_FLAG_MONITOR}, {"no_auth", VESK_CMD_FLAG_NO_AUTH},
    {"asking", VESK_CMD_FLAG_ASKING},     {"blocking", VESK_CMD_FLAG_BLOCKING},
};

const Bit kCategories[] = {
    {"slow", VESK_ACL_SLOW},           {"write", VESK_ACL_WRITE},         {"fast", VESK_ACL_FAST},
    {"read", VESK_ACL_READ},           {"keyspace", VESK_ACL_KEYSPACE},   {"dangerous", VESK_ACL_DANGEROUS},
    {"sortedset", VESK_ACL_SORTEDSET}, {"list", VESK_ACL_LIST},           {"admin", VESK_ACL_ADMIN},
    {"string", VESK_ACL_STRING},       {"set", VESK_ACL_SET},             {"hash", VESK_ACL_HASH},
    {"stream", VESK_ACL_STREAM},       {"geo", VESK_ACL_GEO},             {"blocking", VESK_ACL_BLOCKING},
    {"connection", VESK_ACL_CONNECTION}, {"bitmap", VESK_ACL_BITMAP},     {"pubsub", VESK_ACL_PUBSUB},
    {"transaction", VESK_ACL_TRANSACTION}, {"hyperloglog", VESK_ACL_HYPERLOGLOG}, {"scripting", VESK_ACL_SCRIPTING},
};

bool isText(const veskReply *r) { return r && (r->type == VESK_REPLY_STRING || r->type == VESK_REPLY_STATUS); }
bool isInt(const veskReply *r) { return r && r->type == VESK_REPLY_INTEGER; }
bool isSet(const veskReply *r) { return r && r->type == VESK_REPLY_SET; }

/* ORs the bit of every string element of set that names an entry of the table. Categories come
 * as "@read" from the server; the "@" is not part of the name. */
template <size_t N>
uint32_t bitsOf(const veskReply *set, const Bit (&table)[N], bool category) {
  uint32_t bits = 0;
  for (size_t i = 0; i < set->elements; i++) {
    const veskReply *e = set->element[i];
    if (!isText(e)) continue;
    const char *s = e->str;
    size_t len = e->len;
    if (category && len && s[0] == '@') s++, len--;
    for (const Bit &b : table)
      if (strlen(b.name) == len && equalNoCase(b.name, s, len)) bits |= b.bit;
  }
  return bits;
}

}  // namespace

#define VESK_CMD_RECORD(name) \
  {VESK_CMD_##name, {const_cast<char *>(#name), sizeof(#name) - 1, VESK_STRING_NOT_OWNED}, nullptr, 0, 0, 0, 0, 0, 0},
veskCommand veskCommandTable[VESK_COMMAND_COUNT] = {VESK_COMMANDS(VESK_CMD_RECORD)};
#undef VESK_CMD_RECORD

const char *veskCmdToString(uint32_t id, size_t *length) {
  if (id >= VESK_COMMAND_COUNT) {
    if (length) *length = 0;
    return nullptr;
  }
  if (length) *length = veskCommandTable[id].name.length;
  return veskCommandTable[id].name.bytes;
}

int veskStringToCmd(uint32_t *id, const char *text, size_t length) {
  if (!text || length == 0 || length > kMaxNameLength) return -1;
  for (uint32_t k = kByLength.first[length]; k < kByLength.first[length + 1]; k++) {
    uint32_t candidate = kByLength.ids[k];
    if (equalNoCase(kNames[candidate], text, length)) {
      *id = candidate;
      return 0;
    }
  }
  return -1;
}

int veskCompareCommand(const void *a, const void *b) {
  uint32_t x = ((const veskCommand *)a)->id, y = ((const veskCommand *)b)->id;
  return x < y ? -1 : x > y;
}

void veskCommandsInit(void) {
  qsort(veskCommandTable, VESK_COMMAND_COUNT, sizeof(veskCommand), veskCompareCommand);
}

veskCommand *veskCommandsGetTable(uint32_t *count) {
  veskCommand *copy = (veskCommand *)veskSharedAlloc(sizeof veskCommandTable);
  if (!copy) return nullptr;
  memcpy(copy, veskCommandTable, sizeof veskCommandTable);
  if (count) *count = VESK_COMMAND_COUNT;
  return copy;
}

int veskCommandValidateReply(const veskReply *e) {
  if (!e || e->type != VESK_REPLY_ARRAY || e->elements < 7) return 0;
  const veskReply *const *el = e->element;
  return isText(el[0]) && isInt(el[1]) && isSet(el[2]) && isInt(el[3]) && isInt(el[4]) && isInt(el[5]) &&
         isSet(el[6]);
}

int veskCommandReplyToCmd(uint32_t *id, const veskReply *entry) {
  if (!veskCommandValidateReply(entry)) return -1;
  return veskStringToCmd(id, entry->element[0]->str, entry->element[0]->len);
}

int veskCommandInitReply(veskCommand *record, const veskReply *entry) {
  if (!veskCommandValidateReply(entry)) return -1;
  const veskReply *const *el = entry->element;
  /* Readers may look at arity concurrently; each field is one plain store. */
  record->arity = (int32_t)(uint32_t)(uint64_t)el[1]->integer;
  record->firstKey = el[3]->integer;
  record->lastKey = el[4]->integer;
  record->keyStep = el[5]->integer;
  record->flags = bitsOf(el[2], kFlags, false);
  record->aclCategories = bitsOf(el[6], kCategories, true);
  return 0;
}

veskCommand *veskCommandCreateReply(const veskReply *entry) {
  if (!veskCommandValidateReply(entry)) return nullptr;
  veskCommand *record = (veskCommand *)veskSharedCalloc(1, sizeof(veskCommand));
  if (!record) return nullptr;
  const veskReply *name = entry->element[0];
  if (veskStringInitEx(&record->name, name->str, name->len, true, 0) != 0) {
    veskSharedFree(record);
    return nullptr;
  }
  record->id = VESK_CMD_LEARNED;
  veskCommandInitReply(record, entry);
  return record;
}

void veskCommandFree(veskCommand *record, bool freeRecord) {
  if (!record) return;
  veskStringFree(&record->name, false);
  record->name.bytes = nullptr;
  if (freeRecord) veskSharedFree(record);
}
