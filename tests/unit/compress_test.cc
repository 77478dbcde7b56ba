// Tests for the LZF, ZSTD and LZ4 compressors: round trips, the LZ4 header format and its CRC,
// interoperability with the plain libraries, and the lenient decoding of foreign or hostile
// bytes. A counting allocator checks that every byte (including library work state) goes through
// the caller's table, that nothing leaks, and that refused headers allocate nothing.
#include <gtest/gtest.h>

#include <lz4.h>
#include <lzf.h>
#include <stdlib.h>
#include <string.h>
#include <zstd.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "compress.h"

namespace {

// Blocks carry their size in a 16-byte prefix so live bytes can be tracked across realloc.
struct Counting {
  static size_t calls;      // malloc + realloc calls
  static size_t live;       // blocks not yet freed
  static size_t largest;    // largest size requested
  static size_t failCall;   // 1-based call number that fails; 0 = none
  static size_t capBytes;   // requests above this fail

  static void reset() {
    calls = live = largest = failCall = 0;
    capBytes = SIZE_MAX;
  }
  static bool refuse(size_t n) {
    calls++;
    if (n > largest) largest = n;
    return calls == failCall || n > capBytes;
  }
  static void *malloc_(size_t n) {
    if (refuse(n)) return nullptr;
    char *p = static_cast<char *>(malloc(n + 16));
    if (!p) return nullptr;
    live++;
    return p + 16;
  }
  static void *realloc_(void *ptr, size_t n) {
    if (!ptr) return malloc_(n);
    if (refuse(n)) return nullptr;
    char *p = static_cast<char *>(realloc(static_cast<char *>(ptr) - 16, n + 16));
    return p ? p + 16 : nullptr;
  }
  static void free_(void *ptr) {
    if (!ptr) return;
    live--;
    free(static_cast<char *>(ptr) - 16);
  }
};
size_t Counting::calls, Counting::live, Counting::largest, Counting::failCall, Counting::capBytes;

const veskBufAllocator kCounting = {Counting::malloc_, Counting::realloc_, Counting::free_};

struct Codec {
  const char *name;
  veskCompressFunc compress;
  veskUncompressFunc uncompress;
  std::vector<int> levels;  // out-of-range values check the clamping
  bool compressesEmpty;
};

const Codec kCodecs[] = {
    {"lzf", veskLZFCompress, veskLZFUncompress, {0}, false},
    {"zstd", veskZSTDCompress, veskZSTDUncompress, {-5, 0, 1, 9, 100}, true},
    {"lz4", veskLZ4Compress, veskLZ4Uncompress, {-1, 0, 1, 9, 12, 13}, false},
};

std::string randomBytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (auto &c : s) c = (char)(rng() & 0xFF);
  return s;
}

std::string repetitive(size_t n) {
  static const char kPattern[] = "vesk:user:1042:{\"name\":\"Ada\",\"visits\":17} ";
  std::string s;
  s.reserve(n);
  while (s.size() < n) s.append(kPattern, std::min(sizeof kPattern - 1, n - s.size()));
  return s;
}

// Words drawn from a small vocabulary: redundant enough that better levels find more.
std::string wordSoup(size_t n, unsigned seed) {
  static const char *kWords[] = {"alpha ", "bravo ", "charlie ", "delta ", "echo ",  "fox ",
                                 "golf ",  "hotel ", "india ",   "julia ", "kilo ",  "lima ",
                                 "mike ",  "nova ",  "oscar ",   "papa ",  "quartz "};
  std::mt19937 rng(seed);
  std::string s;
  while (s.size() < n) s += kWords[rng() % (sizeof kWords / sizeof kWords[0])];
  s.resize(n);
  return s;
}

std::string lz4Header(int32_t declared) {
  uint32_t v = (uint32_t)declared;
  std::string h(5, '\0');
  for (int i = 0; i < 4; i++) h[1 + i] = (char)((v >> (8 * i)) & 0xFF);
  h[0] = (char)veskCrc8(reinterpret_cast<const uint8_t *>(h.data()) + 1, 4);
  return h;
}

