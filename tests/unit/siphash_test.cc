/* SipHash against known answers (the reference vectors for 2-4; for 1-3, values computed with a
 * separate implementation), and the key sets' hash: keyed by the run's secret, so keys built to
 * collide under a multiply-and-add hash do not collide, whatever the set's seed. */
#include <gtest/gtest.h>

#include <string>

#include "cache.h"
#include "siphash.h"

namespace {

/* Key 00..0f, message 00..(n-1). */
struct Vector {
  size_t length;
  uint64_t sip24, sip13;
};
const Vector kVectors[] = {
    {0, 0x726fdb47dd0e0e31ull, 0xabac0158050fc4dcull},  {1, 0x74f839c593dc67fdull, 0xc9f49bf37d57ca93ull},
    {7, 0xab0200f58b01d137ull, 0xd3927d989bb11140ull},  {8, 0x93f5f5799a932462ull, 0x369095118d299a8eull},
    {15, 0xa129ca6149be45e5ull, 0xd320d86d2a519956ull}, {16, 0x3f2acc7f57c29bdbull, 0xcc4fdd1a7d908b66ull},
    {63, 0x958a324ceb064572ull, 0x9d199062b7bbb3a8ull},
};

TEST(SipHash, KnownAnswers) {
  uint8_t keyBytes[16], msg[64];
  for (int i = 0; i < 16; i++) keyBytes[i] = (uint8_t)i;
  for (int i = 0; i < 64; i++) msg[i] = (uint8_t)i;
  veskSipKey key = veskSipKeyFrom(keyBytes);
  for (const Vector &v : kVectors) {
    EXPECT_EQ(v.sip24, veskSipHash24(key, msg, v.length)) << v.length;
    EXPECT_EQ(v.sip13, veskSipHash13(key, msg, v.length)) << v.length;
  }
}

TEST(SipHash, FoldedFormHashesTheLowerCasedBytes) {
  veskSipKey key{0x0123456789abcdefull, 0xfedcba9876543210ull};
  /* Lengths across a word boundary; bytes above 0x7f pass through tolower as unsigned chars. */
  std::string mixed = "HgetAll\xC9XYZ-zRangeByScore", lower = "hgetall\xC9xyz-zrangebyscore";
  for (size_t n = 0; n <= mixed.size(); n++)
    EXPECT_EQ(veskSipHash13(key, lower.data(), n), veskSipHash13i(key, mixed.data(), n)) << n;
}

unsigned long hashOf(const char *s, unsigned long seed) {
  veskKeyPair k{s, (uint32_t)strlen(s)};
  return veskCacheRhsHash(&k, seed);
}

TEST(SipHash, KeySetHashIsKeyedBySecretAndSeed) {
  uint8_t a[16] = {1, 2, 3}, b[16] = {9, 8, 7};
  veskCacheSetHashKey(a);
  /* "Ab" and "BA" collide under h*33+c from any seed (65*33+98 == 66*33+65). */
  for (unsigned long seed : {0ul, 1ul, 12345ul, ~0ul}) EXPECT_NE(hashOf("Ab", seed), hashOf("BA", seed)) << seed;
  unsigned long underA = hashOf("user:42", 7);
  EXPECT_NE(underA, hashOf("user:42", 8));
  veskCacheSetHashKey(b);
  EXPECT_NE(underA, hashOf("user:42", 7));
  veskCacheSetHashKey(a);
  EXPECT_EQ(underA, hashOf("user:42", 7));
  veskKeyPair upper{"GET", 3}, lower{"get", 3};
  EXPECT_EQ(veskCacheRhsHashi(&upper, 5), veskCacheRhsHashi(&lower, 5));
}

}  // namespace
