/* Tests of the asynchronous connection against real redis-server processes that the tests start
 * on free loopback ports (TCP, Unix socket and TLS with throwaway certificates), plus tiny fake
 * servers for malformed replies and listeners that never answer. Without redis-server the tests
 * skip, or fail when CI is set. */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <ev.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "connection.h"
#include "redis_fixture.h"

namespace {

using namespace std::string_literals;
using namespace veskTest;
using Clock = std::chrono::steady_clock;

double Since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

/* ---- the loop and what callbacks saw ------------------------------------------------------ */

struct Loop {
  struct ev_loop *loop = ev_loop_new(EVFLAG_AUTO);
  ev_timer tick; /* keeps ev_run(ONCE) from blocking forever */
  Loop() {
    ev_timer_init(&tick, [](struct ev_loop *, ev_timer *, int) {}, 0.01, 0.01);
    ev_timer_start(loop, &tick);
  }
  ~Loop() { ev_loop_destroy(loop); }
  bool RunUntil(const std::function<bool()> &done, double limit = 5.0) {
    Clock::time_point start = Clock::now();
    while (!done()) {
      if (Since(start) > limit) return false;
      ev_run(loop, EVRUN_ONCE);
    }
    return true;
  }
};

struct Probe {
  std::vector<int> connects, disconnects;
  std::vector<std::string> replies, pushes;
  std::vector<intptr_t> order;
  int errAtDisconnect = 0;
  std::string errTextAtDisconnect;
  std::function<void(veskConn *, const veskReply *, intptr_t)> onReply;
  std::function<void(veskConn *)> onConnect, onDisconnect;
  bool closed() const { return !disconnects.empty() || (!connects.empty() && connects.back() != 0); }
};

void ReplyCb(veskConn *c, veskReply *r, void *priv) {
  Probe *p = (Probe *)veskConnData(c);
  p->replies.push_back(Describe(r));
  p->order.push_back((intptr_t)priv);
  if (p->onReply) p->onReply(c, r, (intptr_t)priv);
}
void ConnectCb(veskConn *c, int status) {
  Probe *p = (Probe *)veskConnData(c);
  p->connects.push_back(status);
  if (status != 0) {
    p->errAtDisconnect = veskConnErrorCode(c);
    p->errTextAtDisconnect = veskConnError(c);
  }
  if (p->onConnect) p->onConnect(c);
}
void DisconnectCb(veskConn *c, int status) {
  Probe *p = (Probe *)veskConnData(c);
  p->disconnects.push_back(status);
  p->errAtDisconnect = veskConnErrorCode(c);
  p->errTextAtDisconnect = veskConnError(c);
  if (p->onDisconnect) p->onDisconnect(c);
}
void PushCb(veskConn *c, veskReply *r) { ((Probe *)veskConnData(c))->pushes.push_back(Describe(r)); }

veskConnOptions Tcp(int port) {
  veskConnOptions o{};
  o.kind = VESK_CONN_TCP;
  o.host = "127.0.0.1";
  o.port = port;
  return o;
}

veskConnOptions Unix(const std::string &path) {
  veskConnOptions o{};
  o.kind = VESK_CONN_UNIX;
  o.host = path.c_str();
  return o;
}

veskConn *Open(Loop &l, const veskConnOptions &o, Probe *p, const veskReplyAllocators *a = nullptr) {
  veskConn *c = veskConnConnect(l.loop, &o, a);
  if (!c) return nullptr;
  veskConnSetData(c, p);
  veskConnSetConnectCallback(c, ConnectCb);
  veskConnSetDisconnectCallback(c, DisconnectCb);
  veskConnSetPushCallback(c, PushCb);
  return c;
}

int Cmd(veskConn *c, std::vector<std::string> args, intptr_t tag = 0) {
  std::vector<const char *> av;
  std::vector<size_t> lens;
  for (const std::string &s : args) av.push_back(s.data()), lens.push_back(s.size());
  return veskConnCommandArgv(c, ReplyCb, (void *)tag, (int)args.size(), av.data(), lens.data());
}

/* One server shared by the tests that leave it usable. */
class ConnRedis : public ::testing::Test {
 protected:
  static TempDir *dir;
  static RedisServer *server;
  static void SetUpTestSuite() {
    dir = new TempDir;
    server = new RedisServer;
    if (!server->Start(dir->path)) server->Kill();
  }
  static void TearDownTestSuite() {
    delete server;
    delete dir;
  }
  void SetUp() override { VESK_REQUIRE_REDIS(server->pid > 0); }
  Loop loop;
};
TempDir *ConnRedis::dir;
RedisServer *ConnRedis::server;

TEST_F(ConnRedis, RoundTripsOverTcpAndUnix) {
  for (const veskConnOptions &o : {Tcp(server->port), Unix(server->socketPath)}) {
    Probe p;
    veskConn *c = Open(loop, o, &p);
    ASSERT_NE(nullptr, c);
    ASSERT_EQ(0, veskConnErrorCode(c)) << veskConnError(c);
    const std::string binary = "v\r\n\0\xff"s;
    /* Queued before the connect completes: sent once it does. */
    ASSERT_EQ(0, Cmd(c, {"PING"}));
    ASSERT_EQ(0, Cmd(c, {"SET", "conn:k", binary}));
    ASSERT_EQ(0, Cmd(c, {"GET", "conn:k"}));
    ASSERT_EQ(0, Cmd(c, {"GET", "conn:missing"}));
    ASSERT_EQ(0, Cmd(c, {"NOSUCHCOMMAND"}));
    EXPECT_EQ(5u, veskConnPending(c));
    ASSERT_TRUE(loop.RunUntil([&] { return p.replies.size() == 5; }));
    EXPECT_EQ((std::vector<int>{0}), p.connects);
    EXPECT_EQ((std::vector<std::string>{"+PONG", "+OK", "$" + binary, "nil"}),
              std::vector<std::string>(p.replies.begin(), p.replies.begin() + 4));
    EXPECT_EQ(0u, p.replies[4].find("-ERR unknown command"));
    EXPECT_EQ(0u, veskConnPending(c));
    veskConnFree(c);
    EXPECT_EQ((std::vector<int>{0}), p.disconnects);
  }
}

TEST_F(ConnRedis, ThousandPipelinedCommandsKeepTheirOrder) {
  Probe p;
  veskConn *c = Open(loop, Tcp(server->port), &p);
  ASSERT_EQ(0, Cmd(c, {"DEL", "conn:counter"}, -1));
  for (int i = 0; i < 1000; i++) ASSERT_EQ(0, Cmd(c, {"INCR", "conn:counter"}, i));
  ASSERT_TRUE(loop.RunUntil([&] { return p.replies.size() == 1001; }));
  for (int i = 0; i < 1000; i++) {
    ASSERT_EQ(i, p.order[i + 1]);
    ASSERT_EQ(":" + std::to_string(i + 1), p.replies[i + 1]);
  }
  veskConnFree(c);
}

TEST_F(ConnRedis, TrackingInvalidationReachesThePushCallback) {
  Probe p1, p2;
  veskConn *reader = Open(loop, Tcp(server->port), &p1);
  veskConn *writer = Open(loop, Unix(server->socketPath), &p2);
  ASSERT_EQ(0, Cmd(reader, {"HELLO", "3"}));
  ASSERT_EQ(0, Cmd(reader, {"CLIENT", "TRACKING", "ON"}));
  ASSERT_EQ(0, Cmd(reader, {"SET", "conn:tracked", "1"}));
  ASSERT_EQ(0, Cmd(reader, {"GET", "conn:tracked"}));
  ASSERT_TRUE(loop.RunUntil([&] { return p1.replies.size() == 4; }));
  EXPECT_EQ(0u, p1.replies[0].find("%[$server,$redis,"));
  EXPECT_NE(std::string::npos, p1.replies[0].find("$proto,:3"));
  EXPECT_EQ("+OK", p1.replies[1]);
  EXPECT_EQ("$1", p1.replies[3]);
  EXPECT_TRUE(p1.pushes.empty());
  ASSERT_EQ(0, Cmd(writer, {"SET", "conn:tracked", "2"}));
  ASSERT_TRUE(loop.RunUntil([&] { return !p1.pushes.empty(); }));
  EXPECT_EQ((std::vector<std::string>{">[$invalidate,*[$conn:tracked]]"}), p1.pushes);
  /* A push does not consume a reply callback: the next reply still matches its command. */
  ASSERT_EQ(0, Cmd(reader, {"PING"}, 7));
  ASSERT_TRUE(loop.RunUntil([&] { return p1.replies.size() == 5; }));
  EXPECT_EQ("+PONG", p1.replies[4]);
  EXPECT_EQ(7, p1.order[4]);
  veskConnFree(reader);
  veskConnFree(writer);
}

/* Freeing from inside a callback is deferred: the callback finishes, the other waiters get
 * null, the disconnect callback runs once, and nothing touches the connection afterwards. */
TEST_F(ConnRedis, FreeInsideCallbacksIsDeferred) {
  enum { kInReply, kInConnect };
  for (int where : {kInReply, kInConnect}) {
    Probe p;
    veskConn *c = Open(loop, Tcp(server->port), &p);
    int refused = 0;
    if (where == kInReply) {
      p.onReply = [&](veskConn *conn, const veskReply *r, intptr_t tag) {
        if (tag == 0) {
          veskConnFree(conn);
          veskConnFree(conn); /* a second request changes nothing */
          EXPECT_STREQ("PONG", r->str) << "the reply stays valid until the callback returns";
        } else {
          refused += Cmd(conn, {"PING"}) == -1; /* a closing connection takes no commands */
        }
      };
    } else {
      p.onConnect = [&](veskConn *conn) { veskConnFree(conn); };
    }
    p.onDisconnect = [&](veskConn *conn) { veskConnFree(conn); };
    for (int i = 0; i < 3; i++) ASSERT_EQ(0, Cmd(c, {"PING"}, i));
    ASSERT_TRUE(loop.RunUntil([&] { return p.closed(); }));
    if (where == kInReply) {
      EXPECT_EQ((std::vector<std::string>{"+PONG", "NULL", "NULL"}), p.replies);
      EXPECT_EQ(2, refused);
    } else {
      EXPECT_EQ((std::vector<std::string>{"NULL", "NULL", "NULL"}), p.replies);
    }
    EXPECT_EQ((std::vector<int>{0}), p.disconnects);
    for (int i = 0; i < 10; i++) ev_run(loop.loop, EVRUN_NOWAIT);
    EXPECT_EQ(3u, p.replies.size());
  }
}

TEST_F(ConnRedis, DisconnectWaitsForPendingReplies) {
  Probe p;
  veskConn *c = Open(loop, Tcp(server->port), &p);
  ASSERT_EQ(0, Cmd(c, {"PING"}));
  ASSERT_EQ(0, Cmd(c, {"ECHO", "last"}));
  veskConnDisconnect(c);
  EXPECT_EQ(-1, Cmd(c, {"PING"}));
  ASSERT_TRUE(loop.RunUntil([&] { return p.closed(); }));
  EXPECT_EQ((std::vector<std::string>{"+PONG", "$last"}), p.replies);
  EXPECT_EQ((std::vector<int>{0}), p.disconnects);
}

/* Allocators that tag their blocks, count what is live and can refuse from the Nth call on. */
struct Tracking {
  static constexpr uint64_t kMagic = 0x636f6e6e6d656d21ull;
  static long live, calls, failAfter;
  struct Head {
    uint64_t magic, size;
  };
  static bool Refuse() { return failAfter >= 0 && ++calls > failAfter; }
  static void *Malloc(size_t size) {
    if (failAfter < 0) calls++;
    if (Refuse()) return nullptr;
    Head *h = (Head *)::malloc(sizeof(Head) + size);
    h->magic = kMagic;
    live++;
    return h + 1;
  }
  static void *Calloc(size_t n, size_t size) {
    void *p = Malloc(n * size);
    if (p) memset(p, 0, n * size);
    return p;
  }
  static void *Realloc(void *p, size_t size) {
    if (!p) return Malloc(size);
    if (failAfter < 0) calls++;
    if (Refuse()) return nullptr;
    Head *h = (Head *)p - 1;
    EXPECT_EQ(kMagic, h->magic);
    return (Head *)::realloc(h, sizeof(Head) + size) + 1;
  }
  static void Free(void *p) {
    if (!p) return;
    Head *h = (Head *)p - 1;
    EXPECT_EQ(kMagic, h->magic) << "free of a block the table did not allocate";
    h->magic = 0;
    live--;
    ::free(h);
  }
  static bool Owns(const void *p) { return p && ((const Head *)p - 1)->magic == kMagic; }
  static void OwnsTree(const veskReply *r) {
    EXPECT_TRUE(Owns(r));
    EXPECT_TRUE(!r->str || Owns(r->str));
    EXPECT_TRUE(!r->element || Owns(r->element));
    for (size_t i = 0; i < r->elements; i++) OwnsTree(r->element[i]);
  }
};
long Tracking::live, Tracking::calls, Tracking::failAfter = -1;
const veskReplyAllocators kTracking = {Tracking::Malloc, Tracking::Calloc, Tracking::Realloc, Tracking::Free};

TEST_F(ConnRedis, EveryAllocationGoesThroughTheTable) {
  auto session = [&](bool check) {
    Probe p;
    p.onReply = [&](veskConn *, const veskReply *r, intptr_t) {
      if (check && r) Tracking::OwnsTree(r);
    };
    veskConn *c = Open(loop, Tcp(server->port), &p, &kTracking);
    if (!c) return std::string("no connection");
    bool queued = Cmd(c, {"SET", "conn:alloc", std::string(100000, 'x')}) == 0 && Cmd(c, {"GET", "conn:alloc"}) == 0 &&
                  Cmd(c, {"HELLO", "3"}) == 0;
    for (int i = 0; queued && i < 40; i++) queued = Cmd(c, {"PING"}) == 0;
    if (!queued) {
      veskConnFree(c);
      return std::string("refused");
    }
    if (!loop.RunUntil([&] { return p.replies.size() == 43 || p.closed(); })) ADD_FAILURE() << "stuck";
    std::string how = p.closed() ? "failed:" + std::to_string(p.errAtDisconnect) : "ok";
    if (!p.closed()) veskConnFree(c);
    return how;
  };
  Tracking::live = Tracking::calls = 0;
  Tracking::failAfter = -1;
  ASSERT_EQ("ok", session(true));
  EXPECT_EQ(0, Tracking::live);
  const long needed = Tracking::calls;
  EXPECT_GT(needed, 40);
  /* Refuse from every call on in turn: no crash, no leak, and a failure is reported as such. */
  for (long n = 0; n < needed; n++) {
    Tracking::live = Tracking::calls = 0;
    Tracking::failAfter = n;
    std::string how = session(false);
    EXPECT_EQ(0, Tracking::live) << "after " << n;
    EXPECT_TRUE(how == "no connection" || how == "refused" || how == "failed:5" || how == "ok") << how << " after " << n;
  }
  Tracking::failAfter = -1;
}

/* An allocator table that remembers every live block with its size, and looks for a word in each
 * block it gives back and, on request, in every live one. */
struct Scanning {
  static std::vector<std::pair<char *, size_t>> blocks;
  static std::string word;
  static long freedWithWord;
  static bool Has(const char *p, size_t n) { return memmem(p, n, word.data(), word.size()) != nullptr; }
  static void *Malloc(size_t n) {
    char *p = (char *)::malloc(n ? n : 1);
    if (p) blocks.push_back({p, n});
    return p;
  }
  static void *Calloc(size_t n, size_t size) {
    void *p = Malloc(n * size);
    if (p) memset(p, 0, n * size);
    return p;
  }
  static void Free(void *p) {
    if (!p) return;
    for (size_t i = 0; i < blocks.size(); i++) {
      if (blocks[i].first != p) continue;
      freedWithWord += Has(blocks[i].first, blocks[i].second);
      blocks.erase(blocks.begin() + (long)i);
      break;
    }
    ::free(p);
  }
  static void *Realloc(void *p, size_t n) {
    void *q = Malloc(n);
    if (!q) return nullptr;
    for (auto &b : blocks)
      if (p && b.first == p) memcpy(q, p, std::min(n, b.second));
    Free(p);
    return q;
  }
  static long LiveWithWord() {
    long n = 0;
    for (auto &b : blocks) n += Has(b.first, b.second);
    return n;
  }
};
std::vector<std::pair<char *, size_t>> Scanning::blocks;
std::string Scanning::word;
long Scanning::freedWithWord;
const veskReplyAllocators kScanning = {Scanning::Malloc, Scanning::Calloc, Scanning::Realloc, Scanning::Free};

TEST_F(ConnRedis, CredentialsOutliveTheirSendingNowhere) {
  Probe p;
  veskConn *c = Open(loop, Tcp(server->port), &p, &kScanning);
  ASSERT_NE(nullptr, c);
  /* Queued before the connection is up, as a handshake is, then grown past its first buffer.
   * (Replies that do not repeat the word: what the reader keeps is not at issue here.) */
  Scanning::word = "secret-" + std::to_string(getpid());
  Scanning::freedWithWord = 0;
  ASSERT_EQ(0, Cmd(c, {"SET", "conn:secret", Scanning::word}));
  ASSERT_EQ(0, Cmd(c, {"SET", "conn:secret", std::string(100000, 'x')}));
  ASSERT_TRUE(loop.RunUntil([&] { return p.replies.size() == 2 || p.closed(); }));
  EXPECT_EQ(0, Scanning::freedWithWord) << "a buffer given back held the bytes";
  EXPECT_EQ(0, Scanning::LiveWithWord()) << "a live block holds the bytes";

  /* On a connection that is up: the Secret form wipes, the plain one does not (the scan sees it). */
  Scanning::word = "later-" + std::to_string(getpid());
  const char *argv[] = {"SET", "conn:secret", Scanning::word.c_str()};
  ASSERT_EQ(0, veskConnCommandArgvSecret(c, ReplyCb, nullptr, 3, argv, nullptr));
  ASSERT_TRUE(loop.RunUntil([&] { return p.replies.size() == 3 || p.closed(); }));
  EXPECT_EQ(0, Scanning::freedWithWord + Scanning::LiveWithWord());
  Scanning::word = "plain-" + std::to_string(getpid());
  ASSERT_EQ(0, Cmd(c, {"PING", Scanning::word}));
  ASSERT_TRUE(loop.RunUntil([&] { return p.replies.size() == 4 || p.closed(); }));
  EXPECT_GT(Scanning::LiveWithWord(), 0) << "the scan finds what the buffer keeps";
  EXPECT_EQ(Scanning::word, p.replies.back().substr(p.replies.back().find(Scanning::word)));
  veskConnFree(c);
  loop.RunUntil([&] { return p.closed(); }, 1.0);
}

TEST_F(ConnRedis, CommandTimeoutFailsEveryPendingCallback) {
  RedisServer own;
  VESK_REQUIRE_REDIS(own.Start(dir->path));
  Probe p;
  veskConnOptions o = Tcp(own.port);
  o.commandTimeout = {0, 200000};
  veskConn *c = Open(loop, o, &p);
  ASSERT_EQ(0, Cmd(c, {"PING"}));
  ASSERT_TRUE(loop.RunUntil([&] { return p.replies.size() == 1; }));
  Clock::time_point start = Clock::now();
  ASSERT_EQ(0, Cmd(c, {"DEBUG", "SLEEP", "1"}));
  ASSERT_EQ(0, Cmd(c, {"PING"}));
  ASSERT_TRUE(loop.RunUntil([&] { return p.closed(); }));
  double took = Since(start);
  EXPECT_GT(took, 0.15);
  EXPECT_LT(took, 0.8);
  EXPECT_EQ((std::vector<std::string>{"+PONG", "NULL", "NULL"}), p.replies);
  EXPECT_EQ((std::vector<int>{-1}), p.disconnects);
  EXPECT_EQ(VESK_ERR_TIMEOUT, p.errAtDisconnect);
  EXPECT_EQ("Timeout", p.errTextAtDisconnect);
}

TEST_F(ConnRedis, ServerKilledMidConnection) {
  RedisServer own;
  VESK_REQUIRE_REDIS(own.Start(dir->path));
  Probe p;
  veskConn *c = Open(loop, Tcp(own.port), &p);
  ASSERT_EQ(0, Cmd(c, {"PING"}));
  ASSERT_TRUE(loop.RunUntil([&] { return p.replies.size() == 1; }));
  ASSERT_EQ(0, Cmd(c, {"BLPOP", "conn:nothing", "10"}));
  ASSERT_EQ(0, Cmd(c, {"PING"}));
  for (int i = 0; i < 5; i++) ev_run(loop.loop, EVRUN_NOWAIT); /* let them go out */
  own.Kill();
  ASSERT_TRUE(loop.RunUntil([&] { return p.closed(); }));
  EXPECT_EQ((std::vector<std::string>{"+PONG", "NULL", "NULL"}), p.replies);
  EXPECT_EQ((std::vector<int>{-1}), p.disconnects);
  EXPECT_TRUE(p.errAtDisconnect == VESK_ERR_EOF || p.errAtDisconnect == VESK_ERR_IO) << p.errTextAtDisconnect;
}

/* ---- failures without a real server ------------------------------------------------------- */

struct Listener {
  int fd = -1, port = 0;
  explicit Listener(int backlog) {
    fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    bind(fd, (sockaddr *)&a, sizeof a);
    listen(fd, backlog);
    getsockname(fd, (sockaddr *)&a, &len);
    port = ntohs(a.sin_port);
  }
  ~Listener() { close(fd); }
};

TEST(ConnFailures, RefusedAndMissingSocket) {
  Loop loop;
  const std::string missing = "/tmp/vesk-conn-no-such-dir/redis.sock";
  for (const veskConnOptions &o : {Tcp(FreePort()), Unix(missing)}) {
    Probe p;
    veskConn *c = Open(loop, o, &p);
    ASSERT_NE(nullptr, c);
    if (veskConnErrorCode(c)) { /* refused at once: no callback will ever run */
      EXPECT_EQ(VESK_ERR_IO, veskConnErrorCode(c));
      EXPECT_EQ(-1, Cmd(c, {"PING"}));
      veskConnFree(c);
      EXPECT_TRUE(p.connects.empty());
    } else {
      ASSERT_EQ(0, Cmd(c, {"PING"}));
      ASSERT_TRUE(loop.RunUntil([&] { return p.closed(); }));
      EXPECT_EQ((std::vector<int>{-1}), p.connects);
      EXPECT_EQ((std::vector<std::string>{"NULL"}), p.replies);
      EXPECT_EQ(VESK_ERR_IO, p.errAtDisconnect);
      EXPECT_EQ("Connection refused", p.errTextAtDisconnect);
    }
    EXPECT_TRUE(p.disconnects.empty());
  }
}

/* A full accept queue drops the SYN, so the TCP connect never completes; a listener that never
 * accepts completes TCP but never answers the TLS hello. Both must end at the connect timeout. */
TEST(ConnFailures, ConnectTimeout) {
  Loop loop;
  for (bool tls : {false, true}) {
    Listener l(tls ? 16 : 0);
    std::vector<int> fillers;
    for (int i = 0; !tls && i < 8; i++) {
      int f = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons((uint16_t)l.port);
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      (void)connect(f, (sockaddr *)&a, sizeof a);
      fillers.push_back(f);
    }
    Probe p;
    veskConnOptions o = Tcp(l.port);
    o.connectTimeout = {0, 200000};
    o.tls = tls;
    Clock::time_point start = Clock::now();
    veskConn *c = Open(loop, o, &p);
    ASSERT_EQ(0, veskConnErrorCode(c)) << veskConnError(c);
    ASSERT_TRUE(loop.RunUntil([&] { return p.closed(); }));
    double took = Since(start);
    EXPECT_EQ((std::vector<int>{-1}), p.connects) << "tls " << tls;
    EXPECT_EQ(VESK_ERR_TIMEOUT, p.errAtDisconnect) << p.errTextAtDisconnect;
    EXPECT_GT(took, 0.15);
    EXPECT_LT(took, 1.0);
    for (int f : fillers) close(f);
  }
}

/* A fake server that answers whatever it is sent with canned bytes, then optionally hangs up. */
struct FakeServer {
  Listener l{4};
  std::thread t;
  FakeServer(std::string bytes, bool hangUp) {
    t = std::thread([this, bytes, hangUp] {
      pollfd pf{l.fd, POLLIN, 0};
      if (poll(&pf, 1, 5000) != 1) return;
      int fd = accept(l.fd, nullptr, nullptr);
      char buf[4096];
      pf = {fd, POLLIN, 0};
      if (poll(&pf, 1, 5000) == 1 && read(fd, buf, sizeof buf) > 0) (void)!write(fd, bytes.data(), bytes.size());
      if (!hangUp) /* wait for the client to go away */
        while (poll(&pf, 1, 5000) == 1 && read(fd, buf, sizeof buf) > 0) {
        }
      close(fd);
    });
  }
  ~FakeServer() { t.join(); }
};

TEST(ConnFailures, BadServerBytes) {
  struct Case {
    std::string bytes;
    bool hangUp;
    std::vector<std::string> replies;
    int code;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"+OK\r\n@bad\r\n", false, {"+OK", "NULL", "NULL"}, VESK_ERR_PROTOCOL, "Protocol error, got @ as reply type byte"},
      {"+OK\r\n+OK\r\n+OK\r\n+extra\r\n", false, {"+OK", "+OK", "+OK"}, VESK_ERR_PROTOCOL,
       "Protocol error, reply without a pending command"},
      {"+OK\r\n$5\r\nab", true, {"+OK", "NULL", "NULL"}, VESK_ERR_EOF, "Server closed the connection"},
  };
  for (const Case &k : cases) {
    Loop loop;
    FakeServer fake(k.bytes, k.hangUp);
    Probe p;
    veskConn *c = Open(loop, Tcp(fake.l.port), &p);
    for (int i = 0; i < 3; i++) ASSERT_EQ(0, Cmd(c, {"PING"}, i));
    ASSERT_TRUE(loop.RunUntil([&] { return p.closed(); })) << k.bytes;
    EXPECT_EQ(k.replies, p.replies) << k.bytes;
    EXPECT_EQ((std::vector<int>{-1}), p.disconnects);
    EXPECT_EQ(k.code, p.errAtDisconnect);
    EXPECT_EQ(k.text, p.errTextAtDisconnect);
  }
}

