/* The futures table: ids, filing and finding every payload form, the claim that hands a marker
 * to one waiter, retiring and collecting, the age rule for abandoned markers, the grace period
 * that keeps removed markers and replaced maps alive while a reader is inside, and lookups from
 * other processes racing the worker's inserts, removals, growth and rebuilds. */
#include "futures.h"

#include <gtest/gtest.h>
#include <string.h>

#include <functional>
#include <set>
#include <string>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "owner.h"
#include "reply_builders.h"
#include "test_hooks.h"
#include "shared_heap_env.h"

namespace {

// Drives one futures table in shared memory through its whole life and judges most steps by
// counting live shared blocks. The fixture records the heap before the table and with an empty
// one. The tests then file replies as markers, claim them by id, retire them and collect, and
// often expect the count back at withTable. Retiring comes before collecting, and a collected
// marker's memory stays allocated while a reader section is open. In some tests one process plays
// both worker and waiter; others fork children that work on the same table.
class Futures : public SharedHeapTest {
 protected:
  veskFutures *t = nullptr;
  int64_t baseline = 0;  /* live blocks before the table existed */
  int64_t withTable = 0; /* ... and with an empty table (its one map) */
  uint64_t bytesBefore = 0;
  void SetUp() override {
    baseline = veskSharedLiveBlocks();
    t = (veskFutures *)veskShCalloc(1, sizeof(veskFutures));
    ASSERT_NE(nullptr, t);
    // Taken after the table struct itself is allocated, because TearDown compares against it while
    // that struct is still there and frees the struct last.
    bytesBefore = heapAllocatedBytes();
    ASSERT_EQ(0, veskFuturesInit(t, 64));
    withTable = veskSharedLiveBlocks();
  }
  void TearDown() override {
    // A failed ASSERT in SetUp only returns from SetUp and gtest still runs TearDown, so t can be
    // null here.
    if (t) {
      veskFuturesFree(t);
      EXPECT_EQ(baseline, veskSharedLiveBlocks()) << "the table leaked";
      EXPECT_EQ(bytesBefore, heapAllocatedBytes()) << "the table leaked";
      veskShFree(t);
    }
    SharedHeapTest::TearDown();
  }
  /* Files reply (then frees the built tree) and returns the marker. */
  veskFutureMarker *file(int64_t id, veskReply *reply) {
    // The built reply is freed straight after filing, so whatever a test later reads from the
    // payload has to be the marker's own copy. The result is null when nothing could be filed.
    veskFutureMarker *m = veskFuturesEmplaceReply(t, id, reply);
    freeBuilt(reply);
    return m;
  }
  void retireAndCollect(veskFutureMarker *m) {
    veskFuturesDelMarker(t, m);
    // The result of a collection counts markers taken out of the table, not memory given back: it
    // is 1 even while a reader holds the frees. Nothing else may be waiting on the retired stack
    // when this is called, or the count is off.
    EXPECT_EQ(1u, veskFuturesGC(t));
  }
};

TEST_F(Futures, IdsStartAtOneAndStayUniqueAcrossProcesses) {
  EXPECT_EQ(1, veskFuturesNextID(t));
  EXPECT_EQ(2, veskFuturesNextID(t));
  constexpr int kKids = 4, kEach = 1000;
  // The array is in shared memory so that the parent sees what the children write. Each child has
  // its own stretch and needs no lock: child 2 writes its sixth id to slot 2 * 1000 + 5 = 2005.
  int64_t *ids = (int64_t *)veskShCalloc(kKids * kEach, sizeof(int64_t));
  ASSERT_NE(nullptr, ids);
  veskFutures *table = t;
  auto pids = forkChildren(kKids, [=](int k) {
    for (int i = 0; i < kEach; i++) ids[k * kEach + i] = veskFuturesNextID(table);
    return 0;
  });
  ASSERT_EQ(0, reapChildren(pids));
  std::set<int64_t> seen(ids, ids + kKids * kEach);
  // A set drops duplicates, so 4000 entries mean no id was handed out twice. With 3 as the
  // smallest (1 and 2 went above) and 4002 as the largest, there are no gaps either, and the next
  // id is 4003.
  EXPECT_EQ(size_t(kKids * kEach), seen.size());
  EXPECT_EQ(3, *seen.begin());
  EXPECT_EQ(2 + kKids * kEach, *seen.rbegin());
  EXPECT_EQ(3 + kKids * kEach, veskFuturesNextID(t));
  veskShFree(ids);
}

TEST_F(Futures, FileFindClaimRetireCollect) {
  veskFutureMarker *m = file(5, mkStr("v"));
  ASSERT_NE(nullptr, m);
  EXPECT_EQ(1u, veskFuturesCount(t));
  EXPECT_EQ(nullptr, veskFuturesGetMarker(t, 6));
  EXPECT_EQ(m, veskFuturesGetMarker(t, 5));
  EXPECT_EQ(5, m->futureId);
  EXPECT_EQ(0u, m->error);
  EXPECT_STREQ("v", m->payload.str.bytes);
  EXPECT_EQ(nullptr, veskFuturesGetMarker(t, 5)) << "a claimed marker is not handed out twice";
  veskFuturesDelMarker(t, m);
  veskFuturesDelMarker(t, m); /* a second retire must not loop the retired stack */
  // Two retires of one marker still count as one removal.
  EXPECT_EQ(1u, veskFuturesGC(t));
  EXPECT_EQ(0u, veskFuturesCount(t));
  EXPECT_EQ(nullptr, veskFuturesGetMarker(t, 5));
  EXPECT_TRUE(veskStackEmpty(&t->retired));
  EXPECT_EQ(withTable, veskSharedLiveBlocks());

  /* Ids that differ only in their highest byte are different keys. */
  const int64_t a = 0x0100000000000007, b = 0x0200000000000007;
  ASSERT_NE(nullptr, file(a, mkStr("a")));
  ASSERT_NE(nullptr, file(b, mkStr("b")));
  // These two stay claimed and are never retired; the table's own free in TearDown has to release
  // them.
  veskFutureMarker *ma = veskFuturesGetMarker(t, a), *mb = veskFuturesGetMarker(t, b);
  ASSERT_NE(nullptr, ma);
  ASSERT_NE(nullptr, mb);
  EXPECT_STREQ("a", ma->payload.str.bytes);
  EXPECT_STREQ("b", mb->payload.str.bytes);
}

TEST_F(Futures, PayloadByReplyType) {
  struct Case {
    const char *name;
    std::function<veskReply *()> build;
    // The type expected on the marker, not always that of the reply: an aggregate with a nested
    // aggregate or an integer inside is kept as a whole cloned tree and gets VESK_MARKER_CLONE,
    // while strings and nils fit the flat item array.
    int type;
    // Null where the type alone says everything, as for nil and status; the loop then checks only
    // the type and the error flag.
    std::function<void(const veskFutureMarker *, const veskReply *)> check;
  } cases[] = {
      {"string", [] { return mkStr(std::string("a\0b", 3)); }, VESK_REPLY_STRING,
       [](const veskFutureMarker *m, const veskReply *) {
         ASSERT_EQ(3u, m->payload.str.length);
         // Compares four bytes for a length of three, so the terminating zero after the content is
         // checked as well as the zero in the middle.
         EXPECT_EQ(0, memcmp("a\0b", m->payload.str.bytes, 4));
         EXPECT_TRUE(veskShOwns(m->payload.str.bytes));
       }},
      {"empty string", [] { return mkStr(""); }, VESK_REPLY_STRING,
       [](const veskFutureMarker *m, const veskReply *) {
         EXPECT_EQ(0u, m->payload.str.length);
         // No copy is made for zero length: the payload points at the common veskEmptyString, and
         // the flag records that the marker does not own those bytes.
         EXPECT_EQ(veskEmptyString.bytes, m->payload.str.bytes);
         EXPECT_EQ(VESK_STRING_NOT_OWNED, m->payload.str.flags);
       }},
      {"error", [] { return mkText(VESK_REPLY_ERROR, "ERR nope"); }, VESK_REPLY_ERROR,
       [](const veskFutureMarker *m, const veskReply *) { EXPECT_STREQ("ERR nope", m->payload.str.bytes); }},
      {"verbatim", [] { return mkVerb("txt", "info"); }, VESK_REPLY_VERB,
       [](const veskFutureMarker *m, const veskReply *) { EXPECT_STREQ("info", m->payload.str.bytes); }},
      {"big number", [] { return mkText(VESK_REPLY_BIGNUM, "1234567890123456789012"); }, VESK_REPLY_BIGNUM,
       [](const veskFutureMarker *m, const veskReply *) {
         EXPECT_STREQ("1234567890123456789012", m->payload.str.bytes);
       }},
      {"integer", [] { return mkInt(VESK_REPLY_INTEGER, -42); }, VESK_REPLY_INTEGER,
       [](const veskFutureMarker *m, const veskReply *) { EXPECT_EQ(-42, m->payload.integer); }},
      {"boolean", [] { return mkInt(VESK_REPLY_BOOL, 1); }, VESK_REPLY_BOOL,
       [](const veskFutureMarker *m, const veskReply *) { EXPECT_EQ(1, m->payload.integer); }},
      {"double", [] { return mkDouble(2.5, "2.5"); }, VESK_REPLY_DOUBLE,
       [](const veskFutureMarker *m, const veskReply *) { EXPECT_EQ(2.5, m->payload.dval); }},
      {"nil", [] { return mkNil(); }, VESK_REPLY_NIL, nullptr},
      {"status", [] { return mkText(VESK_REPLY_STATUS, "OK"); }, VESK_REPLY_STATUS, nullptr},
      {"flat array with a nil", [] { return mkAgg(VESK_REPLY_ARRAY, {mkStr("x"), mkNil(), mkStr("yz")}); },
       VESK_REPLY_ARRAY,
       [](const veskFutureMarker *m, const veskReply *) {
         ASSERT_EQ(3u, m->payload.array.count);
         EXPECT_STREQ("x", m->payload.array.items[0].bytes);
         EXPECT_EQ(nullptr, m->payload.array.items[1].bytes);
         EXPECT_STREQ("yz", m->payload.array.items[2].bytes);
       }},
      {"flat map", [] { return mkAgg(VESK_REPLY_MAP, {mkStr("k"), mkStr("v")}); }, VESK_REPLY_MAP,
       [](const veskFutureMarker *m, const veskReply *) {
         // Keys and values are counted separately, so one pair gives two items, key first.
         ASSERT_EQ(2u, m->payload.array.count);
         EXPECT_STREQ("k", m->payload.array.items[0].bytes);
         EXPECT_STREQ("v", m->payload.array.items[1].bytes);
       }},
      {"empty set", [] { return mkAgg(VESK_REPLY_SET, {}); }, VESK_REPLY_SET,
       [](const veskFutureMarker *m, const veskReply *) { EXPECT_EQ(0u, m->payload.array.count); }},
      {"nested array", [] { return mkAgg(VESK_REPLY_ARRAY, {mkStr("a"), mkAgg(VESK_REPLY_ARRAY, {mkNil()})}); },
       VESK_MARKER_CLONE,
       [](const veskFutureMarker *m, const veskReply *orig) { EXPECT_EQ("", replyDiff(orig, m->payload.reply)); }},
      {"map with an integer", [] { return mkAgg(VESK_REPLY_MAP, {mkStr("n"), mkInt(VESK_REPLY_INTEGER, 3)}); },
       VESK_MARKER_CLONE,
       [](const veskFutureMarker *m, const veskReply *orig) { EXPECT_EQ("", replyDiff(orig, m->payload.reply)); }},
  };
  int64_t id = 100;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    veskReply *orig = c.build();
    // Filed directly rather than through file(), because the clone checks compare the payload with
    // the original, which must live until c.check has run. Ids start at 101 and differ for each
    // case.
    veskFutureMarker *filed = veskFuturesEmplaceReply(t, ++id, orig);
    ASSERT_NE(nullptr, filed);
    veskFutureMarker *m = veskFuturesGetMarker(t, id);
    ASSERT_EQ(filed, m);
    EXPECT_EQ(0u, m->error);
    EXPECT_EQ(c.type, m->type);
    if (c.check) c.check(m, orig);
    freeBuilt(orig);
    retireAndCollect(m);
    EXPECT_EQ(withTable, veskSharedLiveBlocks());
  }
}

