/* Links: the password cipher, link keys, INFO parsing, the registry, and connecting against real
 * redis-server processes, both with a loop the test drives itself (to watch the handshake and
 * recovery step by step) and through the running cache worker with connection requests from
 * this process and from forked children (TCP, Unix socket, TLS, ACL users, databases, restarts,
 * waits that end). */
#include <gtest/gtest.h>

#include <dirent.h>
#include <ev.h>
#include <openssl/hmac.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "conn_requests.h"
#include "connection.h"
#include "links.h"
#include "owner.h"
#include "redis_fixture.h"
#include "shared_heap.h"
#include "shared_strings.h"
#include "vesk_shared.h"
#include "worker_fixture.h"

namespace {

using namespace veskTest;
using Clock = std::chrono::steady_clock;

double Since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

/* Connection parameters with their strings kept alive. */
struct Body {
  veskConnBody b{};
  std::string host, user, pass;
  std::vector<uint8_t> blocks;

  static Body Tcp(int port, int db = 0, const std::string &host = "127.0.0.1") {
    Body x;
    x.b.kind = VESK_LINK_TCP;
    x.b.port = port;
    x.b.database = db;
    x.host = host;
    return x;
  }
  static Body Unix(const std::string &path, int db = 0) {
    Body x;
    x.b.kind = VESK_LINK_UNIX;
    x.b.database = db;
    x.host = path;
    return x;
  }
  Body &Auth(const std::string &u, const std::string &p) {
    user = u;
    pass = p;
    b.passwordKind = VESK_PASS_PLAIN;
    return *this;
  }
  Body &User(const std::string &u) {
    user = u;
    return *this;
  }
  /* The same password, enciphered under key, as a request slot carries it. */
  Body &Enciphered(const uint8_t key[16]) {
    blocks.assign(VESK_PASS_BLOCKS * 8, 0);
    int n = veskXteaEncodePass(blocks.data(), VESK_PASS_BLOCKS, pass.data(), pass.size(), key);
    b.passwordKind = VESK_PASS_ENCIPHERED;
    b.passBlockCount = (uint64_t)n;
    b.passLength = pass.size();
    return *this;
  }
  Body &Tls(const std::string &ca, int verify = VESK_TLS_VERIFY_DEFAULT, const std::string &peer = "") {
    b.tls.enabled = 1;
    b.tls.verify = (uint8_t)verify;
    snprintf(b.tls.caFile, sizeof b.tls.caFile, "%s", ca.c_str());
    snprintf(b.tls.peerName, sizeof b.tls.peerName, "%s", peer.c_str());
    return *this;
  }
  Body &ConnectTimeout(int64_t sec, int32_t usec) {
    b.connectTimeout = {sec, usec};
    return *this;
  }
  const veskConnBody *get() {
    b.host = host.data();
    b.hostLength = (uint32_t)host.size();
    b.user = user.empty() ? nullptr : user.data();
    b.userLength = (uint32_t)user.size();
    b.password = pass.data();
    b.passwordLength = (uint32_t)pass.size();
    b.passBlocks = blocks.empty() ? nullptr : blocks.data();
    return &b;
  }
};

std::string KeyOf(Body &body, const uint8_t secret[16], const uint8_t salt[16]) {
  char buf[VESK_LINK_KEY_SIZE];
  int n = veskLinkKeyFormat(buf, sizeof buf, body.get(), secret, salt);
  return n < 0 ? "<error>" : std::string(buf, (size_t)n);
}

/* ---- the cipher --------------------------------------------------------------------------- */

/* The published chain of vectors (one block, iteration counts 1 to 64): six words, data then
 * key, enciphered with n iterations and rotated left by one word, for n = 1 .. 64. The rows are
 * the state after enciphering with n a power of two; decoding in reverse returns to zeros. */
TEST(LinkCipher, MatchesThePublishedVectorChain) {
  const uint32_t rows[7][6] = {
      {0x00000000, 0x9e3779b9, 0x00000000, 0x00000000, 0x00000000, 0x00000000},
      {0xec01a1de, 0xaaa0256d, 0x00000000, 0x00000000, 0x00000000, 0x00000000},
      {0xbc3a7de2, 0x4e238eb9, 0x00000000, 0x00000000, 0xec01a1de, 0x114f6d74},
      {0x31c5fa6c, 0x241756d6, 0xbc3a7de2, 0x845846cf, 0x2794a127, 0x6b8ea8b8},
      {0x1d8e6992, 0x9a478905, 0x6a1d78c8, 0x08c86d67, 0x2a65bfbe, 0xb4bd6e46},
      {0xd26428af, 0x0a202283, 0x27f917b1, 0xc1da8993, 0x60e2acaa, 0xa6eb923d},
      {0x7a01cbc9, 0xb03d6068, 0x62ee209f, 0x069b7afc, 0x376a8936, 0xcdc9e923},
  };
  uint32_t pz[6] = {0};
  int row = 0;
  for (unsigned n = 1; n <= 64; n++) {
    veskXteaEncipher(pz, pz + 2, n);
    if ((n & (n - 1)) == 0) {
      for (int i = 0; i < 6; i++) ASSERT_EQ(rows[row][i], pz[i]) << "n=" << n << " word " << i;
      row++;
    }
    uint32_t first = pz[0];
    memmove(pz, pz + 1, 5 * sizeof pz[0]);
    pz[5] = first;
  }
  for (unsigned n = 64; n >= 1; n--) {
    uint32_t last = pz[5];
    memmove(pz + 1, pz, 5 * sizeof pz[0]);
    pz[0] = last;
    veskXteaDecipher(pz, pz + 2, n);
  }
  for (uint32_t w : pz) EXPECT_EQ(0u, w);
}

TEST(LinkCipher, PasswordsRoundTrip) {
  const uint8_t key[16] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 0xff, 0xfe, 0x10, 0x20, 0x30, 0x40};
  uint8_t other[16];
  memcpy(other, key, 16);
  other[15] ^= 1;
  std::string pass;
  for (size_t len = 0; len <= VESK_LINK_PASS_MAX; len++) {
    uint8_t blocks[VESK_PASS_BLOCKS * 8];
    int n = veskXteaEncodePass(blocks, VESK_PASS_BLOCKS, pass.data(), pass.size(), key);
    ASSERT_EQ((int)(len / 8 + 1), n) << len;
    if (len >= 8) {
      EXPECT_NE(0, memcmp(blocks, pass.data(), 8)) << "enciphered, not copied";
    }
    /* 64 iterations on little-endian words: the first block equals the block function's output. */
    uint32_t v[2] = {0, 0}, k[4];
    memcpy(v, pass.data(), len < 8 ? len : 8);
    memcpy(k, key, 16);
    veskXteaEncipher(v, k, 64);
    EXPECT_EQ(0, memcmp(v, blocks, 8)) << len;
    char out[VESK_LINK_PASS_MAX + 1];
    ASSERT_EQ(0, veskXteaDecodePass(out, sizeof out, blocks, (uint64_t)n, len, key));
    EXPECT_EQ(pass, std::string(out, len));
    EXPECT_EQ(0, out[len]);
    if (len >= 4) {
      ASSERT_EQ(0, veskXteaDecodePass(out, sizeof out, blocks, (uint64_t)n, len, other));
      EXPECT_NE(pass, std::string(out, len)) << "another key does not decipher it";
    }
    pass.push_back((char)(len * 37 + 1)); /* includes a NUL byte and bytes above 0x7f */
  }
  uint8_t blocks[VESK_PASS_BLOCKS * 8];
  EXPECT_EQ(2, veskXteaEncodePass(blocks, VESK_PASS_BLOCKS, "12345678", 8, key)) << "a multiple of 8 gets a padding block";
  EXPECT_EQ(-1, veskXteaEncodePass(blocks, 2, "0123456789abcdef", 16, key));
  char out[8];
  EXPECT_EQ(-1, veskXteaDecodePass(out, sizeof out, blocks, 2, 8, key)) << "no room for the NUL";
  EXPECT_EQ(-1, veskXteaDecodePass(out, sizeof out, blocks, 17, 4, key));
  EXPECT_EQ(-1, veskXteaDecodePass(out, sizeof out, blocks, 1, 9, key));
}