/* ---- TLS ---------------------------------------------------------------------------------- */

class ConnTls : public ::testing::Test {
 protected:
  static TempDir *dir;
  static RedisServer *server;
  static bool certsOk;
  static void SetUpTestSuite() {
    dir = new TempDir;
    server = new RedisServer;
    const std::string &d = dir->path;
    certsOk = MakeTestCertificates(d);
    if (!certsOk) return;
    if (!server->Start(d, {"--tls-cert-file", d + "/server.crt", "--tls-key-file", d + "/server.key",
                           "--tls-ca-cert-file", d + "/ca.crt", "--tls-auth-clients", "no"}))
      server->Kill();
  }
  static void TearDownTestSuite() {
    delete server;
    delete dir;
  }
  void SetUp() override {
    VESK_REQUIRE_REDIS(HaveRedis());
    ASSERT_TRUE(certsOk) << "openssl could not make the test certificates";
    VESK_REQUIRE_REDIS(server->pid > 0);
  }
  std::string File(const char *name) { return dir->path + "/" + name; }
  Loop loop;
};
TempDir *ConnTls::dir;
RedisServer *ConnTls::server;
bool ConnTls::certsOk;

TEST_F(ConnTls, VerifiesChainAndName) {
  struct Case {
    const char *ca, *host, *peerName;
    bool verifyPeer, verifyName, ok;
    const char *error;
  };
  const Case cases[] = {
      {"ca.crt", "localhost", nullptr, true, true, true, ""},
      {"ca.crt", "127.0.0.1", nullptr, true, true, true, ""},
      {"ca.crt", "127.0.0.1", "localhost", true, true, true, ""},
      {"other.crt", "localhost", nullptr, true, true, false, "certificate verify failed ("},
      {"ca.crt", "127.0.0.1", "wrong.example", true, true, false, "certificate verify failed (hostname mismatch)"},
      {"ca.crt", "127.0.0.1", "wrong.example", true, false, true, ""},
      {"other.crt", "127.0.0.1", "wrong.example", false, true, true, ""},
  };
  for (const Case &k : cases) {
    std::string ca = File(k.ca);
    veskConnOptions o = Tcp(server->tlsPort);
    o.host = k.host;
    o.tls = true;
    o.tlsOptions.caFile = ca.c_str();
    o.tlsOptions.peerName = k.peerName;
    o.tlsOptions.verifyPeer = k.verifyPeer;
    o.tlsOptions.verifyPeerName = k.verifyName;
    o.connectTimeout = {3, 0};
    Probe p;
    veskConn *c = Open(loop, o, &p);
    ASSERT_EQ(0, veskConnErrorCode(c)) << veskConnError(c);
    ASSERT_EQ(0, Cmd(c, {"PING"}));
    ASSERT_EQ(0, Cmd(c, {"SET", "tls:k", std::string(100000, 't')}));
    ASSERT_EQ(0, Cmd(c, {"GET", "tls:k"}));
    std::string what = std::string(k.ca) + " " + k.host + " " + (k.peerName ? k.peerName : "-");
    ASSERT_TRUE(loop.RunUntil([&] { return p.replies.size() == 3; })) << what;
    if (k.ok) {
      EXPECT_EQ((std::vector<int>{0}), p.connects) << what << ": " << p.errTextAtDisconnect;
      EXPECT_EQ("+PONG", p.replies[0]) << what;
      EXPECT_EQ("$" + std::string(100000, 't'), p.replies[2]);
      veskConnFree(c);
      EXPECT_EQ((std::vector<int>{0}), p.disconnects);
    } else {
      EXPECT_EQ((std::vector<int>{-1}), p.connects) << what;
      EXPECT_EQ((std::vector<std::string>{"NULL", "NULL", "NULL"}), p.replies);
      EXPECT_EQ(VESK_ERR_IO, p.errAtDisconnect);
      EXPECT_NE(std::string::npos, p.errTextAtDisconnect.find(k.error)) << what << ": " << p.errTextAtDisconnect;
      EXPECT_TRUE(p.disconnects.empty());
    }
  }
}