class CompressTest : public ::testing::Test {
 protected:
  void SetUp() override { Counting::reset(); }
  void TearDown() override { EXPECT_EQ(0u, Counting::live) << "leaked blocks"; }

  // Calls an uncompress function that must do nothing: result 0, outputs untouched. The input
  // sits in a block of exactly its size, so sanitizer builds see any read past its end.
  void expectNothing(veskUncompressFunc f, const std::string &in) {
    std::unique_ptr<char[]> exact(new char[in.size()]);
    memcpy(exact.get(), in.data(), in.size());
    char *out = reinterpret_cast<char *>(0x1);
    size_t outlen = 77;
    EXPECT_EQ(0, f(&kCounting, &out, &outlen, exact.get(), in.size()));
    EXPECT_EQ(reinterpret_cast<char *>(0x1), out);
    EXPECT_EQ(77u, outlen);
  }

  std::string take(char *out, size_t outlen) {
    std::string s(out, outlen);
    kCounting.free(out);
    return s;
  }
};

TEST_F(CompressTest, Crc8CheckValues) {
  struct {
    std::string bytes;
    uint8_t crc;
  } cases[] = {
      {"123456789", 0xF7},                   // the catalogue's check value for CRC-8/NRSC-5
      {std::string("\x04\0\0\0", 4), 0xD9},  // the header of a 4-byte value: init 0xFF matters
      {std::string("\0\0\0\0", 4), 0xD7},
      {"", 0xFF},
  };
  for (const auto &c : cases)
    EXPECT_EQ(c.crc, veskCrc8(reinterpret_cast<const uint8_t *>(c.bytes.data()), c.bytes.size()))
        << testing::PrintToString(c.bytes);
}

TEST_F(CompressTest, RoundTripsAcrossSizesDataAndLevels) {
  const size_t sizes[] = {0, 1, 100, 64 << 10, 1 << 20};
  for (const Codec &codec : kCodecs) {
    for (size_t size : sizes) {
      const std::pair<const char *, std::string> inputs[] = {
          {"random", randomBytes(size, 7)},
          {"repetitive", repetitive(size)},
          {"zeros", std::string(size, '\0')},  // the highest ratios each format can reach
      };
      for (const auto &[kind, in] : inputs) {
        for (int level : codec.levels) {
          SCOPED_TRACE(testing::Message() << codec.name << " " << kind << " size " << size
                                          << " level " << level);
          char *c = nullptr;
          size_t clen = 0;
          int r = codec.compress(&kCounting, &c, &clen, in.data(), in.size(), level);
          if (size == 0 && !codec.compressesEmpty) {
            EXPECT_EQ(0, r);
            continue;
          }
          ASSERT_EQ(1, r);
          std::string packed = take(c, clen);
          if (strcmp(kind, "random") != 0 && size >= (64u << 10)) {
            EXPECT_LT(packed.size(), size / 10);
          }
          char *u = nullptr;
          size_t ulen = 0;
          ASSERT_EQ(1, codec.uncompress(&kCounting, &u, &ulen, packed.data(), packed.size()));
          EXPECT_TRUE(take(u, ulen) == in);
        }
      }
    }
  }
}

TEST_F(CompressTest, NullAllocatorMeansLibc) {
  std::string in = repetitive(5000);
  for (const Codec &codec : kCodecs) {
    SCOPED_TRACE(codec.name);
    char *c, *u;
    size_t clen, ulen;
    ASSERT_EQ(1, codec.compress(nullptr, &c, &clen, in.data(), in.size(), 0));
    ASSERT_EQ(1, codec.uncompress(nullptr, &u, &ulen, c, clen));
    EXPECT_EQ(in, std::string(u, ulen));
    free(c);
    free(u);
  }
  EXPECT_EQ(0u, Counting::calls);
}