/* ---- keys --------------------------------------------------------------------------------- */

const uint8_t kSecret[16] = {0x5e, 0xc7, 0xe7};
const uint8_t kSalt[16] = {0x5a, 0x17};

TEST(LinkKeys, Formats) {
  const std::regex digest("^(tcp|tls|unix)://[0-9a-f]{64}@.*$");
  struct Case {
    const char *what;
    Body body;
    std::string key; /* "" when the key must carry a digest */
  } cases[] = {
      {"tcp", Body::Tcp(6379), "tcp://default@127.0.0.1:6379"},
      {"tcp db 3", Body::Tcp(6380, 3, "localhost"), "tcp://default@localhost:6380::3"},
      {"unix db 3", Body::Unix("/path", 3), "unix://anon@/path::3"},
      {"unix", Body::Unix("/tmp/redis.sock"), "unix://anon@/tmp/redis.sock"},
      {"host name in any case", Body::Tcp(6380, 0, "LocalHost"), "tcp://default@localhost:6380"},
      {"socket path keeps its case", Body::Unix("/tmp/Redis.SOCK"), "unix://anon@/tmp/Redis.SOCK"},
      {"user and password", Body::Tcp(6379).Auth("alice", "secret"), ""},
      {"password only", Body::Tcp(6379).Auth("", "secret"), ""},
      {"user only", Body::Tcp(6379).User("alice"), ""},
      {"unix with password", Body::Unix("/s", 2).Auth("", "pw"), ""},
  };
  for (Case &k : cases) {
    std::string key = KeyOf(k.body, kSecret, kSalt);
    if (!k.key.empty()) {
      EXPECT_EQ(k.key, key) << k.what;
    } else {
      EXPECT_TRUE(std::regex_match(key, digest)) << k.what << ": " << key;
    }
  }
  Body sock = Body::Unix("/s", 2).Auth("", "pw");
  EXPECT_TRUE(std::regex_match(KeyOf(sock, kSecret, kSalt), std::regex("^unix://[0-9a-f]{64}@/s::2$")));

  /* TLS keys name their settings, so differently checked connections are never shared. */
  Body tls = Body::Tcp(6379).Tls("/ca.pem");
  std::string tlsKey = KeyOf(tls, kSecret, kSalt);
  EXPECT_TRUE(std::regex_match(tlsKey, std::regex("^tls://default@127\\.0\\.0\\.1:6379#[0-9a-f]{16}$"))) << tlsKey;
  Body tlsNoVerify = Body::Tcp(6379).Tls("/ca.pem", 0), tlsPeer = Body::Tcp(6379).Tls("/ca.pem", 6, "redis.example"),
       tlsOtherCa = Body::Tcp(6379).Tls("/other.pem");
  std::set<std::string> tlsKeys = {tlsKey, KeyOf(tlsNoVerify, kSecret, kSalt), KeyOf(tlsPeer, kSecret, kSalt),
                                   KeyOf(tlsOtherCa, kSecret, kSalt)};
  EXPECT_EQ(4u, tlsKeys.size());

  /* The formatted length comes back even when the buffer is too small. */
  Body tcp = Body::Tcp(6379);
  char small[8];
  EXPECT_EQ(28, veskLinkKeyFormat(small, sizeof small, tcp.get(), kSecret, kSalt));
  EXPECT_STREQ("tcp://d", small);
  /* Credentials beyond the limits give no key. */
  Body longUser = Body::Tcp(6379).Auth(std::string(64, 'u'), "p");
  Body longPass = Body::Tcp(6379).Auth("u", std::string(128, 'p'));
  EXPECT_EQ("<error>", KeyOf(longUser, kSecret, kSalt));
  EXPECT_EQ("<error>", KeyOf(longPass, kSecret, kSalt));
}

TEST(LinkKeys, CredentialDigest) {
  Body plain = Body::Tcp(6379).Auth("alice", "secret");
  std::string key = KeyOf(plain, kSecret, kSalt);
  /* The digest is an HMAC-SHA256 under the secret over the length-prefixed fields and the salt. */
  std::string msg;
  auto field = [&](const std::string &f) {
    uint32_t n = (uint32_t)f.size();
    msg.append((const char *)&n, 4).append(f);
  };
  field("alice");
  field("secret");
  msg.append((const char *)kSalt, 16);
  unsigned char md[32];
  unsigned int len = 0;
  HMAC(EVP_sha256(), kSecret, 16, (const unsigned char *)msg.data(), msg.size(), md, &len);
  char hex[65];
  for (int i = 0; i < 32; i++) snprintf(hex + 2 * i, 3, "%02x", md[i]);
  EXPECT_EQ("tcp://" + std::string(hex) + "@127.0.0.1:6379", key);

  /* A plain password in a PHP process and the enciphered copy in a slot name the same link. */
  Body enciphered = Body::Tcp(6379).Auth("alice", "secret").Enciphered(kSecret);
  EXPECT_EQ(key, KeyOf(enciphered, kSecret, kSalt));

  uint8_t salt2[16], secret2[16];
  memcpy(salt2, kSalt, 16);
  memcpy(secret2, kSecret, 16);
  salt2[0] ^= 1;
  secret2[15] ^= 0x80;
  Body ab = Body::Tcp(6379).Auth("ab", "c"), a = Body::Tcp(6379).Auth("a", "bc");
  Body other = Body::Tcp(6379).Auth("alice", "Secret"), noUser = Body::Tcp(6379).Auth("", "alicesecret");
  std::set<std::string> keys = {key,
                                KeyOf(plain, kSecret, salt2),
                                KeyOf(plain, secret2, kSalt),
                                KeyOf(ab, kSecret, kSalt),
                                KeyOf(a, kSecret, kSalt),
                                KeyOf(other, kSecret, kSalt),
                                KeyOf(noUser, kSecret, kSalt)};
  EXPECT_EQ(7u, keys.size()) << "salt, secret, and where the user ends all change the digest";
  EXPECT_EQ(key, KeyOf(plain, kSecret, kSalt)) << "stable within a run";
}

/* ---- INFO --------------------------------------------------------------------------------- */

TEST(LinkInfo, Fields) {
  const std::string text = "# Server\r\nredis_version:7.0.15\r\nused_memory:1024\r\nused_memory_peak:2048\r\n"
                           "xmaxmemory:5\r\nmaxmemory:0\r\nmaxmemory_policy:allkeys-lru\r\nlast:9";
  struct Case {
    const char *name;
    const char *value; /* null: absent */
  } cases[] = {
      {"redis_version:", "7.0.15"},
      {"used_memory:", "1024"},
      {"used_memory_peak:", "2048"},
      {"maxmemory:", "0"}, /* not the "xmaxmemory:" line before it */
      {"maxmemory_policy:", "allkeys-lru"},
      {"last:", nullptr}, /* at the very end without CR LF */
      {"tracking_total_keys:", nullptr},
      {"", "# Server"}, /* an empty name matches at the start */
  };
  for (const Case &k : cases) {
    const char *v = nullptr;
    size_t n = 0;
    int rc = veskGetInfoField(&v, &n, text.data(), text.size(), k.name, strlen(k.name));
    if (!k.value) {
      EXPECT_EQ(-1, rc) << k.name;
    } else {
      ASSERT_EQ(0, rc) << k.name;
      EXPECT_EQ(k.value, std::string(v, n)) << k.name;
    }
  }
  const char *v;
  size_t n;
  EXPECT_EQ(-1, veskGetInfoField(&v, &n, "a:", 2, "a:", 2)) << "fewer than two bytes after the name";
  EXPECT_EQ(0, veskGetInfoField(&v, &n, "a:\r\n", 4, "a:", 2));
  EXPECT_EQ(0u, n);
  EXPECT_EQ(-1, veskGetInfoField(&v, &n, "a", 1, "a:", 2)) << "text shorter than the name";
}

