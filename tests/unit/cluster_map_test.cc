/* Tests of the cluster slot map: key slots and hash tags against the slots a server computes,
 * redirection texts, and what applying CLUSTER SLOTS replies does to the map: which links get
 * flushed when slots change hands or a replica takes over, and what reads then route to. */
#include <gtest/gtest.h>

#include <stdlib.h>

#include <set>
#include <string>
#include <vector>

#include "cluster_map.h"
#include "reply_builders.h"

namespace {

TEST(ClusterKeySlot, MatchesTheServer) {
  /* Slots as CLUSTER KEYSLOT reports them. */
  const struct {
    const char *key;
    uint16_t slot;
  } cases[] = {
      {"123456789", 12739},     {"{user1000}.following", 3443}, {"{user1000}.followers", 3443},
      {"user1000", 3443},       {"foo", 12182},                 {"foo{}{bar}", 8363},
      {"foo{{bar}}zap", 4015},  {"foo{bar}{zap}", 5061},        {"{}", 15257},
      {"", 0},                  {"a{b", 13340},                 {"p:{tag}x", 8338},
      {"foo}{bar}", 5061},
  };
  for (const auto &c : cases) EXPECT_EQ(veskClusterKeySlot(c.key, strlen(c.key)), c.slot) << c.key;
  EXPECT_EQ(veskCrc16("123456789", 9), 0x31C3);
  /* Bytes after a NUL still count. */
  EXPECT_NE(veskClusterKeySlot("a\0b", 3), veskClusterKeySlot("a", 1));
}

/* The watch's fingerprint of a node's own CLUSTER NODES line: what a slot move changes moves it,
 * what changes all the time (ping and pong times, link state, other nodes' lines) does not. */
TEST(ClusterOwnLine, ChangesWithTheNodesOwnSlotsAndEpochOnly) {
  auto nodes = [](const std::string &own, const std::string &ping = "1700000000000", const std::string &other = "5461-10922") {
    return "aaa 127.0.0.1:7001@17001 master - 0 " + ping + " 2 connected " + other + "\n" +
           "bbb 127.0.0.1:7000@17000 myself,master - 0 0 " + own + "\r\n" +
           "ccc 127.0.0.1:7003@17003 slave bbb 0 " + ping + " 1 connected\n";
  };
  auto print = [](const std::string &text, bool *moving = nullptr) {
    bool m = true;
    uint64_t p = veskClusterOwnLinePrint(text.data(), text.size(), &m);
    if (moving) *moving = m;
    return p;
  };
  bool moving = true;
  uint64_t base = print(nodes("1 connected 0-5460"), &moving);
  EXPECT_NE(0u, base);
  EXPECT_FALSE(moving);
  EXPECT_EQ(base, print(nodes("1 connected 0-5460", "1700000009999", "5461-10923")))
      << "other nodes' slots and the gossip times are not the node's own";
  EXPECT_EQ(base, print(nodes("1 disconnected 0-5460"))) << "link state";
  EXPECT_NE(base, print(nodes("1 connected 1-5460"))) << "a slot given away";
  EXPECT_NE(base, print(nodes("3 connected 0-5460"))) << "config epoch";
  uint64_t migrating = print(nodes("1 connected 0-5460 [7->-aaa]"), &moving);
  EXPECT_TRUE(moving);
  EXPECT_NE(base, migrating);
  print(nodes("1 connected 0-5460 [6000-<-aaa]"), &moving);
  EXPECT_TRUE(moving) << "importing";
  std::string flipped = "bbb 127.0.0.1:7000@17000 master,myself - 0 0 1 connected 0-5460";
  EXPECT_EQ(base, print(flipped)) << "flags in another order, no final newline";
  EXPECT_EQ(0u, print("aaa 127.0.0.1:7001@17001 master - 0 1 2 connected 5461-10922\n")) << "no line of its own";
  EXPECT_EQ(0u, print(""));
}

TEST(ClusterRedirect, ParsesMovedAndAsk) {
  const struct {
    const char *text;
    int kind;
    uint16_t slot;
    const char *host;
    int32_t port;
  } cases[] = {
      {"MOVED 3999 127.0.0.1:6381", 1, 3999, "127.0.0.1", 6381},
      {"ASK 16383 10.0.0.2:7000", 2, 16383, "10.0.0.2", 7000},
      {"MOVED 1 ::1:7001", 1, 1, "::1", 7001},
      {"MOVED 16384 127.0.0.1:1", 0, 0, "", 0},
      {"MOVED x 127.0.0.1:1", 0, 0, "", 0},
      {"MOVED 5 127.0.0.1", 0, 0, "", 0},
      {"MOVED 5 :80", 0, 0, "", 0},
      {"CROSSSLOT Keys in request don't hash to the same slot", 0, 0, "", 0},
      {"ERR moved", 0, 0, "", 0},
  };
  for (const auto &c : cases) {
    uint16_t slot = 0;
    char host[64] = "";
    int32_t port = 0;
    int kind = veskClusterParseRedirect(c.text, strlen(c.text), &slot, host, sizeof host, &port);
    EXPECT_EQ(kind, c.kind) << c.text;
    if (!c.kind) continue;
    EXPECT_EQ(slot, c.slot) << c.text;
    EXPECT_STREQ(host, c.host) << c.text;
    EXPECT_EQ(port, c.port) << c.text;
  }
  char tiny[4];
  uint16_t slot;
  int32_t port;
  EXPECT_EQ(veskClusterParseRedirect("MOVED 1 longhost:1", 18, &slot, tiny, sizeof tiny, &port), 0);
}

/* A map with its links: node "h:port" resolves to link port - 7000; flushed links are recorded. */
class ClusterMapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    map = (veskClusterMap *)calloc(1, sizeof(veskClusterMap));
    for (auto &s : map->slots) s = VESK_CLUSTER_NO_NODE;
  }
  void TearDown() override { free(map); }

  static int64_t Resolve(const char *host, int32_t port, void *ctx) {
    auto *self = (ClusterMapTest *)ctx;
    if (strcmp(host, "h") != 0 || port < 7000 || port == self->unreachable) return -1;
    return port - 7000;
  }
  static void Flush(uint32_t link, void *ctx) { ((ClusterMapTest *)ctx)->flushed.push_back(link); }

  static veskReply *Node(int port) {
    return mkAgg(VESK_REPLY_ARRAY, {mkStr(port == 0 ? "" : "h"), mkInt(VESK_REPLY_INTEGER, port ? port : 7000),
                                    mkStr("id")});
  }
  /* ranges: (from, to, master port, replica ports). */
  struct Range {
    int from, to, master;
    std::vector<int> replicas;
  };
  static veskReply *Slots(const std::vector<Range> &ranges) {
    veskReply *r = mkAgg(VESK_REPLY_ARRAY, {});
    r->elements = ranges.size();
    r->element = (veskReply **)calloc(ranges.size() ? ranges.size() : 1, sizeof(veskReply *));
    for (size_t i = 0; i < ranges.size(); i++) {
      const Range &g = ranges[i];
      veskReply *e = mkAgg(VESK_REPLY_ARRAY, {mkInt(VESK_REPLY_INTEGER, g.from), mkInt(VESK_REPLY_INTEGER, g.to), Node(g.master)});
      e->element = (veskReply **)realloc(e->element, (3 + g.replicas.size()) * sizeof(veskReply *));
      for (size_t k = 0; k < g.replicas.size(); k++) e->element[3 + k] = Node(g.replicas[k]);
      e->elements = 3 + g.replicas.size();
      r->element[i] = e;
    }
    return r;
  }
  int Apply(const std::vector<Range> &ranges) {
    flushed.clear();
    veskReply *r = Slots(ranges);
    int rc = veskClusterApplySlots(map, r, "h", Resolve, Flush, this);
    veskReplyFree(nullptr, r);
    return rc;
  }
  std::set<uint32_t> Flushed() const { return std::set<uint32_t>(flushed.begin(), flushed.end()); }
  int64_t Route(uint16_t slot, int pick = VESK_CLUSTER_PICK_MASTER, uint32_t rnd = 0) {
    uint32_t link, node;
    return veskClusterSlotLink(map, slot, pick, rnd, &link, &node) == 0 ? (int64_t)link : -1;
  }

  veskClusterMap *map = nullptr;
  std::vector<uint32_t> flushed;
  int unreachable = -1;
};