TEST_F(Futures, ErrorMarkersAndFailedFilings) {
  veskFutureMarker *m = veskFuturesEmplaceError(t, 1, VESK_FUT_ERR_LOST, VESK_ERR_EOF);
  ASSERT_NE(nullptr, m);
  EXPECT_EQ(1u, m->error);
  EXPECT_EQ(VESK_FUT_ERR_LOST, m->flags);
  EXPECT_EQ(VESK_ERR_EOF, m->kind);
  EXPECT_EQ(nullptr, veskFuturesEmplaceError(t, 1, 0, 0)) << "an id is filed once";
  // The refused duplicate left the first marker in place and still unclaimed.
  EXPECT_EQ(m, veskFuturesGetMarker(t, 1));
  retireAndCollect(m);

  /* No memory for the marker: nothing is filed. */
  veskSharedFailAfter(0);
  EXPECT_EQ(nullptr, file(2, mkStr("x")));
  veskSharedFailAfter(0);
  EXPECT_EQ(nullptr, veskFuturesEmplaceError(t, 3, 0, 0));
  EXPECT_EQ(0u, veskFuturesCount(t));
  EXPECT_EQ(withTable, veskSharedLiveBlocks());

  /* A payload that cannot be copied files an error marker with kind 0 and flags 0. */
  for (veskReply *r : {mkStr("long enough"), mkAgg(VESK_REPLY_ARRAY, {mkAgg(VESK_REPLY_ARRAY, {})}),
                       mkAgg(VESK_REPLY_ARRAY, {mkStr("flat")})}) {
    // One allocation, the marker's, goes through and the next, for the payload, fails. With 0
    // above, the marker itself failed and nothing was filed. The three replies cover a single
    // string, a cloned tree and a flat array. Id 4 can be filed in every round because the
    // previous marker was collected first.
    veskSharedFailAfter(1);
    m = file(4, r);
    ASSERT_NE(nullptr, m);
    EXPECT_EQ(1u, m->error);
    EXPECT_EQ(0u, m->flags);
    EXPECT_EQ(0, m->kind);
    ASSERT_EQ(m, veskFuturesGetMarker(t, 4));
    retireAndCollect(m);
    EXPECT_EQ(withTable, veskSharedLiveBlocks());
  }
}