TEST(LinkInfo, ParsesIntoTheBlock) {
  struct Case {
    const char *what;
    std::string text;
    const char *version, *policy;
    int64_t used, peak, total, tracked, maxmemory;
  } cases[] = {
      {"full",
       "redis_version:7.0.15\r\nused_memory:1000\r\nused_memory_peak:2000\r\ntotal_system_memory:3000\r\n"
       "tracking_total_keys:4\r\nmaxmemory:67108864\r\nmaxmemory_policy:noeviction\r\n",
       "7.0.15", "noeviction", 1000, 2000, 3000, 4, 67108864},
      {"empty", "", "0.0.0", "unknown", -1, -1, -1, -1, -1},
      {"version of 23 characters", "redis_version:" + std::string(23, '9') + "\r\n", "99999999999999999999999",
       "unknown", -1, -1, -1, -1, -1},
      {"version of 24 characters", "redis_version:" + std::string(24, '9') + "\r\nmaxmemory_policy:" +
                                       std::string(24, 'p') + "\r\n",
       "0.0.0", "unknown", -1, -1, -1, -1, -1},
      {"negative and unterminated", "used_memory:-5\r\nmaxmemory:12", "0.0.0", "unknown", -5, -1, -1, -1, -1},
  };
  for (const Case &k : cases) {
    veskLink link{};
    veskLinkParseInfo(&link, k.text.data(), k.text.size());
    EXPECT_STREQ(k.version, link.info.serverVersion) << k.what;
    EXPECT_STREQ(k.policy, link.info.maxmemoryPolicy) << k.what;
    EXPECT_EQ(k.used, link.info.usedMemory) << k.what;
    EXPECT_EQ(k.peak, link.info.usedMemoryPeak) << k.what;
    EXPECT_EQ(k.total, link.info.totalSystemMemory) << k.what;
    EXPECT_EQ(k.tracked, link.info.trackingTotalKeys) << k.what;
    EXPECT_EQ(k.maxmemory, link.info.serverMaxmemory) << k.what;
    EXPECT_EQ(2u, link.infoSeq) << "one write, ended";
    EXPECT_GT(link.lastInfo, 0);
  }
}

/* ---- the registry, without a worker: this thread owns the heap ----------------------------- */

/* A shared-state record of our own (no worker thread), so a test can call worker-side functions
 * directly and drive the loop itself. */
class OwnState : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(0u, veskShSize()) << "another suite left a heap mapped";
    ASSERT_EQ(0, veskShCreate(size_t(64) << 20));
    char *raw = (char *)veskShCalloc(1, sizeof(veskSharedState) + 64);
    state_ = (veskSharedState *)(((uintptr_t)raw + 63) & ~(uintptr_t)63);
    for (int i = 0; i < 16; i++) state_->passKey[i] = (uint8_t)(0xA0 + i);
    veskSharedAttach(state_);
    ASSERT_EQ(0, veskCacheInit(&state_->cache, 8));
    veskLinksInit();
    loop_ = ev_loop_new(EVFLAG_AUTO);
    ev_timer_init(&tick_, [](struct ev_loop *, ev_timer *, int) {}, 0.005, 0.005);
    ev_timer_start(loop_, &tick_);
  }
  void TearDown() override {
    veskLinksShutdown();
    for (int i = 0; i < 5; i++) ev_run(loop_, EVRUN_NOWAIT);
    ev_loop_destroy(loop_);
    veskLinkLostHook = nullptr;
    veskSharedFailAfter(-1);
    veskSharedAttach(nullptr);
    veskShDestroy();
  }
  veskCacheRecord *cache() { return &state_->cache; }
  /* Runs the loop (and, when asked, the cron's link pass) until done or the limit. */
  bool RunUntil(const std::function<bool()> &done, double limit = 5.0, bool cron = false) {
    Clock::time_point start = Clock::now();
    while (!done()) {
      if (Since(start) > limit) return false;
      ev_run(loop_, EVRUN_ONCE);
      if (cron) veskLinksCron(loop_);
    }
    return true;
  }
  veskSharedState *state_ = nullptr;
  struct ev_loop *loop_ = nullptr;
  ev_timer tick_;
};

TEST_F(OwnState, SixtyFourLinksThenACleanRefusal) {
  std::vector<veskLink *> links;
  for (int i = 0; i < VESK_MAX_LINKS; i++) {
    Body b = Body::Tcp(10000 + i);
    int why = -1;
    veskLink *l = veskCacheGetOrCreateLink(cache(), b.get(), &why);
    ASSERT_NE(nullptr, l) << i;
    EXPECT_EQ(0, why);
    EXPECT_EQ((uint32_t)i, l->index);
    EXPECT_EQ(VESK_LINK_DISCONNECTED, l->state);
    EXPECT_EQ(nullptr, l->async) << "created, not connected";
    EXPECT_EQ(0u, ck_rhs_count(&cache()->keySets[i])) << "an empty key set per link";
    links.push_back(l);
  }
  EXPECT_EQ(64u, cache()->linkCount);
  Body b65 = Body::Tcp(20000);
  int why = 0;
  EXPECT_EQ(nullptr, veskCacheGetOrCreateLink(cache(), b65.get(), &why));
  EXPECT_EQ(VESK_LINK_FAIL_FULL, why);
  EXPECT_EQ(64u, cache()->linkCount);
  EXPECT_EQ(nullptr, veskCacheGetLinkByDb(cache(), 64));
  /* Existing keys still resolve, by exact key and by index. */
  Body again = Body::Tcp(10005);
  EXPECT_EQ(links[5], veskCacheGetOrCreateLink(cache(), again.get(), nullptr));
  EXPECT_EQ(links[7], veskCacheGetLink(cache(), "tcp://default@127.0.0.1:10007", 29));
  EXPECT_EQ(nullptr, veskCacheGetLink(cache(), "TCP://DEFAULT@127.0.0.1:10007", 29));
  EXPECT_EQ(nullptr, veskCacheGetLink(cache(), "tcp://default@127.0.0.1:1000", 28));
  for (int i = 0; i < 64; i++) EXPECT_EQ(links[i], veskCacheGetLinkByDb(cache(), (uint64_t)i));
  std::string key(links[9]->key.bytes, links[9]->key.length);
  EXPECT_EQ("tcp://default@127.0.0.1:10009", key);
  EXPECT_EQ(links[9], veskCacheGetLink(cache(), key.data(), key.size()));
}

