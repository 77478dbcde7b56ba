/* Key records against a reference rendering: every type built from replies, the sentinels that
 * stand in for empty, zero and missing values, member maps (sizes, growth, high bytes, partial
 * knowledge), clones, lengths, and frees that return every block, also after allocation
 * failures at each step. */
#include "keys.h"

#include <gtest/gtest.h>

#include <string>

#include "cache_helpers.h"
#include "command_table.h"
#include "reply_builders.h"
#include "shared_heap_env.h"

namespace {

using namespace veskTest;

class Keys : public SharedHeapTest {};

TEST_F(Keys, RecordsFromRepliesMatchTheirReference) {
  const uint8_t C = VESK_KEYF_COMPLETE;
  struct Case {
    const char *name;
    uint32_t type;
    uint8_t flags;
    veskReply *reply;
    std::string want;
    const veskKeyRecord *sentinel; /* the record must be exactly this one */
  } cases[] = {
      {"string", VESK_KEY_STRING, C, mkStr(std::string("a\0b", 3)), std::string("string[c]:a\0b", 13), nullptr},
      {"empty string, whole", VESK_KEY_STRING, C, mkStr(""), "", &veskEmptyStringKey},
      {"empty string, part", VESK_KEY_STRING, 0, mkStr(""), "", &veskNilKey},
      {"nil", VESK_KEY_STRING, C, mkNil(), "", &veskNilKey},
      {"integer", VESK_KEY_INTEGER, 0, mkInt(VESK_REPLY_INTEGER, -42), "integer[c]:-42", nullptr},
      {"zero", VESK_KEY_INTEGER, 0, mkInt(VESK_REPLY_INTEGER, 0), "", &veskZeroKey},
      {"hash keeps the server's order", VESK_KEY_HASH, C,
       mkAgg(VESK_REPLY_MAP, {mkStr("z"), mkStr("1"), mkStr("10"), mkStr(""), mkStr("a"), mkInt(VESK_REPLY_INTEGER, 7)}),
       "hash[c]:{z=1,10=,a=:7}", nullptr},
      {"set keeps the server's order", VESK_KEY_SET, C, mkAgg(VESK_REPLY_SET, {mkStr("c"), mkStr("a"), mkStr("b")}),
       "set[c]:{c,a,b}", nullptr},
      {"list with empty and nil elements", VESK_KEY_LIST, C,
       mkAgg(VESK_REPLY_ARRAY, {mkStr("x"), mkStr(""), mkNil()}), "list[cl3]:[x,,nil]", nullptr},
      {"list prefix", VESK_KEY_LIST, 0, mkAgg(VESK_REPLY_ARRAY, {mkStr("x")}), "list[]:[x]", nullptr},
      {"empty whole collection", VESK_KEY_HASH, C, mkAgg(VESK_REPLY_MAP, {}), "", &veskNilKey},
      {"empty partial collection", VESK_KEY_LIST, 0, mkAgg(VESK_REPLY_ARRAY, {}), "", &veskEmptyArrayKey},
      {"string from an array", VESK_KEY_STRING, C, mkAgg(VESK_REPLY_ARRAY, {mkStr("x")}), "(null)", nullptr},
      {"list with a nested array", VESK_KEY_LIST, C,
       mkAgg(VESK_REPLY_ARRAY, {mkStr("x"), mkAgg(VESK_REPLY_ARRAY, {mkStr("y")})}), "(null)", nullptr},
      {"hash with an odd count", VESK_KEY_HASH, C, mkAgg(VESK_REPLY_ARRAY, {mkStr("f")}), "(null)", nullptr},
  };
  for (Case &c : cases) {
    int64_t before = veskSharedLiveBlocks();
    veskKeyRecord *r = veskKeyFromReply(c.type, c.flags, c.reply);
    if (c.sentinel) {
      EXPECT_EQ(c.sentinel, r) << c.name;
    } else {
      EXPECT_EQ(c.want, recordText(r)) << c.name;
    }
    veskKeyFree(r);
    EXPECT_EQ(before, veskSharedLiveBlocks()) << c.name;
    freeBuilt(c.reply);
  }
}

TEST_F(Keys, SentinelsAndTheirSelectors) {
  EXPECT_EQ(&veskNilKey, veskGetNullKey(VESK_KEY_STRING));
  EXPECT_EQ(&veskZeroKey, veskGetNullKey(VESK_KEY_INTEGER));
  EXPECT_EQ(&veskEmptyArrayKey, veskGetNullKey(VESK_KEY_HASH));
  EXPECT_EQ(&veskEmptyHashKey, veskNullCollectionCast(&veskEmptyArrayKey, VESK_KEY_HASH));
  EXPECT_EQ(&veskEmptySetKey, veskNullCollectionCast(&veskEmptyArrayKey, VESK_KEY_SET));
  EXPECT_EQ(&veskEmptyArrayKey, veskNullCollectionCast(&veskEmptyArrayKey, VESK_KEY_LIST));
  EXPECT_EQ(nullptr, veskNullCollectionCast(&veskEmptyHashKey, VESK_KEY_HASH));
  EXPECT_EQ(1, veskKeyExists(&veskNilKey));
  EXPECT_EQ(0, veskKeyExists(&veskExistsKey));
  EXPECT_EQ(std::string("nil[se]"), recordText(veskGetExistsKey(1)));
  EXPECT_EQ(&veskNilKey, veskGetExistsKey(0));
  EXPECT_EQ("string[sc]:", recordText(&veskEmptyStringKey));
  /* Static records read as length 0 and are never freed. */
  EXPECT_EQ(0, veskKeyRealLen(&veskEmptySetKey));
  veskKeyFree(&veskZeroKey);
  EXPECT_EQ(VESK_KEY_INTEGER, veskZeroKey.type);
  EXPECT_TRUE(veskIsNilCollection(&veskEmptySetKey));
  EXPECT_FALSE(veskIsNilCollection(&veskZeroKey));
  EXPECT_EQ(VESK_KEY_SET, veskCmdToKeyType(VESK_CMD_SMISMEMBER));
  EXPECT_EQ(VESK_KEY_NIL, veskCmdToKeyType(VESK_CMD_EXISTS));
}

TEST_F(Keys, MapSizesAndGrowth) {
  EXPECT_EQ(1u, veskGetMapSize(0));
  EXPECT_EQ(2u, veskGetMapSize(1));
  EXPECT_EQ(5u, veskGetMapSize(4));
  EXPECT_EQ(11u, veskGetMapSize(10));
  EXPECT_EQ(20u, veskGetMapSize(17));

  veskReply *h = mkAgg(VESK_REPLY_MAP, {});
  veskReply *s = mkAgg(VESK_REPLY_SET, {});
  std::vector<veskReply *> hk, sk;
  for (int i = 0; i < 10; i++) {
    hk.push_back(mkStr("f" + std::to_string(i)));
    hk.push_back(mkStr("v" + std::to_string(i)));
    sk.push_back(mkStr("m" + std::to_string(i)));
  }
  auto fill = [](veskReply *r, std::vector<veskReply *> &v) {
    r->elements = v.size();
    r->element = (veskReply **)calloc(v.size(), sizeof(veskReply *));
    for (size_t i = 0; i < v.size(); i++) r->element[i] = v[i];
  };
  fill(h, hk);
  fill(s, sk);
  veskKeyRecord *hash = veskKeyFromReply(VESK_KEY_HASH, VESK_KEYF_COMPLETE, h);
  veskKeyRecord *set = veskKeyFromReply(VESK_KEY_SET, VESK_KEYF_COMPLETE, s);
  ASSERT_TRUE(hash && set);
  EXPECT_EQ(23u, hash->capacity); /* sized for names and values: never grows */
  EXPECT_EQ(22u, set->capacity);  /* 11 slots, doubled at the tenth member */
  EXPECT_EQ(10u, hash->count);
  EXPECT_EQ(10, veskKeyRealLen(set));
  for (int i = 0; i < 10; i++) {
    int st = -1;
    std::string f = "f" + std::to_string(i), m = "m" + std::to_string(i);
    veskMapEntry *e = veskMapGetEx(hash, &st, f.data(), f.size());
    ASSERT_NE(nullptr, e) << f;
    EXPECT_EQ("v" + std::to_string(i), std::string(e->value.str->bytes, e->value.str->length));
    EXPECT_NE(nullptr, veskMapGetEx(set, &st, m.data(), m.size())) << m;
  }
  int st = -1;
  EXPECT_EQ(nullptr, veskMapGetEx(hash, &st, "nope", 4));
  EXPECT_EQ(1, st); /* complete: a missing field is known absent */
  veskKeyFree(hash);
  veskKeyFree(set);
  freeBuilt(h);
  freeBuilt(s);
}

TEST_F(Keys, HighBytesAreFoundByEveryMapOperation) {
  veskKeyRecord *r = veskKeyCreate(VESK_KEY_SET, 0);
  ASSERT_NE(nullptr, r);
  const std::string names[] = {"\x80", "\xff\xfe", "a\xc3\xa9", std::string("\0\x90", 2)};
  for (const std::string &n : names) ASSERT_EQ(0, veskKeyFlagExists(r, n.data(), n.size(), 1));
  for (const std::string &n : names) {
    int st = -1;
    veskMapGetEx(r, &st, n.data(), n.size());
    EXPECT_EQ(0, st) << n;
  }
  EXPECT_EQ(1, veskKeyUnflagExists(r, names[1].data(), names[1].size()));
  int st = -1;
  veskMapGetEx(r, &st, "\x81", 1);
  EXPECT_EQ(2, st); /* not complete: unknown */
  /* The hash sign-extends bytes above 0x7F. */
  EXPECT_NE(veMapHash("\x80", 1), 0xcbf29ce484222325ull ^ 0x80ull);
  EXPECT_EQ((0xcbf29ce484222325ull ^ 0xFFFFFFFFFFFFFF80ull) * 0x100000001b3ull, veMapHash("\x80", 1));
  veskKeyFree(r);
}

TEST_F(Keys, PartialHashKnowledgeAndClones) {
  int64_t base = veskSharedLiveBlocks();
  veskReply *vals = mkAgg(VESK_REPLY_ARRAY, {mkStr("1"), mkStr("1")});
  FakeRequest twice(VESK_CMD_HMGET, {"HMGET", "h", "f", "f"});
  veskKeyRecord *r = veskCreateHashMems(twice.get(), vals);
  ASSERT_NE(nullptr, r);
  EXPECT_EQ(1u, r->count); /* a field named twice is stored once */

  veskReply *nil = mkNil();
  FakeRequest hget(VESK_CMD_HGET, {"HGET", "h", "g"});
  veskKeyRecord *merged = veskMergeHashMems(hget.get(), r, nil);
  ASSERT_NE(nullptr, merged);
  EXPECT_EQ(2u, merged->count);
  EXPECT_EQ(0, merged->flags & VESK_KEYF_COMPLETE);
  int st = -1;
  veskMapEntry *g = veskMapGetEx(merged, &st, "g", 1);
  ASSERT_NE(nullptr, g);
  EXPECT_TRUE(g->flags & VESK_MAPF_NIL);

  /* Membership over a held value keeps the value but answers membership only. */
  ASSERT_EQ(0, veskKeyFlagExists(merged, "f", 1, 1));
  EXPECT_EQ(nullptr, veskMapGetEx(merged, &st, "f", 1));
  EXPECT_EQ(0, st);
  EXPECT_EQ(2, (veskMapGetEx(merged, &st, "zz", 2), st));

  /* A clone of a complete record is neither complete nor length-known. */
  veskReply *all = mkAgg(VESK_REPLY_MAP, {mkStr("a"), mkStr("1")});
  veskKeyRecord *whole = veskKeyFromReply(VESK_KEY_HASH, VESK_KEYF_COMPLETE, all);
  veskKeySetLen(whole, 1);
  veskKeyRecord *c = veskKeyClone(whole);
  ASSERT_NE(nullptr, c);
  EXPECT_EQ("hash[]:{a=1}", recordText(c));
  EXPECT_EQ(-1, veskKeyRealLen(c));
  veskMapGetEx(c, &st, "b", 1);
  EXPECT_EQ(2, st);
  EXPECT_EQ(-1, veskKeyFlagExists(whole, "b", 1, 1)) << "a complete record refuses membership changes";
  EXPECT_EQ(&veskEmptySetKey, veskKeyClone(&veskEmptySetKey));

  for (veskKeyRecord *x : {r, merged, whole, c}) veskKeyFree(x);
  EXPECT_EQ(base, veskSharedLiveBlocks());
  freeBuilt(vals);
  freeBuilt(nil);
  freeBuilt(all);
}

TEST_F(Keys, LengthsByKind) {
  veskKeyRecord *len = veskLenKeyCreate(VESK_KEY_SET, 5);
  EXPECT_EQ("set[l5]", recordText(len));
  EXPECT_EQ(5, veskKeyRealLen(len));
  EXPECT_EQ(0u, veskKeyLocalLen(len));
  EXPECT_EQ(&veskNilKey, veskLenKeyCreate(VESK_KEY_LIST, 0));
  EXPECT_EQ(-1, veskKeySetLen(len, 1ull << 32));
  veskKeyFree(len);

  veskReply *part = mkAgg(VESK_REPLY_ARRAY, {mkStr("a"), mkStr("b")});
  veskKeyRecord *prefix = veskKeyFromReply(VESK_KEY_LIST, 0, part);
  EXPECT_EQ(0xFFFFFFFFu, prefix->realLength);
  EXPECT_EQ(-1, veskKeyRealLen(prefix));
  EXPECT_EQ(2u, veskKeyLocalLen(prefix));
  /* Three blocks however many elements: record, items, one exact string block. */
  EXPECT_EQ(4u, prefix->bufferSize);
  veskKeySetLen(prefix, 9);
  EXPECT_EQ(9, veskKeyRealLen(prefix));
  veskKeyFree(prefix);
  freeBuilt(part);
}

TEST_F(Keys, AllocationFailuresAtEveryStepLeaveNothingBehind) {
  veskReply *hash = mkAgg(VESK_REPLY_MAP, {mkStr("a"), mkStr("1"), mkStr("b"), mkInt(VESK_REPLY_INTEGER, 2),
                                           mkStr("c"), mkStr("3")});
  veskReply *list = mkAgg(VESK_REPLY_ARRAY, {mkStr("x"), mkStr("y")});
  veskReply *str = mkStr("value");
  struct Case {
    uint32_t type;
    veskReply *reply;
  } cases[] = {{VESK_KEY_HASH, hash}, {VESK_KEY_SET, list}, {VESK_KEY_LIST, list}, {VESK_KEY_STRING, str}};
  for (const Case &c : cases) {
    bool built = false;
    for (int64_t n = 0; n < 64 && !built; n++) {
      int64_t base = veskSharedLiveBlocks();
      veskSharedFailAfter(n);
      veskKeyRecord *r = veskKeyFromReply(c.type, VESK_KEYF_COMPLETE, c.reply);
      veskKeyRecord *clone = r && (c.type == VESK_KEY_HASH || c.type == VESK_KEY_SET) ? veskKeyClone(r) : nullptr;
      veskSharedFailAfter(-1);
      built = r && (clone || !(c.type == VESK_KEY_HASH || c.type == VESK_KEY_SET));
      veskKeyFree(clone);
      veskKeyFree(r);
      ASSERT_EQ(base, veskSharedLiveBlocks()) << veskKeyTypeToString(c.type) << " failing after " << n;
    }
    EXPECT_TRUE(built) << veskKeyTypeToString(c.type);
  }
  freeBuilt(hash);
  freeBuilt(list);
  freeBuilt(str);
}

}  // namespace