// zstd's contexts and the LZ4 HC state are large: they must come from the caller's table too,
// so that under PHP they count against the request's memory.
TEST_F(CompressTest, LibraryWorkStateUsesTheCallersAllocator) {
  std::string in = wordSoup(4000, 1);
  struct {
    veskCompressFunc compress;
    veskUncompressFunc uncompress;
    int level;
  } cases[] = {{veskZSTDCompress, veskZSTDUncompress, 3}, {veskLZ4Compress, nullptr, 9}};
  for (const auto &c : cases) {
    Counting::reset();
    char *out;
    size_t outlen;
    ASSERT_EQ(1, c.compress(&kCounting, &out, &outlen, in.data(), in.size(), c.level));
    EXPECT_GE(Counting::largest, 64u << 10);  // far above the 4 KB output
    std::string frame = take(out, outlen);
    if (!c.uncompress) continue;
    Counting::reset();
    ASSERT_EQ(1, c.uncompress(&kCounting, &out, &outlen, frame.data(), frame.size()));
    EXPECT_GE(Counting::largest, 64u << 10);
    kCounting.free(out);
  }
}

// A higher level must reach the library: HC for LZ4, a stronger zstd strategy.
TEST_F(CompressTest, LevelsSelectTheStrongerCompressor) {
  std::string in = wordSoup(256 << 10, 3);
  auto size = [&](veskCompressFunc f, int level) {
    char *c;
    size_t clen;
    EXPECT_EQ(1, f(&kCounting, &c, &clen, in.data(), in.size(), level));
    kCounting.free(c);
    return clen;
  };
  EXPECT_LT(size(veskLZ4Compress, 12), size(veskLZ4Compress, 0));
  EXPECT_EQ(size(veskLZ4Compress, 13), size(veskLZ4Compress, 0));
  EXPECT_LT(size(veskZSTDCompress, 19), size(veskZSTDCompress, 1));
  EXPECT_EQ(size(veskZSTDCompress, 0), size(veskZSTDCompress, 3));
  EXPECT_EQ(size(veskZSTDCompress, 1000), size(veskZSTDCompress, ZSTD_maxCLevel()));
}

// Our output must be what other clients of the same formats read, and the reverse.
TEST_F(CompressTest, FormatsMatchThePlainLibraries) {
  std::string in = wordSoup(10000, 5);
  char *c;
  size_t clen;

  ASSERT_EQ(1, veskLZ4Compress(&kCounting, &c, &clen, in.data(), in.size(), 0));
  std::string frame = take(c, clen);
  EXPECT_EQ(lz4Header((int32_t)in.size()), frame.substr(0, 5));  // CRC, then length LE
  std::string plain(in.size(), '\0');
  EXPECT_EQ((int)in.size(), LZ4_decompress_safe(frame.data() + 5, &plain[0],
                                                (int)frame.size() - 5, (int)plain.size()));
  EXPECT_EQ(in, plain);

  ASSERT_EQ(1, veskZSTDCompress(&kCounting, &c, &clen, in.data(), in.size(), 0));
  frame = take(c, clen);
  EXPECT_EQ(in.size(), ZSTD_getFrameContentSize(frame.data(), frame.size()));
  plain.assign(in.size(), '\0');
  EXPECT_EQ(in.size(), ZSTD_decompress(&plain[0], plain.size(), frame.data(), frame.size()));
  EXPECT_EQ(in, plain);

  ASSERT_EQ(1, veskLZFCompress(&kCounting, &c, &clen, in.data(), in.size(), 0));
  frame = take(c, clen);
  plain.assign(in.size(), '\0');
  EXPECT_EQ(in.size(), lzf_decompress(frame.data(), (unsigned)frame.size(), &plain[0],
                                      (unsigned)plain.size()));
  EXPECT_EQ(in, plain);

  // And frames made by the libraries directly decode through ours.
  std::string z(ZSTD_compressBound(in.size()), '\0');
  z.resize(ZSTD_compress(&z[0], z.size(), in.data(), in.size(), 5));
  char *u;
  size_t ulen;
  ASSERT_EQ(1, veskZSTDUncompress(&kCounting, &u, &ulen, z.data(), z.size()));
  EXPECT_EQ(in, take(u, ulen));
}

