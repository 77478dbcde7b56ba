/* The worker's log: a line's stamp and form, the level filter, and the limiter. */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "log.h"

namespace {

/* Lines written while fn runs, through a pipe standing in for the error log. */
template <typename Fn>
std::string Captured(int level, Fn fn) {
  int fds[2];
  EXPECT_EQ(0, pipe2(fds, O_NONBLOCK));
  veskLogSetup(fds[1], level);
  fn();
  veskLogSetup(-1, VESK_LOG_NONE);
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, (size_t)n);
  close(fds[0]);
  close(fds[1]);
  return out;
}

TEST(Log, LineCarriesPhpsStampAndTheLevel) {
  time_t before = time(nullptr);
  std::string line = Captured(VESK_LOG_INFO, [] { veskLog(VESK_LOG_WARNING, "link to %s is down: %s", "h:1 database 0", "refused"); });
  time_t after = time(nullptr);
  /* The stamp is one of the seconds the call spanned, as PHP writes its own (in UTC). */
  bool matched = false;
  for (time_t t = before; t <= after && !matched; t++) {
    struct tm tm;
    gmtime_r(&t, &tm);
    char want[64];
    strftime(want, sizeof want, "[%d-%b-%Y %H:%M:%S UTC] ", &tm);
    matched = line == std::string(want) + "vesk warning: link to h:1 database 0 is down: refused\n";
  }
  EXPECT_TRUE(matched) << line;
}

TEST(Log, LevelsFilterAndNamesParse) {
  std::string out = Captured(VESK_LOG_WARNING, [] {
    veskLog(VESK_LOG_ERROR, "e");
    veskLog(VESK_LOG_WARNING, "w");
    veskLog(VESK_LOG_NOTICE, "n");
    veskLog(VESK_LOG_INFO, "i");
  });
  EXPECT_NE(std::string::npos, out.find("vesk error: e\n"));
  EXPECT_NE(std::string::npos, out.find("vesk warning: w\n"));
  EXPECT_EQ(std::string::npos, out.find(": n\n"));
  EXPECT_EQ(std::string::npos, out.find(": i\n"));
  EXPECT_EQ("", Captured(VESK_LOG_NONE, [] { veskLog(VESK_LOG_ERROR, "e"); }));
  EXPECT_EQ(VESK_LOG_INFO, veskLogLevelFromName("INFO"));
  EXPECT_EQ(VESK_LOG_NONE, veskLogLevelFromName("")); /* the ini parser's "none" and "off" */
  EXPECT_EQ(-1, veskLogLevelFromName("loud"));
}

TEST(Log, LimiterWritesTheFirstThenCountsWhatItHeldBack) {
  veskLogLimit limit{};
  std::string out = Captured(VESK_LOG_INFO, [&] {
    for (int i = 0; i < 5; i++) veskLogLimited(&limit, 0.2, VESK_LOG_WARNING, "full %d", i);
  });
  EXPECT_NE(std::string::npos, out.find("full 0\n"));
  EXPECT_EQ(std::string::npos, out.find("full 1"));
  EXPECT_EQ(4u, limit.held);
  usleep(250000);
  out = Captured(VESK_LOG_INFO, [&] { veskLogLimited(&limit, 0.2, VESK_LOG_WARNING, "full %d", 5); });
  EXPECT_NE(std::string::npos, out.find("full 5 (and 4 more times in the last 0.")) << out;
  EXPECT_EQ(0u, limit.held);
  /* A line longer than the buffer is cut, still one line. */
  std::string longText(2000, 'x');
  out = Captured(VESK_LOG_INFO, [&] { veskLog(VESK_LOG_ERROR, "%s", longText.c_str()); });
  EXPECT_EQ('\n', out.back());
  EXPECT_EQ(1, std::count(out.begin(), out.end(), '\n'));
}

}  // namespace