TEST_F(Futures, AbandonedMarkersAreReclaimedByAge) {
  for (int64_t id = 1; id <= 3; id++) ASSERT_NE(nullptr, file(id, mkStr("r" + std::to_string(id))));
  veskFutureMarker *claimed = veskFuturesGetMarker(t, 2);
  ASSERT_NE(nullptr, claimed);
  EXPECT_EQ(0u, veskFuturesReclaim(t, 60000)) << "nothing is a minute old";
  // With an age of 0 every unclaimed marker is old enough, so of the three filed only 1 and 3 go.
  // The claimed one must stay readable, which the payload check below confirms.
  EXPECT_EQ(2u, veskFuturesReclaim(t, 0)) << "the claimed marker belongs to its waiter";
  EXPECT_EQ(nullptr, veskFuturesGetMarker(t, 1));
  EXPECT_EQ(nullptr, veskFuturesGetMarker(t, 3));
  EXPECT_STREQ("r2", claimed->payload.str.bytes);
  retireAndCollect(claimed);
  EXPECT_EQ(0u, veskFuturesCount(t));
  EXPECT_EQ(withTable, veskSharedLiveBlocks());
}

/* Tokens 1 and 3 live, 2 and 4 are dead. */
bool oddLives(uint64_t token) { return token & 1; }