TEST_F(CompressTest, UncompressedBytesPassThrough) {
  // Values written by a client without compression: each decoder must decline them.
  const std::string values[] = {"", "a", "abcd", "hello world", "{\"k\":[1,2,3]}",
                                "i:42;", std::string("\x80\x81\xff\x00\x01", 5)};
  for (const Codec &codec : kCodecs)
    for (const std::string &v : values) {
      SCOPED_TRACE(testing::Message() << codec.name << " " << testing::PrintToString(v));
      expectNothing(codec.uncompress, v);
    }
  // A ZSTD frame needs the magic; LZ4 needs the CRC: neither allocates for plain text.
  Counting::reset();
  expectNothing(veskZSTDUncompress, "plain text that is long enough to look like something");
  expectNothing(veskLZ4Uncompress, "plain text that is long enough to look like something");
  EXPECT_EQ(0u, Counting::calls);
}

TEST_F(CompressTest, Lz4FrameWithAnyFlippedHeaderBitIsNotCompressed) {
  std::string in = repetitive(1000);
  char *c;
  size_t clen;
  ASSERT_EQ(1, veskLZ4Compress(&kCounting, &c, &clen, in.data(), in.size(), 0));
  std::string frame = take(c, clen);
  for (int byte = 0; byte < 5; byte++)
    for (int bit = 0; bit < 8; bit++) {
      SCOPED_TRACE(testing::Message() << "byte " << byte << " bit " << bit);
      std::string bad = frame;
      bad[byte] = (char)(bad[byte] ^ (1 << bit));
      Counting::reset();
      expectNothing(veskLZ4Uncompress, bad);
      EXPECT_EQ(0u, Counting::calls);
    }
}

TEST_F(CompressTest, HostileLz4LengthsAreRefusedBeforeAllocating) {
  const std::string body = randomBytes(100, 11);
  const int32_t maxOk = (int32_t)(body.size() * 255 + 16);
  const int32_t refused[] = {-1, INT32_MIN, 0, INT32_MAX, 1 << 30, maxOk + 1};
  for (int32_t declared : refused) {
    SCOPED_TRACE(declared);
    Counting::reset();
    expectNothing(veskLZ4Uncompress, lz4Header(declared) + body);
    EXPECT_EQ(0u, Counting::calls);
  }
  expectNothing(veskLZ4Uncompress, lz4Header(10));  // header with no block after it
  EXPECT_EQ(0u, Counting::calls);

  // At the bound the length is believed; the garbage block then fails to decode and the
  // buffer is given back.
  Counting::reset();
  expectNothing(veskLZ4Uncompress, lz4Header(maxOk) + body);
  EXPECT_EQ(1u, Counting::calls);
  EXPECT_EQ((size_t)maxOk, Counting::largest);
}

TEST_F(CompressTest, TruncatedOrGarbageStreamsAreNotCompressed) {
  std::string in = wordSoup(20000, 9);
  for (const Codec &codec : kCodecs) {
    SCOPED_TRACE(codec.name);
    char *c;
    size_t clen;
    ASSERT_EQ(1, codec.compress(&kCounting, &c, &clen, in.data(), in.size(), 0));
    std::string frame = take(c, clen);
    expectNothing(codec.uncompress, frame.substr(0, frame.size() - 1));
    expectNothing(codec.uncompress, frame.substr(0, frame.size() / 2));
  }
  // LZF back-reference before the start of the output.
  expectNothing(veskLZFUncompress, std::string("\xE0\xFF\xFF", 3));
  expectNothing(veskLZFUncompress, std::string("\x01" "a", 2));  // literal run past the end
}