TEST_F(OwnState, LinksKeepNoPlaintextAndFailCleanly) {
  const std::string password = "correct horse battery";
  Body b = Body::Tcp(6379).Auth("alice", password);
  /* Every allocation the link makes, failing in turn: nothing is left behind and no link exists. */
  int64_t live = veskSharedLiveBlocks();
  uint64_t bytes = 0;
  veskShAllocated(&bytes, nullptr, nullptr, nullptr);
  int n = 0;
  for (;; n++) {
    ASSERT_LT(n, 100);
    veskSharedFailAfter(n);
    int why = 0;
    veskLink *l = veskCacheGetOrCreateLink(cache(), b.get(), &why);
    veskSharedFailAfter(-1);
    if (l) break;
    EXPECT_EQ(VESK_LINK_FAIL_OOM, why);
    EXPECT_EQ(0u, cache()->linkCount);
    EXPECT_EQ(live, veskSharedLiveBlocks()) << "after failing allocation " << n;
    uint64_t now = 0;
    veskShAllocated(&now, nullptr, nullptr, nullptr);
    EXPECT_EQ(bytes, now) << "after failing allocation " << n;
  }
  EXPECT_GE(n, 5);
  veskLink *l = veskCacheGetLinkByDb(cache(), 0);
  ASSERT_NE(nullptr, l);
  EXPECT_EQ(VESK_PASS_ENCIPHERED, l->settings.passwordKind);
  EXPECT_EQ(password.size(), l->settings.passLength);
  EXPECT_EQ(nullptr, memmem(l->settings.passBlocks, VESK_PASS_BLOCKS * 8, "horse", 5));
  EXPECT_STREQ("127.0.0.1", l->settings.host);
  EXPECT_TRUE(veskShOwns(l->settings.host) && veskShOwns(l->settings.user));
  /* The enciphered form of the same request names the same link. */
  Body enc = Body::Tcp(6379).Auth("alice", password).Enciphered(state_->passKey);
  EXPECT_EQ(l, veskCacheGetOrCreateLink(cache(), enc.get(), nullptr));
  EXPECT_EQ(1u, cache()->linkCount);

  /* Parameters that make no key. */
  Body longHost = Body::Tcp(6379, 0, std::string(480, 'h')).Auth("u", "p");
  Body noHost = Body::Tcp(6379, 0, "");
  int why = 0;
  EXPECT_EQ(nullptr, veskCacheGetOrCreateLink(cache(), longHost.get(), &why));
  EXPECT_EQ(VESK_LINK_FAIL_KEY, why);
  EXPECT_EQ(nullptr, veskCacheGetOrCreateLink(cache(), noHost.get(), &why));
  EXPECT_EQ(VESK_LINK_FAIL_KEY, why);
  EXPECT_EQ(1u, cache()->linkCount);

  /* Commands by name, per link. */
  EXPECT_EQ(&l->commands[VESK_CMD_GET], veskCacheGetCommand(cache(), 0, "get", 3));
  EXPECT_EQ(&l->commands[VESK_CMD_ZREVRANGEBYSCORE], veskCacheGetCommand(cache(), 0, "ZRevRangeByScore", 16));
  EXPECT_EQ(nullptr, veskCacheGetCommand(cache(), 0, "xsetid", 6));
  EXPECT_EQ(nullptr, veskCacheGetCommand(cache(), 1, "get", 3));
  EXPECT_EQ(nullptr, veskCacheGetCommand(cache(), 0, "get", (size_t)1 << 32));
}

TEST(LinkErrors, Texts) {
  struct Case {
    int error, sslError;
    const char *text;
  } cases[] = {{0, 0, nullptr},
               {VESK_ERR_IO, 0, "REDIS_ERR_IO"},
               {VESK_ERR_OTHER, 0, "REDIS_ERR_OTHER"},
               {VESK_ERR_EOF, 0, "REDIS_ERR_EOF"},
               {VESK_ERR_PROTOCOL, 0, "REDIS_ERR_PROTOCOL"},
               {VESK_ERR_OOM, 0, "REDIS_ERR_OOM"},
               {VESK_ERR_TIMEOUT, 0, "REDIS_ERR_TIMEOUT"},
               {99, 0, nullptr},
               {0, VESK_TLS_CTX_CA_LOAD_FAILED, "Failed to load CA Certificate or CA Path"},
               {VESK_ERR_IO, VESK_TLS_CTX_KEY_LOAD_FAILED, "Failed to load private key"}};
  for (const Case &k : cases) {
    veskLink l{};
    l.error = k.error;
    l.sslError = k.sslError;
    const char *t = veskLinkErrToString(&l);
    if (k.text)
      EXPECT_STREQ(k.text, t);
    else
      EXPECT_EQ(nullptr, t);
  }
  veskLink l{};
  l.error = VESK_ERR_OTHER;
  snprintf(l.errorText, sizeof l.errorText, "WRONGPASS invalid");
  static char host[] = "10.0.0.7";
  l.settings.host = host;
  l.settings.hostLength = 8;
  l.settings.port = 6380;
  l.settings.database = 3;
  char buf[160];
  /* The server and the server's words; the code stays out of the text. */
  veskLinkFormatError(&l, buf, sizeof buf);
  EXPECT_STREQ("Redis at 10.0.0.7:6380 database 3: WRONGPASS invalid", buf);
  l.error = 42;
  veskLinkFormatError(&l, buf, sizeof buf);
  EXPECT_STREQ("Redis at 10.0.0.7:6380 database 3: WRONGPASS invalid", buf);
  /* A TLS context failure adds what the context refused; a short buffer cuts the text, safely. */
  l.error = 0;
  l.sslError = VESK_TLS_CTX_CA_LOAD_FAILED;
  l.settings.tls.enabled = 1;
  snprintf(l.errorText, sizeof l.errorText, "Can't set up TLS");
  veskLinkFormatError(&l, buf, sizeof buf);
  EXPECT_STREQ("Redis at tls://10.0.0.7:6380 database 3: Can't set up TLS: Failed to load CA Certificate or CA Path", buf);
  char small[16];
  veskLinkFormatError(&l, small, sizeof small);
  EXPECT_STREQ("Redis at tls://", small);
}

/* ---- handshake and recovery on a loop this test drives ------------------------------------- */

class OwnLoopRedis : public OwnState {
 protected:
  static void SetUpTestSuite() {
    dir = new TempDir;
    server = new RedisServer;
    if (!server->Start(dir->path, {"--databases", "64", "--user", "alice", "on", ">secret", "~*", "&*", "+@all"}))
      server->Kill();
  }
  static void TearDownTestSuite() {
    delete server;
    delete dir;
  }
  void SetUp() override {
    OwnState::SetUp();
    VESK_REQUIRE_REDIS(server->pid > 0);
  }
  static int64_t Calls(const std::string &command) {
    std::string info = SyncCommand(server->port, {"INFO", "commandstats"});
    size_t at = info.find("cmdstat_" + command + ":calls=");
    return at == std::string::npos ? 0 : atoll(info.c_str() + at + 15 + command.size());
  }
  static TempDir *dir;
  static RedisServer *server;
};
TempDir *OwnLoopRedis::dir;
RedisServer *OwnLoopRedis::server;

void CountReply(veskConn *, veskReply *r, void *priv) {
  auto *seen = (std::vector<std::pair<std::string, int>> *)priv;
  veskLink *l = veskCacheGetLinkByDb(veskCache(), 0);
  seen->push_back({Describe(r), l ? l->state : -1});
}