TEST_F(ClusterMapTest, LearnsSlotsAndRoles) {
  ASSERT_EQ(Apply({{0, 5460, 7000, {7003}}, {5461, 10922, 7001, {7004}}, {10923, 16383, 7002, {7005}}}), 0);
  EXPECT_EQ(Route(0), 0);
  EXPECT_EQ(Route(5460), 0);
  EXPECT_EQ(Route(5461), 1);
  EXPECT_EQ(Route(16383), 2);
  EXPECT_EQ(Route(12739, VESK_CLUSTER_PICK_REPLICA), 5);
  /* ANY spreads over the master and its replica. */
  EXPECT_EQ((std::set<int64_t>{Route(0, VESK_CLUSTER_PICK_ANY, 0), Route(0, VESK_CLUSTER_PICK_ANY, 1)}),
            (std::set<int64_t>{0, 3}));
  veskClusterNode nodes[VESK_CLUSTER_MAX_NODES];
  uint32_t owned[VESK_CLUSTER_MAX_NODES];
  uint64_t version = 0;
  ASSERT_EQ(veskClusterCopyNodes(map, nodes, owned, &version), 6u);
  uint32_t masters = 0, total = 0;
  for (uint32_t i = 0; i < 6; i++) {
    masters += nodes[i].master == i;
    total += owned[i];
  }
  EXPECT_EQ(masters, 3u);
  EXPECT_EQ(total, VESK_CLUSTER_SLOTS);
  EXPECT_EQ(version, 1u);
  EXPECT_TRUE(veskClusterHasLink(map, 5));
  EXPECT_FALSE(veskClusterHasLink(map, 6));
  /* Every link is new: all flushed. */
  EXPECT_EQ(Flushed(), (std::set<uint32_t>{0, 1, 2, 3, 4, 5}));
}

