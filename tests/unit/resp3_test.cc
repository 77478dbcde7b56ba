/* Tests of the RESP3 reader and command writer: every reply type, nesting, every class of bad
 * input, chunking at every byte boundary, allocator routing and allocation failure at every
 * step, and linear cost for replies fed in small pieces. */
#include <gtest/gtest.h>

#include <math.h>
#include <stdint.h>
#include <string.h>

#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "resp3.h"

namespace {

using namespace std::string_literals;

/* A canonical text form of a reply tree; also checks the shape invariants every consumer
 * relies on (NUL after string bytes, element array present exactly when non-empty). */
std::string Describe(const veskReply *r) {
  static const char *names[] = {"?",   "STRING", "ARRAY", "INTEGER", "NIL",  "STATUS", "ERROR", "DOUBLE",
                                "BOOL", "MAP",    "SET",   "ATTR",    "PUSH", "BIGNUM", "VERB"};
  if (r->type == VESK_REPLY_TOO_BIG)
    return "TOO_BIG<" + std::string(names[r->len <= 14 ? r->len : 0]) + ">(" + std::to_string(r->integer) + ")";
  std::string s = r->type >= 1 && r->type <= 14 ? names[r->type] : "BAD";
  switch (r->type) {
    case VESK_REPLY_STRING: case VESK_REPLY_STATUS: case VESK_REPLY_ERROR: case VESK_REPLY_BIGNUM:
    case VESK_REPLY_VERB: case VESK_REPLY_DOUBLE:
      EXPECT_NE(nullptr, r->str);
      if (!r->str) return s + "(null)";
      EXPECT_EQ(0, r->str[r->len]) << "string not NUL-terminated";
      if (r->type == VESK_REPLY_VERB) s += std::string("<") + r->vtype + ">";
      s += "(" + std::string(r->str, r->len) + ")";
      if (r->type == VESK_REPLY_DOUBLE) {
        char d[64];
        snprintf(d, sizeof d, "=%g", r->dval);
        s += d;
      }
      return s;
    case VESK_REPLY_INTEGER: case VESK_REPLY_BOOL:
      return s + "(" + std::to_string(r->integer) + ")";
    case VESK_REPLY_NIL:
      return s;
    default:
      break;
  }
  EXPECT_EQ(r->elements == 0, r->element == nullptr);
  s += "[";
  for (size_t i = 0; i < r->elements; i++) s += (i ? "," : "") + Describe(r->element[i]);
  return s + "]";
}

/* Feeds `in` in the given chunk sizes (cycled), draining replies after each feed. Returns the
 * described replies; a reader error appends "ERR<code>:<text>" and stops. */
std::vector<std::string> Parse(const std::string &in, const std::vector<size_t> &chunks,
                               const veskReplyAllocators *a = nullptr, size_t (*limit)(void) = nullptr) {
  std::vector<std::string> out;
  veskReader *r = veskReaderCreate(a);
  if (!r) return {"CREATE_FAILED"};
  veskReaderSetLimit(r, limit);
  size_t at = 0, ci = 0;
  bool failed = false;
  while (!failed && at < in.size()) {
    size_t n = std::min(chunks[ci++ % chunks.size()], in.size() - at);
    if (veskReaderFeed(r, in.data() + at, n) != 0) failed = true;
    at += n;
    for (veskReply *rep; !failed;) {
      if (veskReaderGetReply(r, &rep) != 0) {
        failed = true;
        break;
      }
      if (!rep) break;
      out.push_back(Describe(rep));
      veskReplyFree(a, rep);
    }
  }
  if (failed) {
    out.push_back("ERR" + std::to_string(veskReaderErrorCode(r)) + ":" + veskReaderError(r));
    veskReply *rep = reinterpret_cast<veskReply *>(1);
    EXPECT_EQ(-1, veskReaderGetReply(r, &rep)) << "a failed reader must stay failed";
    EXPECT_EQ(nullptr, rep);
    EXPECT_EQ(-1, veskReaderFeed(r, "+OK\r\n", 5));
  }
  veskReaderFree(r);
  return out;
}

std::vector<std::string> ParseWhole(const std::string &in) { return Parse(in, {in.size() ? in.size() : 1}); }

struct Case {
  std::string in, want;
};

const std::vector<Case> &ValidCases() {
  static const std::vector<Case> cases = {
      {"+OK\r\n", "STATUS(OK)"},
      {"+\r\n", "STATUS()"},
      {"-ERR unknown command\r\n", "ERROR(ERR unknown command)"},
      {":0\r\n", "INTEGER(0)"},
      {":-9223372036854775808\r\n", "INTEGER(-9223372036854775808)"},
      {":+9223372036854775807\r\n", "INTEGER(9223372036854775807)"},
      {"$5\r\nhello\r\n", "STRING(hello)"},
      {"$0\r\n\r\n", "STRING()"},
      {"$6\r\na\r\n\0b\n\r\n"s, "STRING(a\r\n\0b\n)"s},
      {"$-1\r\n", "NIL"},
      {"*-1\r\n", "NIL"},
      {"_\r\n", "NIL"},
      {",3.25\r\n", "DOUBLE(3.25)=3.25"},
      {",-1.5e3\r\n", "DOUBLE(-1.5e3)=-1500"},
      {",10\r\n", "DOUBLE(10)=10"},
      {",.5\r\n", "DOUBLE(.5)=0.5"},
      {",inf\r\n", "DOUBLE(inf)=inf"},
      {",-inf\r\n", "DOUBLE(-inf)=-inf"},
      {",nan\r\n", "DOUBLE(nan)=nan"},
      {"#t\r\n", "BOOL(1)"},
      {"#f\r\n", "BOOL(0)"},
      {"!21\r\nSYNTAX invalid syntax\r\n", "ERROR(SYNTAX invalid syntax)"},
      {"=15\r\ntxt:Some string\r\n", "VERB<txt>(Some string)"},
      {"=4\r\nmkd:\r\n", "VERB<mkd>()"},
      {"(3492890328409238509324850943850943825024385\r\n", "BIGNUM(3492890328409238509324850943850943825024385)"},
      {"(-12\r\n", "BIGNUM(-12)"},
      {"*0\r\n", "ARRAY[]"},
      {"*3\r\n:1\r\n$1\r\na\r\n_\r\n", "ARRAY[INTEGER(1),STRING(a),NIL]"},
      {"%2\r\n+first\r\n:1\r\n$6\r\nsecond\r\n#f\r\n", "MAP[STATUS(first),INTEGER(1),STRING(second),BOOL(0)]"},
      {"%0\r\n", "MAP[]"},
      {"~2\r\n:1\r\n,2.5\r\n", "SET[INTEGER(1),DOUBLE(2.5)=2.5]"},
      {">2\r\n$10\r\ninvalidate\r\n*1\r\n$3\r\nkey\r\n", "PUSH[STRING(invalidate),ARRAY[STRING(key)]]"},
      {">2\r\n$10\r\ninvalidate\r\n_\r\n", "PUSH[STRING(invalidate),NIL]"},
      {"*2\r\n*2\r\n%1\r\n:1\r\n*0\r\n~0\r\n*1\r\n*1\r\n*1\r\n-E\r\n",
       "ARRAY[ARRAY[MAP[INTEGER(1),ARRAY[]],SET[]],ARRAY[ARRAY[ARRAY[ERROR(E)]]]]"},
      /* Attributes are dropped, at the top and inside aggregates, without counting as elements. */
      {"|1\r\n+key-popularity\r\n%1\r\n$1\r\na\r\n,0.19\r\n*2\r\n:2039123\r\n:9543892\r\n",
       "ARRAY[INTEGER(2039123),INTEGER(9543892)]"},
      {"*2\r\n:1\r\n|1\r\n+ttl\r\n:3600\r\n:2\r\n", "ARRAY[INTEGER(1),INTEGER(2)]"},
      {"|0\r\n:7\r\n", "INTEGER(7)"},
  };
  return cases;
}

TEST(Resp3Reader, EveryReplyType) {
  for (const Case &c : ValidCases()) {
    std::vector<std::string> got = ParseWhole(c.in);
    ASSERT_EQ(1u, got.size()) << c.in;
    EXPECT_EQ(c.want, got[0]) << c.in;
  }
}

TEST(Resp3Reader, NestingLimit) {
  auto nested = [](int depth) {
    std::string s;
    for (int i = 0; i < depth; i++) s += "*1\r\n";
    return s + ":1\r\n";
  };
  std::vector<std::string> ok = ParseWhole(nested(VESK_READER_MAX_DEPTH));
  ASSERT_EQ(1u, ok.size());
  EXPECT_EQ(0u, ok[0].find("ARRAY[ARRAY["));
  std::vector<std::string> bad = ParseWhole(nested(VESK_READER_MAX_DEPTH + 1));
  ASSERT_EQ(1u, bad.size());
  EXPECT_EQ("ERR4:Protocol error, nesting deeper than 64", bad[0]);
  /* An empty aggregate at level 65 is as deep as a full one. */
  std::string emptyDeep;
  for (int i = 0; i < VESK_READER_MAX_DEPTH; i++) emptyDeep += "*1\r\n";
  EXPECT_EQ(std::vector<std::string>{"ERR4:Protocol error, nesting deeper than 64"}, ParseWhole(emptyDeep + "*0\r\n"));
}

TEST(Resp3Reader, ProtocolErrors) {
  const std::vector<Case> cases = {
      {"?\r\n", "got ? as reply type byte"},
      {"\x01", "got \\x01 as reply type byte"},
      {":12a\r\n", "bad integer value"},
      {":\r\n", "bad integer value"},
      {":-\r\n", "bad integer value"},
      {":9223372036854775808\r\n", "bad integer value"},
      {":-9223372036854775809\r\n", "bad integer value"},
      {":99999999999999999999999\r\n", "bad integer value"},
      {"$abc\r\n", "bad bulk string length"},
      {"$-2\r\n", "bad bulk string length"},
      {"!-1\r\n", "bad bulk string length"},
      {"$536870913\r\n", "bulk string length 536870913 too large"},
      {"$3\r\nabcXY", "missing CRLF after bulk string"},
      {"$3\r\nabc\rX", "missing CRLF after bulk string"},
      {"+OK\rX", "missing CRLF"},
      {"*4294967296\r\n", "aggregate length 4294967296 too large"},
      {"%2147483648\r\n", "aggregate length 2147483648 too large"},
      {"*-2\r\n", "bad aggregate length"},
      {"%-1\r\n", "bad aggregate length"},
      {"*x\r\n", "bad aggregate length"},
      {"#x\r\n", "bad bool value"},
      {"#tt\r\n", "bad bool value"},
      {"#\r\n", "bad bool value"},
      {",\r\n", "bad double value"},
      {",1.2.3\r\n", "bad double value"},
      {",0x10\r\n", "bad double value"},
      {",infinity\r\n", "bad double value"},
      {", 1\r\n", "bad double value"},
      {",1e\r\n", "bad double value"},
      {",.\r\n", "bad double value"},
      {"_x\r\n", "bad null value"},
      {"=3\r\nabc\r\n", "bad verbatim string format"},
      {"=5\r\nabcde\r\n", "bad verbatim string format"},
      {"(12a\r\n", "bad big number"},
      {"(\r\n", "bad big number"},
      {":" + std::string(100, '1'), "line too long"},
      {"$" + std::string(100, '1'), "line too long"},
      /* An error inside an aggregate releases the half-built tree (checked under ASan). */
      {"*3\r\n$1\r\na\r\n*2\r\n:1\r\n!x\r\n", "bad bulk string length"},
  };
  for (const Case &c : cases) {
    std::vector<std::string> got = ParseWhole(c.in);
    ASSERT_FALSE(got.empty()) << c.in;
    EXPECT_EQ("ERR4:Protocol error, " + c.want, got.back()) << c.in;
  }
}

/* Replies before the bad byte are still delivered, the error is reported once and sticks. */
TEST(Resp3Reader, ErrorAfterGoodReplies) {
  std::vector<std::string> got = ParseWhole("+A\r\n:1\r\n@oops\r\n+B\r\n");
  EXPECT_EQ((std::vector<std::string>{"STATUS(A)", "INTEGER(1)", "ERR4:Protocol error, got @ as reply type byte"}), got);
}

std::string Varied() {
  std::string all;
  for (const Case &c : ValidCases()) all += c.in;
  return all;
}

std::vector<std::string> VariedWant() {
  std::vector<std::string> want;
  for (const Case &c : ValidCases()) want.push_back(c.want);
  return want;
}

TEST(Resp3Reader, SplitAtEveryByteBoundary) {
  const std::string in = Varied();
  const std::vector<std::string> want = VariedWant();
  EXPECT_EQ(want, ParseWhole(in));
  EXPECT_EQ(want, Parse(in, {1}));
  for (size_t cut = 1; cut < in.size(); cut++) ASSERT_EQ(want, Parse(in, {cut, in.size()})) << "cut at " << cut;
  std::mt19937 rng(12345);
  for (int round = 0; round < 50; round++) {
    std::vector<size_t> chunks;
    for (int i = 0; i < 16; i++) chunks.push_back(1 + rng() % 40);
    ASSERT_EQ(want, Parse(in, chunks)) << "round " << round;
  }
}

/* Allocators that tag every block, so that a block freed through the table but not allocated
 * from it (or the reverse) is caught, and that can fail from the Nth call on. */
struct Tracking {
  static constexpr uint64_t kMagic = 0x7665736b6d656d21ull;
  static long live, calls, failAfter, biggest;
  static bool once; /* only call failAfter + 1 fails */
  static uint64_t bytes;
  struct Head {
    uint64_t magic, size;
  };
  static bool Refuse(size_t size) {
    calls++;
    if (failAfter >= 0 && (once ? calls == failAfter + 1 : calls > failAfter)) return true;
    if ((long)size > biggest) biggest = (long)size;
    return false;
  }
  static void *Malloc(size_t size) {
    if (Refuse(size)) return nullptr;
    Head *h = (Head *)::malloc(sizeof(Head) + size);
    h->magic = kMagic;
    h->size = size;
    live++;
    bytes += size;
    return h + 1;
  }
  static void *Calloc(size_t n, size_t size) {
    void *p = Malloc(n * size);
    if (p) memset(p, 0, n * size);
    return p;
  }
  static void *Realloc(void *p, size_t size) {
    if (!p) return Malloc(size);
    if (Refuse(size)) return nullptr;
    Head *h = (Head *)p - 1;
    EXPECT_EQ(kMagic, h->magic) << "realloc of a foreign block";
    h = (Head *)::realloc(h, sizeof(Head) + size);
    h->size = size;
    bytes += size;
    return h + 1;
  }
  static void Free(void *p) {
    if (!p) return;
    Head *h = (Head *)p - 1;
    EXPECT_EQ(kMagic, h->magic) << "free of a foreign block";
    h->magic = 0;
    live--;
    ::free(h);
  }
  static bool Owns(const void *p) { return p && ((const Head *)p - 1)->magic == kMagic; }
  static void Reset(long failAt = -1, bool onlyOnce = false) {
    live = calls = biggest = 0;
    bytes = 0;
    failAfter = failAt;
    once = onlyOnce;
  }
};
long Tracking::live, Tracking::calls, Tracking::failAfter = -1, Tracking::biggest;
bool Tracking::once;
uint64_t Tracking::bytes;
const veskReplyAllocators kTracking = {Tracking::Malloc, Tracking::Calloc, Tracking::Realloc, Tracking::Free};

void ExpectOwned(const veskReply *r) {
  EXPECT_TRUE(Tracking::Owns(r));
  EXPECT_TRUE(!r->str || Tracking::Owns(r->str));
  EXPECT_TRUE(!r->element || Tracking::Owns(r->element));
  for (size_t i = 0; i < r->elements; i++) ExpectOwned(r->element[i]);
}

TEST(Resp3Reader, EveryAllocationGoesThroughTheTable) {
  const std::string in = Varied();
  Tracking::Reset();
  veskReader *r = veskReaderCreate(&kTracking);
  ASSERT_TRUE(Tracking::Owns(r));
  for (size_t at = 0; at < in.size(); at += 7) {
    ASSERT_EQ(0, veskReaderFeed(r, in.data() + at, std::min<size_t>(7, in.size() - at)));
    for (veskReply *rep; veskReaderGetReply(r, &rep) == 0 && rep;) {
      ExpectOwned(rep);
      veskReplyFree(&kTracking, rep);
    }
  }
  /* Leave a reply half-built: freeing the reader must release it too. */
  ASSERT_EQ(0, veskReaderFeed(r, "*3\r\n$2\r\nab\r\n$100\r\nxy", 21));
  veskReply *rep;
  ASSERT_EQ(0, veskReaderGetReply(r, &rep));
  EXPECT_EQ(nullptr, rep);
  veskReaderFree(r);
  EXPECT_GT(Tracking::calls, 50);
  EXPECT_EQ(0, Tracking::live);
}

TEST(Resp3Reader, AllocationFailureAtEveryStep) {
  const std::string in = Varied();
  const std::vector<std::string> want = VariedWant();
  for (std::vector<size_t> chunks : {std::vector<size_t>{in.size()}, std::vector<size_t>{3}}) {
    Tracking::Reset();
    ASSERT_EQ(want, Parse(in, chunks, &kTracking));
    const long needed = Tracking::calls;
    for (long n = 0; n < needed; n++) {
      Tracking::Reset(n);
      std::vector<std::string> got = Parse(in, chunks, &kTracking);
      ASSERT_EQ(0, Tracking::live) << "leak with failure after " << n;
      ASSERT_FALSE(got.empty());
      if (n == 0) {
        EXPECT_EQ("CREATE_FAILED", got[0]);
        continue;
      }
      EXPECT_EQ("ERR5:Out of memory", got.back()) << "after " << n;
      /* Everything delivered before the failure is intact. */
      for (size_t i = 0; i + 1 < got.size(); i++) ASSERT_EQ(want[i], got[i]);
    }
  }
}

/* What a reply passed over is answered with: its type, and a bulk string's length or else the
 * bytes it took on the wire. Attribute-prefixed cases report the reply after the attribute. */
std::string PassedOver(const Case &c) {
  static const std::string types = "?$*:_+-,#%~|>(=";
  char t = c.in[0];
  int type = t == '!' ? VESK_REPLY_ERROR : t == '=' ? VESK_REPLY_VERB : (int)types.find(t);
  if (t == '_' || t == '+') type = t == '_' ? VESK_REPLY_NIL : VESK_REPLY_STATUS;
  long long size = (long long)c.in.size();
  if ((t == '$' || t == '!' || t == '=') && c.in[1] != '-') size = std::stoll(c.in.substr(1));
  veskReply r{};
  r.type = VESK_REPLY_TOO_BIG;
  r.len = (size_t)type;
  r.integer = size;
  return Describe(&r);
}

/* One refused allocation costs the reply it was for and nothing else: that reply is passed over
 * and answered with its size, every reply before and after arrives intact, nothing leaks. Only a
 * refused growth of the input buffer still fails the reader. */
TEST(Resp3Reader, ARefusedAllocationPassesOverItsReplyOnly) {
  const std::vector<Case> &cases = ValidCases();
  const std::string in = Varied();
  for (std::vector<size_t> chunks : {std::vector<size_t>{in.size()}, std::vector<size_t>{3}}) {
    Tracking::Reset();
    Parse(in, chunks, &kTracking);
    const long needed = Tracking::calls;
    int passedOver = 0;
    for (long n = 1; n < needed; n++) {
      Tracking::Reset(n, true);
      std::vector<std::string> got = Parse(in, chunks, &kTracking);
      ASSERT_EQ(0, Tracking::live) << "leak with failure at " << n;
      if (!got.empty() && got.back() == "ERR5:Out of memory") continue; /* the input buffer */
      ASSERT_EQ(cases.size(), got.size()) << "failure at " << n;
      int differ = 0;
      for (size_t i = 0; i < cases.size(); i++) {
        if (got[i] == cases[i].want) continue;
        differ++;
        if (cases[i].in[0] == '|') EXPECT_EQ(0u, got[i].rfind("TOO_BIG<", 0)) << got[i];
        else EXPECT_EQ(PassedOver(cases[i]), got[i]) << "case " << i << " failure at " << n;
      }
      EXPECT_EQ(1, differ) << "failure at " << n;
      passedOver += differ;
    }
    EXPECT_GT(passedOver, (int)cases.size()) << "too few failures landed inside replies";
  }
}

size_t KiloByte() { return 1000; }

/* A reply that would take more than the limit, as one long string or as many small elements, is
 * passed over however it arrives; the replies around it, small aggregates included, are not. */
TEST(Resp3Reader, RepliesAboveTheLimitArePassedOver) {
  const std::string big2(2000, 'x'), big3(3000, 'y'), big4(4000, 'z');
  const std::string nested = "*2\r\n$3\r\nabc\r\n$3000\r\n" + big3 + "\r\n";
  const std::string push = ">2\r\n$10\r\ninvalidate\r\n*1\r\n$4000\r\n" + big4 + "\r\n";
  std::string many = "*100\r\n";
  for (int i = 0; i < 100; i++) many += ":" + std::to_string(i) + "\r\n";
  const std::string in = "$2000\r\n" + big2 + "\r\n+OK\r\n" + nested + ":5\r\n" + push + many +
                         "%1\r\n$2\r\nab\r\n|1\r\n+a\r\n$2\r\nzz\r\n$1\r\nb\r\n" + "$10\r\n0123456789\r\n";
  const std::vector<std::string> want = {"TOO_BIG<STRING>(2000)",
                                         "STATUS(OK)",
                                         "TOO_BIG<ARRAY>(" + std::to_string(nested.size()) + ")",
                                         "INTEGER(5)",
                                         "TOO_BIG<PUSH>(" + std::to_string(push.size()) + ")",
                                         "TOO_BIG<ARRAY>(" + std::to_string(many.size()) + ")",
                                         "MAP[STRING(ab),STRING(b)]",
                                         "STRING(0123456789)"};
  EXPECT_EQ(want, Parse(in, {in.size()}, nullptr, KiloByte));
  EXPECT_EQ(want, Parse(in, {1}, nullptr, KiloByte));
  EXPECT_EQ(want, Parse(in, {7, 2, 13}, nullptr, KiloByte));
}

/* Declared sizes are claims, not allocations: the reader sizes arrays and strings by the bytes
 * that have actually arrived. */
TEST(Resp3Reader, HeaderCountsDoNotDrivePreallocation) {
  for (const char *in : {"*4294967295\r\n:1\r\n:2\r\n", "%2147483647\r\n:1\r\n", "$536870912\r\nab",
                         "*2\r\n*4000000000\r\n_\r\n"}) {
    Tracking::Reset();
    veskReader *r = veskReaderCreate(&kTracking);
    ASSERT_EQ(0, veskReaderFeed(r, in, strlen(in)));
    veskReply *rep;
    ASSERT_EQ(0, veskReaderGetReply(r, &rep)) << in;
    EXPECT_EQ(nullptr, rep);
    EXPECT_LT(Tracking::biggest, 64 * 1024 + 64) << in;
    veskReaderFree(r);
    EXPECT_EQ(0, Tracking::live);
  }
}

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

/* A 64 MiB bulk string in 16 KiB pieces: the payload is copied as it arrives, the string grows
 * geometrically, and the reader's own buffer stays at one piece. A quadratic reader would copy
 * terabytes here and blow the time limit by orders of magnitude. */
TEST(Resp3Reader, LargeBulkIsLinear) {
  const size_t size = 64u << 20, piece = 16 << 10;
  std::string chunk(piece, 'x');
  for (size_t i = 0; i < piece; i++) chunk[i] = (char)('a' + i % 26);
  std::string head = "$" + std::to_string(size) + "\r\n";
  Tracking::Reset();
  veskReader *r = veskReaderCreate(&kTracking);
  auto start = std::chrono::steady_clock::now();
  veskReply *rep = nullptr;
  ASSERT_EQ(0, veskReaderFeed(r, head.data(), head.size()));
  for (size_t sent = 0; sent < size; sent += piece) {
    ASSERT_EQ(0, veskReaderFeed(r, chunk.data(), piece));
    ASSERT_EQ(0, veskReaderGetReply(r, &rep));
    ASSERT_EQ(nullptr, rep);
  }
  ASSERT_EQ(0, veskReaderFeed(r, "\r\n+next\r\n", 9));
  ASSERT_EQ(0, veskReaderGetReply(r, &rep));
  double took = Seconds(start);
  ASSERT_NE(nullptr, rep);
  ASSERT_EQ(size, rep->len);
  EXPECT_EQ(0, memcmp(rep->str + size - piece, chunk.data(), piece));
  EXPECT_EQ(0, rep->str[size]);
  EXPECT_LT(Tracking::bytes, 3 * (uint64_t)size);
  EXPECT_LT(Tracking::calls, 64);
  EXPECT_LT(Tracking::biggest, (long)size + 16);
  veskReplyFree(&kTracking, rep);
  ASSERT_EQ(0, veskReaderGetReply(r, &rep));
  ASSERT_NE(nullptr, rep);
  EXPECT_EQ("STATUS(next)", Describe(rep));
  veskReplyFree(&kTracking, rep);
  veskReaderFree(r);
  EXPECT_EQ(0, Tracking::live);
  EXPECT_LT(took, 10.0);
}

/* Long lines and long aggregates arriving a few bytes at a time: neither the CR search nor the
 * element array may restart from the beginning on each call. */
TEST(Resp3Reader, LongLinesAndAggregatesInSmallPiecesAreLinear) {
  std::string line = "+" + std::string(4u << 20, 's') + "\r\n";
  std::string array = "*300000\r\n";
  for (int i = 0; i < 300000; i++) array += ":" + std::to_string(i) + "\r\n";
  for (const std::string *in : {&line, &array}) {
    auto start = std::chrono::steady_clock::now();
    veskReader *r = veskReaderCreate(nullptr);
    veskReply *rep = nullptr;
    for (size_t at = 0; at < in->size() && !rep; at += 64) {
      ASSERT_EQ(0, veskReaderFeed(r, in->data() + at, std::min<size_t>(64, in->size() - at)));
      ASSERT_EQ(0, veskReaderGetReply(r, &rep));
    }
    ASSERT_NE(nullptr, rep);
    if (in == &line) {
      EXPECT_EQ(4u << 20, rep->len);
    } else {
      ASSERT_EQ(300000u, rep->elements);
      EXPECT_EQ(299999, rep->element[299999]->integer);
    }
    veskReplyFree(nullptr, rep);
    veskReaderFree(r);
    EXPECT_LT(Seconds(start), 10.0);
  }
}

TEST(Resp3Writer, FormatsBulkArrayAndRoundTrips) {
  const char *argv[] = {"SET", "k", "", "a\r\n\0b"};
  const size_t lens[] = {3, 1, 0, 5};
  const std::string want = "*4\r\n$3\r\nSET\r\n$1\r\nk\r\n$0\r\n\r\n$5\r\na\r\n\0b\r\n"s;
  char small[8] = "unused";
  EXPECT_EQ((long long)want.size(), veskFormatCommandArgv(small, sizeof small, 4, argv, lens));
  EXPECT_STREQ("unused", small) << "writes nothing when the buffer is too small";
  std::vector<char> buf(want.size());
  ASSERT_EQ((long long)want.size(), veskFormatCommandArgv(buf.data(), buf.size(), 4, argv, lens));
  EXPECT_EQ(want, std::string(buf.data(), buf.size()));
  std::string s = "prefix";
  ASSERT_EQ(0, veskFormatCommandArgv(&s, 4, argv, lens));
  EXPECT_EQ("prefix" + want, s);
  EXPECT_EQ(std::vector<std::string>{"ARRAY[STRING(SET),STRING(k),STRING(),STRING(a\r\n\0b)]"s},
            ParseWhole(want));
  /* Without lengths the arguments are C strings; ten or more arguments need two count digits. */
  const char *many[12] = {"RPUSH", "l", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10"};
  s.clear();
  ASSERT_EQ(0, veskFormatCommandArgv(&s, 12, many, nullptr));
  EXPECT_EQ(0u, s.find("*12\r\n$5\r\nRPUSH\r\n"));
  EXPECT_EQ(1u, ParseWhole(s).size());
  EXPECT_EQ(-1, veskFormatCommandArgv(buf.data(), buf.size(), 0, argv, lens));
}

}  // namespace