TEST_F(OwnLoopRedis, HandshakeQueuedOncePerConnection) {
  int64_t hello = Calls("hello"), select = Calls("select"), tracking = Calls("client|tracking");
  Body b = Body::Tcp(server->port, 2);
  veskLink *l = veskCacheGetOrCreateLink(cache(), b.get(), nullptr);
  ASSERT_NE(nullptr, l);
  std::vector<std::pair<std::string, int>> seen;
  /* Five requests arrive before the connection is even up. */
  for (int i = 0; i < 5; i++) {
    ASSERT_TRUE(veskLinkEnsureReady(loop_, l));
    const char *argv[] = {"PING"};
    ASSERT_EQ(0, veskConnCommandArgv(l->async, CountReply, &seen, 1, argv, nullptr));
  }
  ASSERT_TRUE(RunUntil([&] { return seen.size() == 5; }));
  for (auto &s : seen) {
    EXPECT_EQ("+PONG", s.first);
    EXPECT_EQ(VESK_LINK_READY, s.second) << "answered after the handshake";
  }
  EXPECT_EQ(0, l->error);
  EXPECT_EQ(hello + 1, Calls("hello"));
  EXPECT_EQ(select + 1, Calls("select"));
  EXPECT_EQ(tracking + 1, Calls("client|tracking"));
  std::string clients = SyncCommand(server->port, {"CLIENT", "LIST"});
  std::smatch m;
  ASSERT_TRUE(std::regex_search(clients, m, std::regex("db=2 [^\n]*")));
  EXPECT_NE(std::string::npos, m.str().find("resp=3")) << m.str();
  EXPECT_TRUE(std::regex_search(clients, std::regex("flags=t [^\n]*db=2"))) << clients;
  /* INFO arrived with the handshake. */
  ASSERT_TRUE(RunUntil([&] { return l->lastInfo > 0; }));
  veskLinkInfoSnapshot snap;
  ASSERT_EQ(0, veskCacheCopyDbInfo(cache(), 0, &snap));
  EXPECT_EQ(0u, std::string(snap.info.serverVersion).find("7."));
  EXPECT_GT(snap.info.usedMemory, 0);
  EXPECT_STREQ("noeviction", snap.info.maxmemoryPolicy);
  EXPECT_EQ(0, snap.info.serverMaxmemory);
  EXPECT_GE(snap.info.trackingTotalKeys, 0);
  EXPECT_EQ(std::string(l->key.bytes, l->key.length), std::string(snap.key, snap.keyLength));
  EXPECT_EQ(0u, snap.cachedKeys);
  EXPECT_EQ(-1, veskCacheCopyDbInfo(cache(), 1, &snap)) << "the link count ends an enumeration";

  /* The cron asks a ready link again once its information is a minute old, and only then. */
  veskLinksCron(loop_);
  EXPECT_EQ(0u, veskConnPending(l->async));
  l->lastInfo = veskTime() - 61;
  l->info.usedMemory = -7;
  veskLinksCron(loop_);
  veskLinksCron(loop_);
  EXPECT_EQ(1u, veskConnPending(l->async)) << "one INFO in flight";
  EXPECT_GE(l->lastInfo, veskTime() - 1);
  ASSERT_TRUE(RunUntil([&] { return l->info.usedMemory != -7; }, 2.0));
  EXPECT_GT(l->info.usedMemory, 0);
}

TEST_F(OwnLoopRedis, CommandReplyFillsTheTableAndLearns) {
  Body b = Body::Unix(server->socketPath);
  veskLink *l = veskCacheGetOrCreateLink(cache(), b.get(), nullptr);
  ASSERT_TRUE(veskLinkEnsureReady(loop_, l));
  /* COMMAND is answered after tracking; its reply has been read once INFO's has. */
  ASSERT_TRUE(RunUntil([&] { return l->lastInfo > 0; }));
  ASSERT_EQ(VESK_LINK_READY, l->state);
  for (uint32_t id = 0; id < VESK_COMMAND_COUNT; id++)
    EXPECT_NE(0, l->commands[id].arity) << l->commands[id].name.bytes << " was reported by the server";
  const veskCommand *get = veskCacheGetCommand(cache(), 0, "GET", 3);
  EXPECT_EQ(2, get->arity);
  EXPECT_EQ(VESK_CMD_FLAG_READONLY | VESK_CMD_FLAG_FAST, get->flags);
  EXPECT_EQ(0x20Cu, get->aclCategories);
  EXPECT_EQ(-3, veskCacheGetCommand(cache(), 0, "set", 3)->arity);
  EXPECT_EQ(0, veskCommandTable[VESK_CMD_GET].arity) << "the static table is not touched";
  const veskCommand *xsetid = veskCacheGetCommand(cache(), 0, "XSETID", 6);
  ASSERT_NE(nullptr, xsetid) << "a command the table lacks is learned";
  EXPECT_EQ(VESK_CMD_LEARNED, xsetid->id);
  EXPECT_EQ("xsetid", std::string(xsetid->name.bytes, xsetid->name.length));
  EXPECT_EQ(-3, xsetid->arity);
  unsigned long learned = ck_rhs_count(&l->commandSet);
  EXPECT_GT(learned, 200u);

  /* A second connection reads COMMAND again: the learned records are refreshed, not duplicated. */
  int64_t live = veskSharedLiveBlocks();
  SyncCommand(server->port, {"CLIENT", "KILL", "TYPE", "normal"});
  ASSERT_TRUE(RunUntil([&] { return l->state == VESK_LINK_DISCONNECTED; }));
  l->lastInfo = 0;
  l->lastConnectAttempt = 0;
  ASSERT_TRUE(veskLinkEnsureReady(loop_, l));
  ASSERT_TRUE(RunUntil([&] { return l->lastInfo > 0; }));
  EXPECT_EQ(learned, ck_rhs_count(&l->commandSet));
  EXPECT_EQ(xsetid, veskCacheGetCommand(cache(), 0, "xsetid", 6));
  EXPECT_EQ(live, veskSharedLiveBlocks()) << "the second reply allocates nothing that stays";
}

TEST_F(OwnLoopRedis, ALostLinkRecoversAndTheThrottleHolds) {
  RedisServer own;
  VESK_REQUIRE_REDIS(own.Start(dir->path));
  int lost = 0;
  static int *lostCount;
  lostCount = &lost;
  veskLinkLostHook = [](veskLink *) { (*lostCount)++; };
  Body b = Body::Tcp(own.port);
  veskLink *l = veskCacheGetOrCreateLink(cache(), b.get(), nullptr);
  ASSERT_TRUE(veskLinkEnsureReady(loop_, l));
  ASSERT_TRUE(RunUntil([&] { return l->state == VESK_LINK_READY; }));

  own.Kill();
  ASSERT_TRUE(RunUntil([&] { return l->state == VESK_LINK_DISCONNECTED && !l->async; }));
  EXPECT_TRUE(l->error == VESK_ERR_EOF || l->error == VESK_ERR_IO) << l->error << " " << l->errorText;
  EXPECT_NE(0, l->errorText[0]);
  EXPECT_EQ(1, lost);

  /* Requests keep asking while the server is away: attempts stay the demand interval apart. */
  std::vector<int64_t> attempts;
  Clock::time_point start = Clock::now();
  while (Since(start) < 1.1) {
    bool ready = veskLinkEnsureReady(loop_, l);
    if (attempts.empty() || attempts.back() != l->lastConnectAttempt) attempts.push_back(l->lastConnectAttempt);
    if (!ready) {
      EXPECT_NE(0, l->error) << "a refused request finds the link's error";
    }
    ev_run(loop_, EVRUN_ONCE);
  }
  ASSERT_GE(attempts.size(), 3u);
  EXPECT_LE(attempts.size(), 1100u / VESK_LINK_DEMAND_MS + 2);
  for (size_t i = 1; i < attempts.size(); i++) EXPECT_GE(attempts[i] - attempts[i - 1], VESK_LINK_DEMAND_MS);
  EXPECT_NE(0, l->error) << "still failed while the server is down";

  /* The server returns: the cron alone brings the link back and clears its error. */
  ASSERT_TRUE(own.Restart());
  ASSERT_TRUE(RunUntil([&] { return l->state == VESK_LINK_READY; }, 8.0, true));
  EXPECT_EQ(0, l->error);
  EXPECT_EQ(0, l->sslError);
  EXPECT_STREQ("", l->errorText);
  EXPECT_EQ(nullptr, veskLinkErrToString(l));
}