TEST_F(ConnTls, ContextErrors) {
  std::string ca = File("ca.crt"), crt = File("server.crt"), key = File("server.key"), bogus = File("nope.pem");
  struct Case {
    veskTlsOptions o;
    int code;
  } cases[] = {
      {{bogus.c_str(), nullptr, nullptr, nullptr, true, true, nullptr}, VESK_TLS_CTX_CA_LOAD_FAILED},
      {{ca.c_str(), nullptr, crt.c_str(), nullptr, true, true, nullptr}, VESK_TLS_CTX_CERT_KEY_REQUIRED},
      {{ca.c_str(), nullptr, bogus.c_str(), key.c_str(), true, true, nullptr}, VESK_TLS_CTX_CERT_LOAD_FAILED},
      {{ca.c_str(), nullptr, crt.c_str(), ca.c_str(), true, true, nullptr}, VESK_TLS_CTX_KEY_LOAD_FAILED},
      {{ca.c_str(), nullptr, crt.c_str(), key.c_str(), true, true, nullptr}, 0},
  };
  for (const Case &k : cases) {
    int code = -1;
    ssl_ctx_st *ctx = veskTlsContextCreate(&k.o, &code);
    EXPECT_EQ(k.code, code);
    EXPECT_EQ(k.code == 0, ctx != nullptr);
    veskConnOptions o = Tcp(server->tlsPort);
    o.tls = true;
    o.tlsOptions = k.o;
    o.sslCtx = ctx; /* a given context is used (and referenced) instead of building one */
    veskConn *c = veskConnConnect(loop.loop, &o, nullptr);
    if (k.code) {
      EXPECT_EQ("TLS context: "s + veskTlsContextErrorText(k.code), veskConnError(c));
    }
    EXPECT_EQ(k.code ? VESK_ERR_OTHER : 0, veskConnErrorCode(c));
    veskConnFree(c);
    if (ctx) SSL_CTX_free(ctx);
  }
}

}  // namespace