TEST_F(Futures, MarkersOfDeadPartiesAreReclaimedEarly) {
  struct Case {
    const char *what;
    uint64_t sender, claimer; /* claimer 0: left unclaimed */
    bool retire;              /* retired by its claimer but never pushed */
    bool reclaimed;
  } cases[] = {
      {"unclaimed, sender alive", 1, 0, false, false},
      {"unclaimed, sender dead", 2, 0, false, true},
      {"claimed by a live process", 2, 3, false, false},
      {"claimed by a dead process", 1, 4, false, true},
      {"retired, never pushed, claimer dead", 1, 4, true, true},
  };
  int64_t id = 1;
  std::vector<veskFutureMarker *> markers;
  for (const Case &c : cases) {
    veskFutureMarker *m = file(id++, mkStr(c.what));
    ASSERT_NE(nullptr, m);
    // The tokens are written straight into the marker, so oddLives decides who is alive and no
    // real process is needed. The claimer is set only after the claim, since claiming records the
    // caller's own token there.
    m->sender = c.sender;
    if (c.claimer) {
      ASSERT_EQ(m, veskFuturesGetMarker(t, m->futureId));
      m->claimer = c.claimer;
      // Sets the state without going through veskFuturesDelMarker, which imitates a claimer that
      // died after marking the marker retired but before putting it on the retired stack.
      if (c.retire) m->state = VESK_MARKER_RETIRED;
    }
    markers.push_back(m);
  }
  EXPECT_EQ(0u, veskFuturesReclaimDead(t, 60000, 60000, oddLives)) << "all are younger than the minimum age";
  // Lowering only the first age to 0 lets the second, fourth and fifth cases go. The unclaimed
  // marker of a live sender and the one claimed by a live process remain, 5 - 3 = 2.
  EXPECT_EQ(3u, veskFuturesReclaimDead(t, 0, 60000, oddLives));
  EXPECT_EQ(2u, veskFuturesCount(t));
  for (size_t i = 0; i < markers.size(); i++) {
    // Skipped before the pointer is touched, because the memory of a reclaimed marker may already
    // have been given back.
    if (cases[i].reclaimed) continue;
    EXPECT_NE(VESK_MARKER_RECLAIMED, markers[i]->state) << cases[i].what;
    if (markers[i]->state == VESK_MARKER_FILED) {
      // The survivor that nobody claimed is claimed first, so that it is retired the way a waiter
      // would do it.
      ASSERT_EQ(markers[i], veskFuturesGetMarker(t, markers[i]->futureId));
    }
    retireAndCollect(markers[i]);
  }
  EXPECT_EQ(0u, veskFuturesCount(t));
}