TEST_F(OwnLoopRedis, RefusedCredentialsFailEveryAttemptAndWaitForDemand) {
  Body b = Body::Tcp(server->port).Auth("alice", "wrong");
  veskLink *l = veskCacheGetOrCreateLink(cache(), b.get(), nullptr);
  std::vector<std::pair<std::string, int>> seen;
  ASSERT_TRUE(veskLinkEnsureReady(loop_, l));
  const char *argv[] = {"PING"};
  ASSERT_EQ(0, veskConnCommandArgv(l->async, CountReply, &seen, 1, argv, nullptr));
  ASSERT_TRUE(RunUntil([&] { return !seen.empty() && !l->async; }));
  EXPECT_EQ("NULL", seen[0].first) << "a request queued behind a refused handshake is answered with null";
  EXPECT_EQ(VESK_ERR_OTHER, l->error);
  EXPECT_EQ(0u, std::string(l->errorText).find("WRONGPASS")) << l->errorText;
  EXPECT_EQ(VESK_LINK_DISCONNECTED, l->state);
  std::string first = l->errorText;

  /* The cron does not retry parameters the server refused ... */
  int64_t attempt = l->lastConnectAttempt;
  RunUntil([] { return false; }, 0.6, true);
  EXPECT_EQ(attempt, l->lastConnectAttempt);
  /* ... a request does, and gets the same answer. */
  ASSERT_TRUE(veskLinkEnsureReady(loop_, l));
  EXPECT_NE(attempt, l->lastConnectAttempt);
  ASSERT_TRUE(RunUntil([&] { return !l->async; }));
  EXPECT_EQ(first, l->errorText);
  EXPECT_EQ(VESK_ERR_OTHER, l->error);

  /* A database the server does not have is refused the same way. */
  Body db = Body::Tcp(server->port, 64);
  veskLink *l2 = veskCacheGetOrCreateLink(cache(), db.get(), nullptr);
  ASSERT_TRUE(veskLinkEnsureReady(loop_, l2));
  ASSERT_TRUE(RunUntil([&] { return !l2->async; }));
  EXPECT_EQ(VESK_ERR_OTHER, l2->error);
  EXPECT_NE(std::string::npos, std::string(l2->errorText).find("out of range")) << l2->errorText;
}

/* A server with requirepass: only a link without credentials is marked as wanting them (its
 * clients may connect and get NOAUTH); the mark goes with the next failure of another kind and
 * with a handshake that succeeds. */
TEST_F(OwnLoopRedis, OnlyTheLinkWithoutCredentialsWantsThem) {
  RedisServer locked;
  ASSERT_TRUE(locked.Start(dir->path, {"--requirepass", "pw"}));
  Body anon = Body::Tcp(locked.port), wrong = Body::Tcp(locked.port).Auth("", "not-pw");
  veskLink *a = veskCacheGetOrCreateLink(cache(), anon.get(), nullptr);
  veskLink *w = veskCacheGetOrCreateLink(cache(), wrong.get(), nullptr);
  ASSERT_TRUE(a && w);
  ASSERT_TRUE(veskLinkEnsureReady(loop_, a));
  ASSERT_TRUE(veskLinkEnsureReady(loop_, w));
  ASSERT_TRUE(RunUntil([&] { return !a->async && !w->async; }));
  EXPECT_EQ(1, a->needsAuth);
  EXPECT_STREQ("NOAUTH Authentication required.", a->errorText);
  EXPECT_EQ(VESK_ERR_OTHER, a->error);
  EXPECT_EQ(0, w->needsAuth);
  EXPECT_EQ(0u, std::string(w->errorText).find("WRONGPASS")) << w->errorText;

  /* Down: an I/O failure is no request for credentials. */
  locked.Kill();
  RunUntil([] { return false; }, VESK_LINK_RETRY_MS / 1000.0 + 0.05, true);
  veskLinkEnsureReady(loop_, a);
  ASSERT_TRUE(RunUntil([&] { return !a->async; }));
  EXPECT_EQ(0, a->needsAuth);
  EXPECT_NE(VESK_ERR_OTHER, a->error) << a->errorText;

  /* Back without a password: a handshake that succeeds clears it. */
  locked.extra.clear();
  ASSERT_TRUE(locked.Launch());
  RunUntil([] { return false; }, VESK_LINK_RETRY_MS / 1000.0 + 0.05, true);
  ASSERT_TRUE(veskLinkEnsureReady(loop_, a));
  ASSERT_TRUE(RunUntil([&] { return a->state == VESK_LINK_READY; }));
  EXPECT_EQ(0, a->needsAuth);
  EXPECT_EQ(0, a->error);
}

/* ---- through the cache worker ---------------------------------------------------------------- */

class WorkerLinks : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = new TempDir;
    server = new RedisServer;
    tlsServer = new RedisServer;
    if (!server->Start(dir->path, {"--databases", "64", "--user", "alice", "on", ">secret", "~*", "&*", "+@all"}))
      server->Kill();
    certsOk = MakeTestCertificates(dir->path);
    const std::string &d = dir->path;
    if (certsOk && !tlsServer->Start(d, {"--tls-cert-file", d + "/server.crt", "--tls-key-file", d + "/server.key",
                                         "--tls-ca-cert-file", d + "/ca.crt", "--tls-auth-clients", "no"}))
      tlsServer->Kill();
  }
  static void TearDownTestSuite() {
    delete tlsServer;
    delete server;
    delete dir;
  }
  void SetUp() override {
    VESK_REQUIRE_REDIS(server->pid > 0);
    WorkerSettings(64 << 20);
    uint8_t key[16] = {7, 7, 7, 1};
    ASSERT_EQ(VESK_START_OK, veskSharedCreate(key, &worker_));
  }
  void TearDown() override {
    if (veskSharedData) veskSharedDestroy(worker_);
  }
  /* Submits and then finds the link by key, as the binding does. */
  static veskLink *Connect(Body &b, std::string *error = nullptr, const timespec *timeout = nullptr) {
    return ConnectLink(b.get(), error, timeout);
  }
  static veskLink *Lookup(Body &b) { return FindLink(b.get()); }
  static bool WaitFor(const std::function<bool()> &done, double limit) {
    Clock::time_point start = Clock::now();
    while (!done()) {
      if (Since(start) > limit) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }
  std::string File(const char *name) { return dir->path + "/" + name; }
  static TempDir *dir;
  static RedisServer *server, *tlsServer;
  static bool certsOk;
  pthread_t worker_{};
};
TempDir *WorkerLinks::dir;
RedisServer *WorkerLinks::server, *WorkerLinks::tlsServer;
bool WorkerLinks::certsOk;

