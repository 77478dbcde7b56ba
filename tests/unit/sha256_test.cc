/* Known answers for SHA-256 (FIPS 180-4 examples) and HMAC-SHA256 (RFC 4231), and agreement with
 * OpenSSL over many lengths and split points. */
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <string>

#include "sha256.h"

namespace {

std::string hex(const uint8_t *p, size_t n) {
  static const char d[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; i++) s += d[p[i] >> 4], s += d[p[i] & 15];
  return s;
}

TEST(Sha256, KnownAnswers) {
  struct { std::string in, want; } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
  };
  for (auto &c : cases) {
    uint8_t out[32];
    veskSha256(c.in.data(), c.in.size(), out);
    EXPECT_EQ(c.want, hex(out, 32)) << c.in;
  }
  /* RFC 4231 test case 2. */
  uint8_t mac[32];
  veskHmacSha256("Jefe", 4, "what do ya want for nothing?", 28, mac);
  EXPECT_EQ("5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843", hex(mac, 32));
}

TEST(Sha256, AgreesWithOpenSslAtEveryLengthAndSplit) {
  std::string data;
  for (int i = 0; i < 300; i++) data += (char)(i * 37 + 11);
  for (size_t n = 0; n <= data.size(); n++) {
    uint8_t ours[32], theirs[32];
    unsigned len = 0;
    veskSha256Ctx ctx;
    veskSha256Init(&ctx);
    veskSha256Update(&ctx, data.data(), n / 3);
    veskSha256Update(&ctx, data.data() + n / 3, n - n / 3);
    veskSha256Final(&ctx, ours);
    EVP_Digest(data.data(), n, theirs, &len, EVP_sha256(), nullptr);
    ASSERT_EQ(hex(theirs, 32), hex(ours, 32)) << n;
    /* Keys longer than a block are hashed first. */
    veskHmacSha256(data.data(), n % 130, data.data(), n, ours);
    HMAC(EVP_sha256(), data.data(), (int)(n % 130), (const uint8_t *)data.data(), n, theirs, &len);
    ASSERT_EQ(hex(theirs, 32), hex(ours, 32)) << "hmac " << n;
  }
}

}  // namespace