TEST_F(CompressTest, ZstdContentSizeMustBeKnownAndPlausible) {
  // Frame header: magic, descriptor 0xE0 (single segment, 8-byte content size), the size,
  // then a raw last block of 3 bytes.
  auto frame = [](uint64_t declared) {
    std::string f("\x28\xB5\x2F\xFD\xE0", 5);
    for (int i = 0; i < 8; i++) f += (char)((declared >> (8 * i)) & 0xFF);
    f += std::string("\x19\x00\x00" "abc", 6);  // last=1, raw, size 3
    return f;
  };
  {
    char *u;
    size_t ulen;
    std::string ok = frame(3);
    ASSERT_EQ(1, veskZSTDUncompress(&kCounting, &u, &ulen, ok.data(), ok.size()));
    EXPECT_EQ("abc", take(u, ulen));
  }
  const uint64_t refused[] = {1ull << 40, VESK_ZSTD_MAX_OUTPUT + 1,
                              (uint64_t)frame(0).size() * VESK_ZSTD_MAX_RATIO + 1};
  for (uint64_t declared : refused) {
    SCOPED_TRACE(declared);
    Counting::reset();
    expectNothing(veskZSTDUncompress, frame(declared));
    EXPECT_EQ(0u, Counting::calls);
  }
  // Believable but wrong: the decoder catches the mismatch and the buffer goes back.
  expectNothing(veskZSTDUncompress, frame(4));

  // A frame without a content size, as streaming writers make them.
  ZSTD_CCtx *cctx = ZSTD_createCCtx();
  ASSERT_EQ(0u, ZSTD_CCtx_setParameter(cctx, ZSTD_c_contentSizeFlag, 0));
  std::string src = repetitive(3000), dst(ZSTD_compressBound(src.size()), '\0');
  ZSTD_inBuffer ib = {src.data(), src.size(), 0};
  ZSTD_outBuffer ob = {&dst[0], dst.size(), 0};
  ASSERT_EQ(0u, ZSTD_compressStream2(cctx, &ob, &ib, ZSTD_e_end));
  ZSTD_freeCCtx(cctx);
  dst.resize(ob.pos);
  ASSERT_EQ(ZSTD_CONTENTSIZE_UNKNOWN, ZSTD_getFrameContentSize(dst.data(), dst.size()));
  Counting::reset();
  expectNothing(veskZSTDUncompress, dst);
  EXPECT_EQ(0u, Counting::calls);
}

TEST_F(CompressTest, OversizedInputsAreDeclinedWithoutTouchingThem) {
  // The functions must return before reading: the pointer is not backed by that many bytes.
  static const char one = 'x';
  char *out = nullptr;
  size_t outlen = 0;
  EXPECT_EQ(0, veskLZ4Compress(&kCounting, &out, &outlen, &one, (size_t)VESK_LZ4_MAX_INPUT + 1, 0));
  EXPECT_EQ(0, veskLZ4Compress(&kCounting, &out, &outlen, &one, (size_t)LZ4_MAX_INPUT_SIZE + 1, 0));
  EXPECT_EQ(0, veskLZFCompress(&kCounting, &out, &outlen, &one, (size_t)1 << 32, 0));
  EXPECT_EQ(0, veskLZFUncompress(&kCounting, &out, &outlen, &one, (size_t)1 << 32));
  EXPECT_EQ(0u, Counting::calls);
  EXPECT_EQ(nullptr, out);
}

// Every allocation, in turn, fails once: the function must then report "did nothing" (or
// succeed when the failure hit an optional shrink) and give back everything else.
TEST_F(CompressTest, EachAllocationFailureIsHandled) {
  std::string in = wordSoup(50000, 13);
  for (const Codec &codec : kCodecs) {
    for (int level : {0, 9}) {
      SCOPED_TRACE(testing::Message() << codec.name << " level " << level);
      Counting::reset();
      char *c;
      size_t clen;
      ASSERT_EQ(1, codec.compress(&kCounting, &c, &clen, in.data(), in.size(), level));
      std::string frame = take(c, clen);
      size_t compressCalls = Counting::calls;
      Counting::reset();
      char *u;
      size_t ulen;
      ASSERT_EQ(1, codec.uncompress(&kCounting, &u, &ulen, frame.data(), frame.size()));
      kCounting.free(u);
      size_t uncompressCalls = Counting::calls;

      for (size_t k = 1; k <= compressCalls; k++) {
        Counting::reset();
        Counting::failCall = k;
        c = nullptr;
        if (codec.compress(&kCounting, &c, &clen, in.data(), in.size(), level)) {
          EXPECT_EQ(1u, Counting::live) << "call " << k;
          take(c, clen);
        }
        EXPECT_EQ(0u, Counting::live) << "call " << k;
      }
      for (size_t k = 1; k <= uncompressCalls; k++) {
        Counting::reset();
        Counting::failCall = k;
        expectNothing(codec.uncompress, frame);
        EXPECT_EQ(0u, Counting::live) << "call " << k;
      }
    }
  }
}

}  // namespace