TEST_F(WorkerLinks, TcpUnixAndDatabases) {
  Body tcp = Body::Tcp(server->port), sock = Body::Unix(server->socketPath), db3 = Body::Tcp(server->port, 3);
  std::set<veskLink *> links;
  for (Body *b : {&tcp, &sock, &db3}) {
    std::string err;
    veskLink *l = Connect(*b, &err);
    ASSERT_NE(nullptr, l) << err;
    EXPECT_EQ(VESK_LINK_READY, l->state);
    EXPECT_EQ(0, l->error);
    links.insert(l);
  }
  EXPECT_EQ(3u, links.size());
  EXPECT_EQ(3u, veskCache()->linkCount);
  EXPECT_EQ("unix://anon@" + server->socketPath, std::string(Lookup(sock)->key.bytes));
  EXPECT_EQ("tcp://default@127.0.0.1:" + std::to_string(server->port) + "::3", std::string(Lookup(db3)->key.bytes));
  EXPECT_TRUE(std::regex_search(SyncCommand(server->port, {"CLIENT", "LIST"}), std::regex("flags=t [^\n]*db=3 [^\n]*resp=3")));
  /* Asking again is answered at once from the ready link. */
  Clock::time_point t = Clock::now();
  EXPECT_EQ(Lookup(tcp), Connect(tcp));
  EXPECT_LT(Since(t), 0.5);
  EXPECT_EQ(3u, veskCache()->linkCount);
}