TEST_F(ClusterMapTest, MovingSlotsFlushesOnlyTheLinksInvolved) {
  ASSERT_EQ(Apply({{0, 5460, 7000, {7003}}, {5461, 10922, 7001, {7004}}, {10923, 16383, 7002, {7005}}}), 0);
  /* The same reply again changes nothing. */
  ASSERT_EQ(Apply({{0, 5460, 7000, {7003}}, {5461, 10922, 7001, {7004}}, {10923, 16383, 7002, {7005}}}), 0);
  EXPECT_TRUE(flushed.empty());
  EXPECT_EQ(map->version, 1u);
  /* Slot 100 moves from 7000 to 7001: both masters and their replicas, not 7002's pair. */
  ASSERT_EQ(Apply({{0, 99, 7000, {7003}}, {100, 100, 7001, {7004}}, {101, 5460, 7000, {7003}},
                   {5461, 10922, 7001, {7004}}, {10923, 16383, 7002, {7005}}}),
            0);
  EXPECT_EQ(Flushed(), (std::set<uint32_t>{0, 1, 3, 4}));
  EXPECT_EQ(flushed.size(), Flushed().size()) << "a link is flushed at most once";
  EXPECT_EQ(Route(100), 1);
  EXPECT_EQ(Route(99), 0);
  EXPECT_EQ(map->version, 2u);
}

TEST_F(ClusterMapTest, FailoverFlushesTheOldAndNewMaster) {
  ASSERT_EQ(Apply({{0, 5460, 7000, {7003}}, {5461, 10922, 7001, {7004}}, {10923, 16383, 7002, {7005}}}), 0);
  /* 7003 takes over from 7000, which follows it. */
  ASSERT_EQ(Apply({{0, 5460, 7003, {7000}}, {5461, 10922, 7001, {7004}}, {10923, 16383, 7002, {7005}}}), 0);
  EXPECT_EQ(Flushed(), (std::set<uint32_t>{0, 3}));
  EXPECT_EQ(Route(42), 3);
  EXPECT_EQ(Route(42, VESK_CLUSTER_PICK_REPLICA), 0);
  /* The old master gone from the reply, its slots unserved: no route for them. */
  ASSERT_EQ(Apply({{5461, 10922, 7001, {7004}}, {10923, 16383, 7002, {7005}}}), 0);
  EXPECT_EQ(Route(42), -1);
  EXPECT_EQ(Flushed(), (std::set<uint32_t>{0, 3}));
}

TEST_F(ClusterMapTest, RefusesBadRepliesAndKeepsTheMap) {
  ASSERT_EQ(Apply({{0, 16383, 7000, {7001}}}), 0);
  uint64_t version = map->version;
  EXPECT_EQ(Apply({{0, 16384, 7001, {}}}), -1);
  EXPECT_EQ(Apply({{10, 5, 7001, {}}}), -1);
  unreachable = 7002;
  EXPECT_EQ(Apply({{0, 16383, 7002, {}}}), -1);
  veskReply *notSlots = mkStr("ERR This instance has cluster support disabled");
  EXPECT_EQ(veskClusterApplySlots(map, notSlots, "h", Resolve, Flush, this), -1);
  veskReplyFree(nullptr, notSlots);
  EXPECT_EQ(map->version, version);
  EXPECT_EQ(Route(0), 0);
  EXPECT_EQ(map->seq % 2, 0u);
  /* An empty host is the node that answered. */
  ASSERT_EQ(Apply({{0, 16383, 0, {}}}), 0);
  EXPECT_EQ(Route(7), 0);
}

}  // namespace