TEST_F(Futures, GracePeriodHoldsFreesWhileAReaderIsInside) {
  veskFutureMarker *m = file(1, mkStr("x"));
  ASSERT_EQ(m, veskFuturesGetMarker(t, 1));
  uint32_t slot = veskFuturesReadBegin(t);
  retireAndCollect(m);
  EXPECT_GT(veskSharedLiveBlocks(), withTable) << "freed under a reader";
  // The marker already left the table in the collection above, so this pass has nothing new to
  // count, yet its memory still waits for the reader.
  EXPECT_EQ(0u, veskFuturesGC(t));
  EXPECT_GT(veskSharedLiveBlocks(), withTable);
  veskFuturesReadEnd(t, slot);
  veskFuturesGC(t);
  EXPECT_EQ(withTable, veskSharedLiveBlocks());

  /* A reader that never leaves is revoked after stuckMs: the frees go ahead, its leave reports the
   * revocation, and later rounds are neither stalled nor unbalanced. */
  t->stuckMs = 50;
  slot = veskFuturesReadBegin(t);
  m = file(2, mkStr("y"));
  ASSERT_EQ(m, veskFuturesGetMarker(t, 2));
  retireAndCollect(m);
  EXPECT_GT(veskSharedLiveBlocks(), withTable);
  // Must outlast stuckMs: 60 ms against 50 ms. The collection that follows is what notices the
  // overdue reader and revokes it.
  usleep(60000);
  veskFuturesGC(t);
  EXPECT_EQ(1u, t->stuckReaders);
  EXPECT_EQ(withTable, veskSharedLiveBlocks());
  EXPECT_FALSE(veskFuturesReadEnd(t, slot)) << "the holder learns it was revoked";
  for (int64_t id = 3; id < 6; id++) {
    m = file(id, mkStr("z"));
    ASSERT_EQ(m, veskFuturesGetMarker(t, id));
    retireAndCollect(m);
    EXPECT_EQ(withTable, veskSharedLiveBlocks()) << id;
  }
  // This reader has to stay unrevoked, so everything up to its ReadEnd must fit within the 50 ms
  // still set in stuckMs.
  slot = veskFuturesReadBegin(t);
  m = file(9, mkStr("w"));
  ASSERT_EQ(m, veskFuturesGetMarker(t, 9));
  retireAndCollect(m);
  EXPECT_GT(veskSharedLiveBlocks(), withTable) << "a live reader still holds frees back";
  EXPECT_TRUE(veskFuturesReadEnd(t, slot));
  veskFuturesGC(t);
  EXPECT_EQ(withTable, veskSharedLiveBlocks());
}

