/* The command table's core: ids and names, name matching, and reading COMMAND entries into
 * records (validation, flag and category bits, learned records and their memory). Live parsing of
 * a real server's reply is in links_test.cc, where a link reads it. */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command_table.h"
#include "reply_builders.h"
#include "shared_heap_env.h"

namespace {

TEST(CommandTable, IdsNamesAndMatching) {
  for (uint32_t id = 0; id < VESK_COMMAND_COUNT; id++) {
    const veskCommand *c = veskGetCommandById(id);
    ASSERT_EQ(id, c->id);
    EXPECT_TRUE(c->name.flags & VESK_STRING_NOT_OWNED);
    EXPECT_EQ(0, c->arity);
    size_t len = 0;
    const char *text = veskCmdToString(id, &len);
    std::string name(text, len);
    EXPECT_EQ(name, std::string(c->name.bytes, c->name.length));
    if (id && id != VESK_CMD_BITCOUNT) {
      EXPECT_LT(std::string(veskCommandTable[id - 1].name.bytes), name) << "alphabetical within the first 98 and the added";
    }
    std::string lower = name;
    for (char &ch : lower) ch = (char)tolower(ch);
    for (const std::string &text : {name, lower}) {
      uint32_t found = 9999;
      ASSERT_EQ(0, veskStringToCmd(&found, text.data(), text.size())) << text;
      EXPECT_EQ(id, found) << text;
    }
  }
  EXPECT_EQ(172u, (unsigned)VESK_COMMAND_COUNT);
  EXPECT_EQ(98u, (unsigned)VESK_CMD_BITCOUNT) << "the added commands follow the first 98";
  EXPECT_EQ(12u, (unsigned)VESK_CMD_GET);
  size_t len = 7;
  EXPECT_EQ(nullptr, veskCmdToString(VESK_COMMAND_COUNT, &len));
  EXPECT_EQ(0u, len);

  struct Case {
    const char *text;
    int id;
  } cases[] = {{"get", 12},  {"Get", 12},         {"GET", 12},          {"GE", -1},          {"GETX", -1},
               {"", -1},     {"HINCRBYFLOAT", 20}, {"INCRBYFLOAT", 31}, {"zRevRangeByScore", 93},
               {"ZREVRANGEBYSCOREX", -1}, {"GET ", -1}, {"G\xc5T", -1}};
  for (const Case &k : cases) {
    uint32_t id = 12345;
    int rc = veskStringToCmd(&id, k.text, strlen(k.text));
    EXPECT_EQ(k.id < 0 ? -1 : 0, rc) << k.text;
    if (k.id >= 0) {
      EXPECT_EQ((uint32_t)k.id, id) << k.text;
    }
  }
  /* Bytes after the given length are not part of the name. */
  uint32_t id = 0;
  EXPECT_EQ(0, veskStringToCmd(&id, "GETRANGE", 3));
  EXPECT_EQ(12u, id);

  veskCommandsInit();
  for (uint32_t i = 0; i < VESK_COMMAND_COUNT; i++) ASSERT_EQ(i, veskCommandTable[i].id);
}

/* A COMMAND entry as Redis 7 sends it over RESP3: flags and categories are sets of statuses,
 * categories prefixed with "@". */
veskReply *entry(const std::string &name, long long arity, std::initializer_list<const char *> flags,
                 std::initializer_list<const char *> categories, int flagsType = VESK_REPLY_SET,
                 int extra = 3) {
  veskReply *f = mkAgg(flagsType, {});
  veskReply *c = mkAgg(VESK_REPLY_SET, {});
  auto fill = [](veskReply *set, std::initializer_list<const char *> words) {
    set->elements = words.size();
    set->element = words.size() ? (veskReply **)calloc(words.size(), sizeof(veskReply *)) : nullptr;
    size_t i = 0;
    for (const char *w : words) set->element[i++] = mkText(VESK_REPLY_STATUS, w);
  };
  fill(f, flags);
  fill(c, categories);
  veskReply *e = mkAgg(VESK_REPLY_ARRAY, {mkStr(name), mkInt(VESK_REPLY_INTEGER, arity), f, mkInt(VESK_REPLY_INTEGER, 1),
                                          mkInt(VESK_REPLY_INTEGER, -1), mkInt(VESK_REPLY_INTEGER, 2), c});
  /* Tips, key specs, subcommands. */
  for (int i = 0; i < extra; i++) {
    e->element = (veskReply **)realloc(e->element, (e->elements + 1) * sizeof(veskReply *));
    e->element[e->elements++] = mkAgg(VESK_REPLY_ARRAY, {});
  }
  return e;
}

TEST(CommandTable, ValidatesTheShapeOfAnEntry) {
  struct Case {
    const char *what;
    veskReply *e;
    int valid;
  } cases[] = {
      {"ten elements", entry("get", 2, {"readonly"}, {"@read"}), 1},
      {"seven elements", entry("get", 2, {}, {}, VESK_REPLY_SET, 0), 1},
      {"flags as an array", entry("get", 2, {"readonly"}, {}, VESK_REPLY_ARRAY), 0},
      {"a status name", mkAgg(VESK_REPLY_ARRAY, {mkText(VESK_REPLY_STATUS, "get"), mkInt(VESK_REPLY_INTEGER, 2),
                                                 mkAgg(VESK_REPLY_SET, {}), mkInt(VESK_REPLY_INTEGER, 1),
                                                 mkInt(VESK_REPLY_INTEGER, 1), mkInt(VESK_REPLY_INTEGER, 1),
                                                 mkAgg(VESK_REPLY_SET, {})}),
       1},
      {"arity as a string", mkAgg(VESK_REPLY_ARRAY, {mkStr("get"), mkStr("2"), mkAgg(VESK_REPLY_SET, {}),
                                                     mkInt(VESK_REPLY_INTEGER, 1), mkInt(VESK_REPLY_INTEGER, 1),
                                                     mkInt(VESK_REPLY_INTEGER, 1), mkAgg(VESK_REPLY_SET, {})}),
       0},
      {"a set, not an array", mkAgg(VESK_REPLY_SET, {mkStr("get")}), 0},
      {"not an aggregate", mkStr("get"), 0},
  };
  /* Six elements: the categories are missing. */
  veskReply *six = entry("get", 2, {}, {}, VESK_REPLY_SET, 0);
  freeBuilt(six->element[6]);
  six->elements = 6;
  EXPECT_EQ(0, veskCommandValidateReply(six));
  freeBuilt(six);
  for (const Case &k : cases) {
    EXPECT_EQ(k.valid, veskCommandValidateReply(k.e)) << k.what;
    uint32_t id = 0;
    EXPECT_EQ(k.valid ? 0 : -1, veskCommandReplyToCmd(&id, k.e)) << k.what;
    veskCommand rec = veskCommandTable[VESK_CMD_GET];
    rec.arity = 77;
    EXPECT_EQ(k.valid ? 0 : -1, veskCommandInitReply(&rec, k.e)) << k.what;
    if (!k.valid) {
      EXPECT_EQ(77, rec.arity) << "an invalid entry leaves the record unchanged";
    }
    freeBuilt(k.e);
  }
  EXPECT_EQ(0, veskCommandValidateReply(nullptr));
}

TEST(CommandTable, FillsServerFields) {
  veskCommand rec = veskCommandTable[VESK_CMD_GET];
  veskReply *get = entry("get", 2, {"ReadOnly", "fast", "no_mandatory_keys", "42"}, {"@read", "@string", "fast", "@nosuch"});
  /* Non-string elements in the sets are skipped. */
  get->element[2]->element = (veskReply **)realloc(get->element[2]->element, 5 * sizeof(veskReply *));
  get->element[2]->element[4] = mkInt(VESK_REPLY_INTEGER, 4);
  get->element[2]->elements = 5;
  ASSERT_EQ(0, veskCommandInitReply(&rec, get));
  EXPECT_EQ(VESK_CMD_FLAG_READONLY | VESK_CMD_FLAG_FAST, rec.flags);
  EXPECT_EQ(0x20Cu, rec.aclCategories);
  EXPECT_EQ(2, rec.arity);
  EXPECT_EQ(1, rec.firstKey);
  EXPECT_EQ(-1, rec.lastKey);
  EXPECT_EQ(2, rec.keyStep);
  EXPECT_EQ(VESK_CMD_GET, rec.id);

  /* A second fill starts from clear bits. */
  veskReply *set = entry("set", -3, {"write", "denyoom"}, {"@write", "@slow"});
  ASSERT_EQ(0, veskCommandInitReply(&rec, set));
  EXPECT_EQ(VESK_CMD_FLAG_WRITE | VESK_CMD_FLAG_DENYOOM, rec.flags);
  EXPECT_EQ(VESK_ACL_WRITE | VESK_ACL_SLOW, rec.aclCategories);
  EXPECT_EQ(-3, rec.arity);

  /* Arity takes the low 32 bits as signed. */
  veskReply *wide = entry("x", (long long)0x1FFFFFFFEll, {}, {});
  ASSERT_EQ(0, veskCommandInitReply(&rec, wide));
  EXPECT_EQ(-2, rec.arity);

  /* Every flag and category name the table knows. */
  veskReply *all = entry("all", 1,
                         {"write", "fast", "readonly", "denyoom", "noscript", "stale", "loading", "random", "admin",
                          "movablekeys", "script", "pubsub", "slowlog", "monitor", "no_auth", "asking"},
                         {"@slow", "@write", "@fast", "@read", "@keyspace", "@dangerous", "@sortedset", "@list",
                          "@admin", "@string", "@set", "@hash", "@stream", "@geo", "@blocking", "@connection",
                          "@bitmap", "@pubsub", "@transaction", "@hyperloglog", "@scripting"});
  ASSERT_EQ(0, veskCommandInitReply(&rec, all));
  EXPECT_EQ(0xFFFFu, rec.flags);
  EXPECT_EQ(0x1FFFFFu, rec.aclCategories);
  for (veskReply *r : {get, set, wide, all}) freeBuilt(r);
}

class CommandRecords : public SharedHeapTest {};

TEST_F(CommandRecords, LearnedRecordsAndTableCopies) {
  int64_t live = veskSharedLiveBlocks();
  veskReply *e = entry("XSetId", -5, {"write", "denyoom", "fast"}, {"@write", "@stream", "@fast"});
  veskCommand *rec = veskCommandCreateReply(e);
  ASSERT_NE(nullptr, rec);
  EXPECT_EQ(VESK_CMD_LEARNED, rec->id);
  EXPECT_EQ("XSetId", std::string(rec->name.bytes, rec->name.length));
  EXPECT_NE(e->element[0]->str, rec->name.bytes) << "the name is copied";
  EXPECT_TRUE(veskShOwns(rec->name.bytes));
  EXPECT_EQ(0u, rec->name.flags);
  EXPECT_EQ(nullptr, rec->cacheCb);
  EXPECT_EQ(-5, rec->arity);
  EXPECT_EQ(VESK_CMD_FLAG_WRITE | VESK_CMD_FLAG_DENYOOM | VESK_CMD_FLAG_FAST, rec->flags);
  EXPECT_EQ(VESK_ACL_WRITE | VESK_ACL_STREAM | VESK_ACL_FAST, rec->aclCategories);
  uint32_t id;
  EXPECT_EQ(-1, veskCommandReplyToCmd(&id, e));
  veskCommandFree(rec, true);
  EXPECT_EQ(live, veskSharedLiveBlocks());

  /* Out of memory at either allocation: nothing left behind. */
  for (int n = 0; n < 2; n++) {
    veskSharedFailAfter(n);
    EXPECT_EQ(nullptr, veskCommandCreateReply(e));
    veskSharedFailAfter(-1);
    EXPECT_EQ(live, veskSharedLiveBlocks());
  }
  veskReply *bad = entry("bad", 1, {}, {}, VESK_REPLY_ARRAY);
  EXPECT_EQ(nullptr, veskCommandCreateReply(bad));
  EXPECT_EQ(live, veskSharedLiveBlocks());
  freeBuilt(bad);
  freeBuilt(e);

  uint32_t count = 0;
  veskCommand *copy = veskCommandsGetTable(&count);
  ASSERT_NE(nullptr, copy);
  EXPECT_EQ((uint32_t)VESK_COMMAND_COUNT, count);
  EXPECT_EQ(0, memcmp(copy, veskCommandTable, sizeof veskCommandTable));
  /* A copy's static name stays with the module when the record is released. */
  veskCommandFree(&copy[VESK_CMD_GET], false);
  EXPECT_EQ(nullptr, copy[VESK_CMD_GET].name.bytes);
  EXPECT_STREQ("GET", veskCommandTable[VESK_CMD_GET].name.bytes);
  veskSharedFree(copy);
  veskSharedFailAfter(0);
  EXPECT_EQ(nullptr, veskCommandsGetTable(&count));
  veskSharedFailAfter(-1);
  EXPECT_EQ(live, veskSharedLiveBlocks());
}

}  // namespace