TEST_F(WorkerLinks, ProcessesShareLinks) {
  /* Five processes ask for the same link at once, and each also for a database of its own. */
  auto child = [&](int i) {
    Body same = Body::Tcp(server->port, 9).Auth("alice", "secret");
    Body own = Body::Tcp(server->port, 10 + i);
    veskLink *a = Connect(same), *b = Connect(own);
    return a && b && a->state == VESK_LINK_READY && b->state == VESK_LINK_READY ? 0 : 1;
  };
  std::vector<pid_t> kids;
  for (int i = 0; i < 4; i++) {
    pid_t pid = fork();
    if (pid == 0) _exit(child(i));
    kids.push_back(pid);
  }
  EXPECT_EQ(0, child(4));
  for (pid_t k : kids) {
    int status = -1;
    waitpid(k, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  EXPECT_EQ(6u, veskCache()->linkCount);
  Body same = Body::Tcp(server->port, 9).Auth("alice", "secret");
  veskLink *shared = Lookup(same);
  ASSERT_NE(nullptr, shared);
  EXPECT_TRUE(std::regex_match(std::string(shared->key.bytes), std::regex("tcp://[0-9a-f]{64}@127\\.0\\.0\\.1:[0-9]+::9")));
  /* Slots all went back. The worker lets go of its hold just after it wakes the waiter, so its
   * last release may land a moment after the children are gone. */
  for (int i = 0; i < 1000 && veskConnSlotsFree() != VESK_CONN_SLOTS; i++) usleep(1000);
  EXPECT_EQ(VESK_CONN_SLOTS, veskConnSlotsFree());
}

TEST_F(WorkerLinks, AclUsers) {
  Body good = Body::Tcp(server->port).Auth("alice", "secret");
  Body bad = Body::Tcp(server->port).Auth("alice", "wrong");
  std::string err;
  veskLink *l = Connect(good, &err);
  ASSERT_NE(nullptr, l) << err;
  EXPECT_EQ(VESK_LINK_READY, l->state);
  EXPECT_TRUE(std::regex_search(SyncCommand(server->port, {"CLIENT", "LIST"}), std::regex("user=alice [^\n]*resp=3")));

  uint32_t errors = veskSharedData->stats[VESK_STAT_ERRORS];
  EXPECT_EQ(nullptr, Connect(bad, &err));
  EXPECT_EQ(0u, err.find("Redis at 127.0.0.1:")) << err;
  EXPECT_NE(std::string::npos, err.find(" database 0: WRONGPASS")) << err;
  EXPECT_EQ(std::string::npos, err.find("REDIS_ERR")) << err;
  veskLink *failed = Lookup(bad);
  ASSERT_NE(nullptr, failed);
  EXPECT_NE(l, failed);
  EXPECT_EQ(VESK_ERR_OTHER, failed->error);
  EXPECT_GT(veskSharedData->stats[VESK_STAT_ERRORS], errors);
  /* A request for refused parameters is the demand they wait for: each gets a new attempt (within
   * the on-demand delay it waits for it), with the same answer while they are refused ... */
  std::string again;
  for (int i = 0; i < 2; i++) {
    int64_t before = failed->lastConnectAttempt;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(nullptr, Connect(bad, &again));
    EXPECT_EQ(err, again);
    EXPECT_GT(failed->lastConnectAttempt, before);
  }
  /* ... and connects once the server takes them. */
  SyncCommand(server->port, {"ACL", "SETUSER", "alice", ">wrong"});
  veskLink *now = Connect(bad, &again);
  SyncCommand(server->port, {"ACL", "SETUSER", "alice", "<wrong"});
  ASSERT_EQ(failed, now) << again;
  EXPECT_EQ(VESK_LINK_READY, now->state);
  EXPECT_EQ(0, now->error);
}

TEST_F(WorkerLinks, TlsChecksThePeerItNames) {
  VESK_REQUIRE_REDIS(tlsServer->pid > 0);
  ASSERT_TRUE(certsOk);
  struct Case {
    const char *what, *ca, *host, *peer;
    int verify;
    const char *error; /* null: connects */
  } cases[] = {
      {"good CA", "ca.crt", "127.0.0.1", "", VESK_TLS_VERIFY_DEFAULT, nullptr},
      {"good CA by name", "ca.crt", "localhost", "", VESK_TLS_VERIFY_DEFAULT, nullptr},
      {"wrong CA", "other.crt", "127.0.0.1", "", VESK_TLS_VERIFY_DEFAULT, "certificate verify failed"},
      {"wrong host name", "ca.crt", "127.0.0.1", "wrong.example", VESK_TLS_VERIFY_DEFAULT, "hostname mismatch"},
      {"name not checked", "ca.crt", "127.0.0.1", "wrong.example", VESK_TLS_VERIFY_PEER, nullptr},
      {"verify off", "other.crt", "127.0.0.1", "wrong.example", 0, nullptr},
      {"missing CA file", "nope.pem", "127.0.0.1", "", VESK_TLS_VERIFY_DEFAULT, "Failed to load CA Certificate"},
  };
  for (const Case &k : cases) {
    Body b = Body::Tcp(tlsServer->tlsPort, 0, k.host).Tls(File(k.ca), k.verify, k.peer).ConnectTimeout(3, 0);
    std::string err;
    veskLink *l = Connect(b, &err);
    if (!k.error) {
      ASSERT_NE(nullptr, l) << k.what << ": " << err;
      EXPECT_EQ(VESK_LINK_READY, l->state) << k.what;
    } else {
      EXPECT_EQ(nullptr, l) << k.what;
      EXPECT_NE(std::string::npos, err.find(k.error)) << k.what << ": " << err;
    }
  }
  EXPECT_EQ(7u, veskCache()->linkCount) << "every set of TLS settings has its own link";
  /* A configuration error keeps its message on every attempt. */
  Body missing = Body::Tcp(tlsServer->tlsPort).Tls(File("nope.pem"));
  veskLink *l = Lookup(missing);
  ASSERT_NE(nullptr, l);
  EXPECT_EQ(VESK_TLS_CTX_CA_LOAD_FAILED, l->sslError);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  std::string err;
  EXPECT_EQ(nullptr, Connect(missing, &err));
  EXPECT_NE(std::string::npos, err.find(" database 0: Can't set up TLS: Failed to load CA Certificate or CA Path")) << err;
}

TEST_F(WorkerLinks, ServerRestartRecovers) {
  RedisServer own;
  VESK_REQUIRE_REDIS(own.Start(dir->path));
  Body b = Body::Tcp(own.port);
  std::string err;
  veskLink *l = Connect(b, &err);
  ASSERT_NE(nullptr, l) << err;
  own.Kill();
  ASSERT_TRUE(WaitFor([&] { return l->error != 0; }, 3.0));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_NE(VESK_LINK_READY, l->state);
  EXPECT_EQ(nullptr, Connect(b, &err)) << "no server, no connection";
  ASSERT_TRUE(own.Restart());
  ASSERT_TRUE(WaitFor([&] { return l->state == VESK_LINK_READY && l->error == 0; }, 8.0)) << l->errorText;
  EXPECT_STREQ("", l->errorText);
  EXPECT_EQ(l, Connect(b, &err)) << err;
  EXPECT_EQ(1u, veskCache()->linkCount);
}

TEST_F(WorkerLinks, SixtyFifthLinkIsRefusedWithAMessage) {
  for (int db = 0; db < VESK_MAX_LINKS; db++) {
    Body b = Body::Tcp(server->port, db);
    std::string err;
    ASSERT_NE(nullptr, Connect(b, &err)) << db << ": " << err;
  }
  Body b = Body::Unix(server->socketPath);
  std::string err;
  EXPECT_EQ(nullptr, Connect(b, &err));
  EXPECT_EQ("Too many server connections: at most 64 distinct links per server run", err);
  EXPECT_EQ(64u, veskCache()->linkCount);
  Body existing = Body::Tcp(server->port, 17);
  EXPECT_NE(nullptr, Connect(existing, &err)) << err;
}

TEST_F(WorkerLinks, WaitsEnd) {
  /* A server that accepts and never answers: the wait ends at the connect timeout. */
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(0, bind(fd, (sockaddr *)&a, sizeof a));
  ASSERT_EQ(0, listen(fd, 16));
  getsockname(fd, (sockaddr *)&a, &len);
  /* The wait and the worker's own handshake bound end together; either may report. */
  Body mute = Body::Tcp(ntohs(a.sin_port)).ConnectTimeout(0, 300000);
  std::string err;
  Clock::time_point t = Clock::now();
  EXPECT_EQ(nullptr, Connect(mute, &err));
  double took = Since(t);
  EXPECT_TRUE(err == "Timed out waiting for connection" || (err.find("Redis at 127.0.0.1:") == 0 && err.find(" database 0: Timeout") != std::string::npos)) << err;
  EXPECT_GT(took, 0.25);
  EXPECT_LT(took, 1.5);
  /* A wait shorter than the worker's bound ends on its own. */
  Body slow = Body::Tcp(ntohs(a.sin_port), 1).ConnectTimeout(5, 0);
  timespec shortWait = {0, 200000000};
  t = Clock::now();
  EXPECT_EQ(nullptr, Connect(slow, &err, &shortWait));
  took = Since(t);
  EXPECT_EQ("Timed out waiting for connection", err);
  EXPECT_GT(took, 0.15);
  EXPECT_LT(took, 1.0);
  close(fd);

  /* Without a connect timeout the wait is bounded by ten seconds. */
  Body none = Body::Tcp(1);
  timespec w = veskConnWaitTimeout(none.get());
  EXPECT_EQ(10, w.tv_sec);
  EXPECT_EQ(0, w.tv_nsec);
  w = veskConnWaitTimeout(mute.get());
  EXPECT_EQ(0, w.tv_sec);
  EXPECT_EQ(300000000L, w.tv_nsec);

  /* Every slot taken. The slow request's slot stays with the worker until its handshake ends;
   * the first one comes back once the worker has answered it too. */
  auto freeSlots = [] { return veskConnSlotsFree(); };
  ASSERT_TRUE(WaitFor([&] { return freeSlots() == VESK_CONN_SLOTS - 1; }, 2.0));
  std::vector<veskConnSlot *> taken;
  while (veskConnSlot *s = veskConnSlotClaim(veskOwnerSelf())) taken.push_back(s);
  EXPECT_EQ((size_t)VESK_CONN_SLOTS - 1, taken.size());
  Body tcp = Body::Tcp(server->port);
  EXPECT_EQ(nullptr, Connect(tcp, &err));
  EXPECT_EQ("Exhausted connection requests", err);
  for (veskConnSlot *s : taken) veskConnSlotUnclaim(s);

  /* The worker's process is gone: the submit fails at once. */
  pid_t dead = fork();
  if (dead == 0) _exit(0);
  waitpid(dead, nullptr, 0);
  int32_t pid = veskSharedData->workerPid;
  veskSharedData->workerPid = dead;
  t = Clock::now();
  EXPECT_EQ(nullptr, Connect(tcp, &err));
  EXPECT_LT(Since(t), 0.1);
  EXPECT_EQ(0u, err.find("Cache worker is not running (it runs in the process that loaded vesk first: under php-fpm the master must load vesk")) << err;
  veskSharedData->workerPid = pid;
  EXPECT_NE(nullptr, Connect(tcp, &err)) << err;
}

TEST_F(WorkerLinks, ASlotOfADeadSubmitterComesBack) {
  auto freeSlots = [] { return veskConnSlotsFree(); };
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(0, bind(fd, (sockaddr *)&a, sizeof a));
  ASSERT_EQ(0, listen(fd, 16));
  getsockname(fd, (sockaddr *)&a, &len);
  /* The child dies waiting; the worker answers its slot later, when nobody reads it any more. */
  pid_t child = fork();
  if (child == 0) {
    Body mute = Body::Tcp(ntohs(a.sin_port)).ConnectTimeout(0, 400000);
    timespec wait = {5, 0};
    Connect(mute, nullptr, &wait);
    _exit(0);
  }
  ASSERT_TRUE(WaitFor([&] { return freeSlots() == VESK_CONN_SLOTS - 1; }, 2.0));
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  EXPECT_TRUE(WaitFor([&] { return freeSlots() == VESK_CONN_SLOTS; }, 3.0)) << "the cron returns the slot";
  close(fd);

  /* A submitter that dies right after its claim, or while filling: the slot was never pushed. */
  uint64_t before = veskConnSlotsReclaimed();
  for (int step = 0; step < 2; step++) {
    pid_t dying = fork();
    if (dying == 0) {
      veskConnSlot *slot = veskConnSlotClaim(veskOwnerSelf());
      if (slot && step) __atomic_store_n(&slot->state, VESK_SLOT_FILLING, __ATOMIC_RELEASE);
      _exit(slot ? 0 : 1);
    }
    int status = -1;
    waitpid(dying, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    /* The cron may already have taken it back: the reclaim count shows that it was held. */
    EXPECT_TRUE(WaitFor([&] { return freeSlots() == VESK_CONN_SLOTS; }, 3.0)) << "step " << step;
    EXPECT_TRUE(WaitFor([&] { return veskConnSlotsReclaimed() == before + step + 1; }, 3.0)) << "step " << step;
  }
  EXPECT_EQ(before + 2, veskConnSlotsReclaimed());
}

TEST_F(WorkerLinks, ShutdownClosesEveryLinkSocket) {
  size_t fds = 0;
  auto countFds = [] {
    size_t n = 0;
    std::string path = "/proc/" + std::to_string(getpid()) + "/fd";
    if (DIR *d = opendir(path.c_str())) {
      while (readdir(d)) n++;
      closedir(d);
    }
    return n;
  };
  veskSharedDestroy(worker_);
  fds = countFds();
  uint8_t key[16] = {1};
  ASSERT_EQ(VESK_START_OK, veskSharedCreate(key, &worker_));
  for (int db = 0; db < 4; db++) {
    Body b = Body::Tcp(server->port, db);
    ASSERT_NE(nullptr, Connect(b));
  }
  veskSharedDestroy(worker_);
  EXPECT_EQ(fds, countFds());
}

}  // namespace
