/* Shared strings, packed string arrays and reply copies: the static forms never allocate, packed
 * arrays have the exact block layout readers rely on, copies of every reply type equal their
 * originals and live wholly in the shared heap, and every path (including each out-of-memory
 * point) gives back exactly the blocks it took. */
#include <gtest/gtest.h>
#include <string.h>

#include <functional>

#include "reply_builders.h"
#include "shared_heap_env.h"
#include "shared_strings.h"

namespace {

class SharedStrings : public SharedHeapTest {};

bool allShared(const veskReply *r) {
  if (!veskShOwns(r)) return false;
  if (r->str && !veskShOwns(r->str)) return false;
  if (r->element && !veskShOwns(r->element)) return false;
  for (size_t i = 0; i < r->elements; i++)
    if (!allShared(r->element[i])) return false;
  return true;
}

/* Every reply type, nested: maps inside arrays, arrays inside maps, empty aggregates. */
veskReply *everyType() {
  return mkAgg(VESK_REPLY_ARRAY,
               {mkStr("plain"), mkStr(""), mkText(VESK_REPLY_STATUS, "OK"), mkText(VESK_REPLY_ERROR, "ERR bad"),
                mkInt(VESK_REPLY_INTEGER, -9223372036854775807LL - 1), mkNil(), mkDouble(-0.5, "-0.5"),
                mkInt(VESK_REPLY_BOOL, 1), mkText(VESK_REPLY_BIGNUM, "123456789012345678901234567890"),
                mkVerb("txt", "some verbatim"), mkAgg(VESK_REPLY_ATTR, {}),
                mkAgg(VESK_REPLY_MAP,
                      {mkStr("k1"), mkAgg(VESK_REPLY_SET, {mkStr("m1"), mkInt(VESK_REPLY_INTEGER, 7)}), mkStr("k2"),
                       mkAgg(VESK_REPLY_MAP, {mkStr("inner"), mkAgg(VESK_REPLY_ARRAY, {})})}),
                mkAgg(VESK_REPLY_ARRAY, {mkAgg(VESK_REPLY_ARRAY, {mkStr(std::string("bin\0ary", 7))})})});
}

/* Runs op with the k-th allocation failing for k = 0, 1, ... until op succeeds; every failed
 * attempt must leave the live-block count unchanged. Returns the number of failure points. */
int eachAllocationFailure(const std::function<bool()> &op, const std::function<void()> &undo) {
  for (int k = 0; k < 1000; k++) {
    int64_t before = veskSharedLiveBlocks();
    veskSharedFailAfter(k);
    bool ok = op();
    veskSharedFailAfter(-1);
    if (ok) {
      undo();
      EXPECT_EQ(before, veskSharedLiveBlocks());
      return k;
    }
    EXPECT_EQ(before, veskSharedLiveBlocks()) << "leak when allocation " << k << " fails";
  }
  ADD_FAILURE() << "operation never succeeded";
  return -1;
}

TEST_F(SharedStrings, StaticFormsNeverAllocate) {
  int64_t before = veskSharedLiveBlocks();
  veskString s;
  ASSERT_EQ(0, veskStringInitEx(&s, "abc", 0, true, 0));
  EXPECT_EQ(veskEmptyString.bytes, s.bytes);
  EXPECT_STREQ("", s.bytes);
  EXPECT_EQ(VESK_STRING_NOT_OWNED, s.flags);
  veskStringFree(&s, false);

  ASSERT_EQ(0, veskStringInitEx(&s, nullptr, 5, true, 0));
  EXPECT_EQ(nullptr, s.bytes);
  EXPECT_EQ(0u, s.length);
  EXPECT_EQ(VESK_STRING_NOT_OWNED, s.flags);

  /* Dup of an owned empty string gives the static form, not a new block. */
  veskString owned = {(char *)"", 0, 0}, dup;
  ASSERT_EQ(0, veskStringDup(&dup, &owned));
  EXPECT_EQ(veskEmptyString.bytes, dup.bytes);
  EXPECT_EQ(VESK_STRING_NOT_OWNED, dup.flags);
  ASSERT_EQ(0, veskStringDup(&dup, &veskNilString));
  EXPECT_EQ(nullptr, dup.bytes);
  EXPECT_EQ(before, veskSharedLiveBlocks());
}

TEST_F(SharedStrings, OwnedCopiesAndBorrowedBytes) {
  int64_t before = veskSharedLiveBlocks();
  const char src[] = {'a', 0, 'b'};
  veskString s;
  ASSERT_EQ(0, veskStringInitEx(&s, src, 3, true, 0));
  EXPECT_NE(src, s.bytes);
  EXPECT_TRUE(veskShOwns(s.bytes));
  EXPECT_EQ(0, memcmp(src, s.bytes, 3));
  EXPECT_EQ(0, s.bytes[3]);
  EXPECT_EQ(0u, s.flags);
  veskString d;
  ASSERT_EQ(0, veskStringDup(&d, &s));
  EXPECT_NE(s.bytes, d.bytes);
  EXPECT_EQ(0, memcmp(src, d.bytes, 3));
  veskStringFree(&d, false);
  EXPECT_EQ(nullptr, d.bytes);
  veskStringFree(&s, false);

  /* Without copy the record borrows the bytes with the caller's flags; freeing leaves them. */
  ASSERT_EQ(0, veskStringInitEx(&s, src, 3, false, VESK_STRING_NOT_OWNED));
  EXPECT_EQ(src, s.bytes);
  veskStringFree(&s, false);

  veskString *c = veskStringCreate("xyz", 3);
  ASSERT_NE(nullptr, c);
  EXPECT_STREQ("xyz", c->bytes);
  veskStringFree(c, true);
  /* A record for empty input is itself owned even though its bytes are the static form. */
  c = veskStringCreate("", 0);
  ASSERT_NE(nullptr, c);
  EXPECT_EQ(veskEmptyString.bytes, c->bytes);
  veskStringFree(c, true);
  EXPECT_EQ(before, veskSharedLiveBlocks());
}

TEST_F(SharedStrings, RefusesLengthsOf4GiB) {
  int64_t before = veskSharedLiveBlocks();
  veskString s = {(char *)"keep", 4, 0};
  EXPECT_EQ(-1, veskStringInitEx(&s, "x", size_t(1) << 32, true, 0));
  EXPECT_STREQ("keep", s.bytes);
  veskBuffer b = {};
  EXPECT_EQ(-1, veskBufferInit(&b, size_t(1) << 32));
  EXPECT_EQ(before, veskSharedLiveBlocks());
  ASSERT_EQ(0, veskBufferInit(&b, 100));
  EXPECT_EQ(0u, b.length);
  EXPECT_EQ(100u, b.capacity);
  for (int i = 0; i < 100; i++) ASSERT_EQ(0, b.bytes[i]);
  veskBufferFree(&b);
  EXPECT_EQ(before, veskSharedLiveBlocks());
}

TEST_F(SharedStrings, InitFromReply) {
  veskReply *r = mkStr("value"), *nil = mkNil(), *empty = mkStr("");
  veskString s;
  ASSERT_EQ(0, veskStringInitFromReply(&s, r));
  EXPECT_STREQ("value", s.bytes);
  EXPECT_EQ(0u, s.flags);
  veskStringFree(&s, false);
  ASSERT_EQ(0, veskStringInitFromReply(&s, nil));
  EXPECT_EQ(nullptr, s.bytes);
  ASSERT_EQ(0, veskStringInitFromReply(&s, empty));
  EXPECT_EQ(veskEmptyString.bytes, s.bytes);
  freeBuilt(r);
  freeBuilt(nil);
  freeBuilt(empty);
}

TEST_F(SharedStrings, PackedArrayLayout) {
  int64_t before = veskSharedLiveBlocks();
  veskReply *r = mkAgg(VESK_REPLY_ARRAY, {mkStr("a"), mkNil(), mkStr("")});
  veskStringArray a;
  ASSERT_EQ(VESK_PACK_OK, veskCopyReplyElements(&a, r));
  ASSERT_EQ(3u, a.count);
  EXPECT_EQ(3u, a.blockSize);
  EXPECT_EQ(3u, a.blockUsed);
  EXPECT_EQ(0, memcmp("a\0\0", a.block, 3));
  EXPECT_EQ(a.block, a.items[0].bytes);
  EXPECT_EQ(1u, a.items[0].length);
  EXPECT_EQ(nullptr, a.items[1].bytes);
  EXPECT_EQ(0u, a.items[1].length);
  EXPECT_EQ(a.block + 2, a.items[2].bytes);
  EXPECT_EQ(0u, a.items[2].length);
  veskStringArrayFree(&a);
  freeBuilt(r);

  /* A map keeps key, value order and counts both. */
  r = mkAgg(VESK_REPLY_MAP, {mkStr("k1"), mkStr("v1"), mkStr("k2"), mkNil()});
  veskArrayPayload p;
  ASSERT_EQ(VESK_PACK_OK, veskInitArrayFromReply(&p, r));
  ASSERT_EQ(4u, p.count);
  EXPECT_STREQ("k1", p.items[0].bytes);
  EXPECT_STREQ("v1", p.items[1].bytes);
  EXPECT_STREQ("k2", p.items[2].bytes);
  EXPECT_EQ(nullptr, p.items[3].bytes);
  EXPECT_EQ(p.items[1].bytes, p.items[0].bytes + 3);
  veskArrayPayloadFree(&p);
  freeBuilt(r);
  EXPECT_EQ(before, veskSharedLiveBlocks());
}

TEST_F(SharedStrings, PackingRefusesNonFlatAndEmptyAllocatesNothing) {
  int64_t before = veskSharedLiveBlocks();
  struct Case {
    const char *name;
    veskReply *reply;
    int expected;
  } cases[] = {
      {"integer element", mkAgg(VESK_REPLY_ARRAY, {mkStr("a"), mkInt(VESK_REPLY_INTEGER, 1)}), VESK_PACK_NOT_FLAT},
      {"nested array", mkAgg(VESK_REPLY_SET, {mkAgg(VESK_REPLY_ARRAY, {})}), VESK_PACK_NOT_FLAT},
      {"status element", mkAgg(VESK_REPLY_ARRAY, {mkText(VESK_REPLY_STATUS, "OK")}), VESK_PACK_NOT_FLAT},
      {"not an aggregate", mkStr("x"), VESK_PACK_NOT_FLAT},
      {"empty", mkAgg(VESK_REPLY_ARRAY, {}), VESK_PACK_OK},
  };
  for (const Case &c : cases) {
    veskStringArray a = {};
    EXPECT_EQ(c.expected, veskCopyReplyElements(&a, c.reply)) << c.name;
    EXPECT_EQ(before, veskSharedLiveBlocks()) << c.name;
    EXPECT_EQ(0u, a.count) << c.name;
    EXPECT_EQ(0u, a.blockSize) << c.name;
    freeBuilt(c.reply);
  }
}

TEST_F(SharedStrings, CloneOfEveryTypeEqualsOriginalAndFreesCompletely) {
  int64_t before = veskSharedLiveBlocks();
  uint64_t bytesBefore = heapAllocatedBytes();
  veskReply *orig = everyType();
  veskReply *copy = veskCloneRedisReply(orig);
  ASSERT_NE(nullptr, copy);
  EXPECT_EQ("", replyDiff(orig, copy));
  EXPECT_TRUE(allShared(copy));
  EXPECT_GT(veskSharedLiveBlocks(), before);
  veskReplyCopyFree(copy);
  EXPECT_EQ(before, veskSharedLiveBlocks());

  /* A map copied on its own keeps its type and key/value order. */
  veskReply *map = orig->element[11];
  copy = veskCloneRedisReply(map);
  ASSERT_NE(nullptr, copy);
  EXPECT_EQ(VESK_REPLY_MAP, copy->type);
  EXPECT_STREQ("k1", copy->element[0]->str);
  EXPECT_STREQ("k2", copy->element[2]->str);
  veskReplyCopyFree(copy);
  freeBuilt(orig);
  EXPECT_EQ(before, veskSharedLiveBlocks());
  EXPECT_EQ(bytesBefore, heapAllocatedBytes());
}

TEST_F(SharedStrings, CloneRefusesPushAnywhere) {
  int64_t before = veskSharedLiveBlocks();
  veskReply *r = mkAgg(VESK_REPLY_ARRAY, {mkStr("a"), mkAgg(VESK_REPLY_MAP, {mkStr("k"), mkAgg(VESK_REPLY_PUSH, {})})});
  EXPECT_EQ(nullptr, veskCloneRedisReply(r));
  EXPECT_EQ(before, veskSharedLiveBlocks());
  freeBuilt(r);
}

TEST_F(SharedStrings, EveryOutOfMemoryPointFreesWhatItBuilt) {
  veskReply *orig = everyType();
  veskReply *copy = nullptr;
  int points = eachAllocationFailure([&] { return (copy = veskCloneRedisReply(orig)) != nullptr; },
                                     [&] { veskReplyCopyFree(copy); });
  EXPECT_GT(points, 20);

  veskReply *flat = mkAgg(VESK_REPLY_ARRAY, {mkStr("a"), mkStr("b")});
  veskStringArray a = {};
  EXPECT_EQ(2, eachAllocationFailure([&] { return veskCopyReplyElements(&a, flat) == VESK_PACK_OK; },
                                     [&] { veskStringArrayFree(&a); }));
  veskString *s = nullptr;
  EXPECT_EQ(2, eachAllocationFailure([&] { return (s = veskStringCreate("abc", 3)) != nullptr; },
                                     [&] { veskStringFree(s, true); }));
  freeBuilt(orig);
  freeBuilt(flat);
}

}  // namespace