/* Processes that stop or die inside a section, with the table's own liveness check. */
class FuturesHolders : public Futures {
 protected:
  void SetUp() override {
    Futures::SetUp();
    t->ownerAlive = veskOwnerAlive;
  }
  /* A child that parks at point inside a lookup of id (or, with no point, enters a section and
   * stops), stopped when this returns; it exits 0 when its lookup answers `expect`. */
  pid_t parkedChild(const char *point, int64_t id, bool expectMarker) {
    veskFutures *table = t;
    pid_t pid = fork();
    if (pid == 0) {
      if (!point) {
        veskFuturesReadBegin(table);
        raise(SIGSTOP);
        // Leaves with _exit so that the child does not return into gtest and run TearDown on the
        // table it shares with the parent.
        _exit(0);
      }
      strncpy(veskTestParkPoint, point, sizeof veskTestParkPoint - 1);
      veskFutureMarker *m = veskFuturesGetMarker(table, id);
      _exit((m != nullptr) == expectMarker ? 0 : 1);
    }
    int status = 0;
    // WUNTRACED makes waitpid return when the child stops, not only when it ends. That is the
    // handshake: from here on the child is known to be inside its section.
    EXPECT_EQ(pid, waitpid(pid, &status, WUNTRACED));
    EXPECT_TRUE(WIFSTOPPED(status));
    return pid;
  }
  /* Continues the child until it exits (a second look parks at the same point again). */
  int resume(pid_t pid) {
    int status = 0;
    do {
      kill(pid, SIGCONT);
      waitpid(pid, &status, WUNTRACED);
    } while (WIFSTOPPED(status));
    // A child killed by a signal gives 128 plus the signal number, so a crash cannot pass for exit
    // code 0.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
};

TEST_F(FuturesHolders, ADeadHolderHoldsNothingBackAndItsWordComesBackAtOnce) {
  t->stuckMs = 600000; /* no revocation: only the death can free */
  pid_t pid = parkedChild(nullptr, 0, false);
  veskFutureMarker *m = file(1, mkStr("x"));
  ASSERT_EQ(m, veskFuturesGetMarker(t, 1));
  retireAndCollect(m);
  veskFuturesGC(t);
  EXPECT_GT(veskSharedLiveBlocks(), withTable) << "a stopped holder holds the frees";
  kill(pid, SIGKILL);
  // Reaps the child before the next collection, so that its pid no longer names even a zombie when
  // the liveness check asks.
  waitpid(pid, nullptr, 0);
  veskFuturesGC(t);
  EXPECT_EQ(withTable, veskSharedLiveBlocks()) << "freed on the first pass after the death";
  // The two counters tell the causes apart: the word came back because its holder died, not
  // because it was revoked for its age.
  EXPECT_EQ(1u, t->readersReclaimed);
  EXPECT_EQ(0u, t->stuckReaders);

  /* Every word left taken by dead processes: a section takes one back itself. */
  pid_t dead = fork();
  // This child exists only to supply a pid that is certainly dead once reaped. With that pid in
  // every word none is free, so ReadBegin must take one over from the dead owner.
  if (dead == 0) _exit(0);
  waitpid(dead, nullptr, 0);
  for (uint32_t i = 0; i < t->readerWordCount; i++) t->readerWords[i].owner = (uint64_t)(uint32_t)dead;
  uint32_t slot = veskFuturesReadBegin(t);
  ASSERT_LT(slot, t->readerWordCount);
  EXPECT_EQ(veskOwnerSelf(), t->readerWords[slot].owner);
  EXPECT_TRUE(veskFuturesReadEnd(t, slot));
  // Clears the made-up owners so that teardown does not meet words that look taken.
  for (uint32_t i = 0; i < t->readerWordCount; i++) t->readerWords[i].owner = 0;
}

TEST_F(FuturesHolders, AHolderStoppedBetweenLookupAndClaimIsRevokedAndLooksAgain) {
  t->stuckMs = 30;
  /* Its marker is reclaimed under it by the age rule, and the set's map is rebuilt meanwhile. */
  ASSERT_NE(nullptr, file(7, mkStr("seven")));
  pid_t pid = parkedChild("marker-lookup", 7, false);
  // The child has found marker 7 but not yet claimed it, so to the age rule it is still an
  // unclaimed marker.
  EXPECT_EQ(1u, veskFuturesReclaim(t, 0));
  for (int64_t id = 100; id < 400; id++) ASSERT_NE(nullptr, file(id, mkStr("churn")));
  EXPECT_EQ(300u, veskFuturesReclaim(t, 0));
  usleep(40000);
  for (int i = 0; i < 4; i++) {
    veskFuturesGC(t);
    // Each pause is longer than the 30 ms of stuckMs, so the parked child is overdue by any later
    // pass.
    usleep(40000);
  }
  EXPECT_GE(t->stuckReaders, 1u);
  EXPECT_NE(nullptr, t->held) << "its hazard and the replaced maps wait for it";
  EXPECT_EQ(0, resume(pid)) << "resumed, it finds the marker gone and answers none";
  EXPECT_GE(t->revokedRetries, 1u);
  veskFuturesGC(t);
  veskFuturesGC(t);
  EXPECT_EQ(nullptr, t->held);
  EXPECT_EQ(withTable, veskSharedLiveBlocks());

  /* The same stop with the marker left in place: resumed and revoked, it claims it on its second
   * look. */
  veskFutureMarker *m = file(8, mkStr("eight"));
  pid = parkedChild("marker-lookup", 8, true);
  // Read while the child is parked, so the check after resume can demand exactly one more retry.
  uint64_t retries = t->revokedRetries;
  // An unrelated marker is retired to give the collector something whose free has to wait for the
  // parked child; that is what leads to the revocation.
  veskFutureMarker *other = file(9, mkStr("nine"));
  ASSERT_EQ(other, veskFuturesGetMarker(t, 9));
  retireAndCollect(other);
  for (int i = 0; i < 4; i++) {
    veskFuturesGC(t);
    usleep(40000);
  }
  EXPECT_EQ(0, resume(pid));
  EXPECT_EQ(retries + 1, t->revokedRetries);
  EXPECT_EQ(VESK_MARKER_CLAIMED, m->state);
  // The child exited without retiring what it claimed, so the marker still carries its token and
  // the parent can compare the pid.
  EXPECT_EQ(veskOwnerPid(m->claimer), pid);
  retireAndCollect(m); /* on the child's behalf */
  veskFuturesGC(t);
  EXPECT_EQ(withTable, veskSharedLiveBlocks());
}

TEST_F(Futures, GrowthAndRebuildsKeepEveryMarkerFindable) {
  constexpr int64_t kN = 3000;
  // Multiplying by 977 spreads the ids out, and the payload keeps the plain counter, so a lookup
  // that returned the wrong marker would show: id 2931 must hold 3.
  for (int64_t id = 1; id <= kN; id++) ASSERT_NE(nullptr, file(id * 977, mkInt(VESK_REPLY_INTEGER, id)));
  EXPECT_EQ(uint64_t(kN), veskFuturesCount(t));
  for (int64_t id = 1; id <= kN; id++) {
    veskFutureMarker *m = veskFuturesGetMarker(t, id * 977);
    ASSERT_NE(nullptr, m) << id;
    ASSERT_EQ(id, m->payload.integer);
    veskFuturesDelMarker(t, m);
    /* Collect in batches so removals interleave with rebuilds. */
    if (id % 500 == 0) veskFuturesGC(t);
  }
  // 3000 is a multiple of 500, so the loop has already collected the last batch; this pass is for
  // memory that was still waiting.
  veskFuturesGC(t);
  EXPECT_EQ(0u, veskFuturesCount(t));
  EXPECT_EQ(withTable, veskSharedLiveBlocks()) << "replaced maps were freed";
}

/* Lookups from other processes while the worker files, removes, grows and rebuilds. */
struct Race {
  int64_t published; /* ids 1..published have been filed */
  uint32_t stop;
  // Counted in shared memory because a gtest failure raised in a forked child would not reach the
  // parent's result.
  uint32_t faults;
  uint64_t claims;
};

// The text follows from the id alone, so a reader can check a payload without asking the worker:
// id 2 gives "value-62".
std::string payloadFor(int64_t id) { return "value-" + std::to_string(id * 31); }

int raceReader(veskFutures *t, Race *race, int seed) {
  unsigned s = (unsigned)seed * 2654435761u + 7;
  uint64_t t0 = testMonoNs();
  // The ten-second limit ends the child even if the parent fails an ASSERT and never sets stop.
  while (!__atomic_load_n(&race->stop, __ATOMIC_ACQUIRE) && testMonoNs() - t0 < 10000000000ull) {
    int64_t top = __atomic_load_n(&race->published, __ATOMIC_ACQUIRE);
    // Nothing is filed yet; going on would take a remainder by zero below.
    if (!top) continue;
    s = s * 1103515245u + 12345u;
    // The low bits of this kind of generator repeat quickly, so eight are dropped. The remainder
    // plus one stays within 1..top: with 10 left after the shift and top 4, the id is 3.
    int64_t id = 1 + (int64_t)(s >> 8) % top;
    /* Ids that were never filed must never match. */
    if (veskFuturesGetMarker(t, -id)) __atomic_fetch_add(&race->faults, 1, __ATOMIC_RELAXED);
    veskFutureMarker *m = veskFuturesGetMarker(t, id);
    // A miss is normal for a published id: another reader may have claimed it or the worker
    // reclaimed it.
    if (!m) continue;
    std::string want = payloadFor(id);
    // The length is compared before the bytes, so memcmp does not run past a shorter payload.
    if (m->futureId != id || m->payload.str.length != want.size() ||
        memcmp(m->payload.str.bytes, want.data(), want.size()) != 0)
      __atomic_fetch_add(&race->faults, 1, __ATOMIC_RELAXED);
    __atomic_fetch_add(&race->claims, 1, __ATOMIC_RELAXED);
    veskFuturesDelMarker(t, m);
  }
  return 0;
}

TEST_F(Futures, LookupsFromOtherProcessesRaceTheWorker) {
  Race *race = (Race *)veskShCalloc(1, sizeof(Race));
  ASSERT_NE(nullptr, race);
  veskFutures *table = t;
  auto pids = forkChildren(4, [=](int i) { return raceReader(table, race, i); });
  constexpr int64_t kN = 40000;
  for (int64_t id = 1; id <= kN; id++) {
    veskReply *r = mkStr(payloadFor(id));
    ASSERT_NE(nullptr, veskFuturesEmplaceReply(t, id, r));
    freeBuilt(r);
    // Stored with release only after the filing is complete, so a reader that loads this value
    // with acquire also sees the marker behind it.
    __atomic_store_n(&race->published, id, __ATOMIC_RELEASE);
    if (id % 64 == 0) veskFuturesGC(t);
    /* Unclaimed markers pile up and force growth; reclaim them now and then. */
    if (id % 5000 == 0) veskFuturesReclaim(t, 0);
  }
  __atomic_store_n(&race->stop, 1, __ATOMIC_RELEASE);
  ASSERT_EQ(0, reapChildren(pids));
  // The readers are gone by now. The first pass collects what they retired, the reclaim takes the
  // markers nobody claimed, and the last pass frees what is still waiting.
  veskFuturesGC(t);
  veskFuturesReclaim(t, 0);
  veskFuturesGC(t);
  EXPECT_EQ(0u, race->faults);
  // Guards against an empty success: without enough claims, zero faults would prove nothing about
  // the race.
  EXPECT_GT(race->claims, 1000u);
  EXPECT_EQ(0u, veskFuturesCount(t));
  EXPECT_EQ(withTable, veskSharedLiveBlocks());
  veskShFree(race);
}

TEST_F(Futures, FreeReleasesMarkersInEveryState) {
  ASSERT_NE(nullptr, file(1, mkStr("filed")));
  ASSERT_NE(nullptr, file(2, mkAgg(VESK_REPLY_ARRAY, {mkAgg(VESK_REPLY_MAP, {})})));
  ASSERT_NE(nullptr, file(3, mkStr("claimed")));
  ASSERT_NE(nullptr, file(4, mkStr("retired")));
  ASSERT_NE(nullptr, file(5, mkStr("in limbo")));
  ASSERT_NE(nullptr, veskFuturesGetMarker(t, 3));
  // Marker 5 is retired and collected while a reader is inside, so it is out of the table with its
  // memory held back. No collection follows ReadEnd, which keeps it that way.
  veskFuturesDelMarker(t, veskFuturesGetMarker(t, 5));
  uint32_t slot = veskFuturesReadBegin(t);
  veskFuturesGC(t);
  veskFuturesReadEnd(t, slot);
  // Retired only after the collection above, so marker 4 is still on the retired stack when the
  // table is freed.
  veskFuturesDelMarker(t, veskFuturesGetMarker(t, 4));
  /* TearDown frees the table and checks that nothing is left. */
}

}  // namespace
