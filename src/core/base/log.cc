/* The worker's log lines (log.h). Formatting uses no locale, time zone or allocation, so a fork
 * that happens while the worker writes leaves the child nothing held. */
#include "log.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <time.h>
#include <unistd.h>

static int veskLogFd = -1;
static int veskLogLevel = VESK_LOG_NONE;

void veskLogSetup(int fd, int level) {
  veskLogFd = fd;
  veskLogLevel = fd < 0 ? VESK_LOG_NONE : level;
}

static const char *const veskLogNames[] = {"none", "error", "warning", "notice", "info"};

int veskLogLevelFromName(const char *name) {
  /* The ini parser reads "none" and "off" as an empty value. */
  if (name && !*name) return VESK_LOG_NONE;
  for (int i = 0; i <= VESK_LOG_INFO; i++)
    if (name && strcasecmp(name, veskLogNames[i]) == 0) return i;
  return -1;
}

const char *veskLogLevelName(int level) { return level >= 0 && level <= VESK_LOG_INFO ? veskLogNames[level] : "?"; }

bool veskLogEnabled(int level) { return level <= veskLogLevel && veskLogFd >= 0; }

/* "[02-Jan-2027 08:11:00 UTC] ", as PHP stamps its log lines, from the civil date of the days
 * since the epoch (no gmtime_r: it takes the C library's time zone lock). */
static int veskLogStamp(char *out, size_t size) {
  static const char *const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  int64_t t = (int64_t)time(nullptr);
  int64_t days = t / 86400, secs = t % 86400;
  int64_t z = days + 719468, era = z / 146097, doe = z - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100), mp = (5 * doy + 2) / 153;
  int day = (int)(doy - (153 * mp + 2) / 5 + 1), month = (int)(mp < 10 ? mp + 3 : mp - 9);
  int64_t year = yoe + era * 400 + (month <= 2);
  return snprintf(out, size, "[%02d-%s-%04lld %02d:%02d:%02d UTC] ", day, months[month - 1], (long long)year,
                  (int)(secs / 3600), (int)(secs / 60 % 60), (int)(secs % 60));
}

static void veskLogWrite(int level, const char *suffix, const char *fmt, va_list ap) {
  char line[768];
  int n = veskLogStamp(line, sizeof line);
  n += snprintf(line + n, sizeof line - (size_t)n, "vesk %s: ", veskLogNames[level]);
  int m = vsnprintf(line + n, sizeof line - (size_t)n - 2, fmt, ap);
  n = m < 0 ? n : n + m >= (int)sizeof line - 2 ? (int)sizeof line - 3 : n + m;
  if (suffix) n += snprintf(line + n, sizeof line - (size_t)n - 1, "%s", suffix);
  if (n > (int)sizeof line - 2) n = (int)sizeof line - 2;
  line[n++] = '\n';
  ssize_t w = write(veskLogFd, line, (size_t)n);
  (void)w; /* a log that cannot be written is not worth failing anything for */
}

void veskLog(int level, const char *fmt, ...) {
  if (!veskLogEnabled(level)) return;
  va_list ap;
  va_start(ap, fmt);
  veskLogWrite(level, nullptr, fmt, ap);
  va_end(ap);
}

static double veskLogNow() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

void veskLogLimited(veskLogLimit *limit, double interval, int level, const char *fmt, ...) {
  if (!veskLogEnabled(level)) return;
  double now = veskLogNow();
  if (limit->last != 0 && now - limit->last < interval) {
    limit->held++;
    return;
  }
  char suffix[96] = "";
  if (limit->held) snprintf(suffix, sizeof suffix, " (and %llu more times in the last %.1f s)", (unsigned long long)limit->held, now - limit->last);
  limit->last = now;
  limit->held = 0;
  va_list ap;
  va_start(ap, fmt);
  veskLogWrite(level, suffix[0] ? suffix : nullptr, fmt, ap);
  va_end(ap);
}

void veskLogReclaim(const char *kind, uint64_t n) {
  static veskLogLimit limits[8];
  static const char *kinds[8];
  if (!n || !veskLogEnabled(VESK_LOG_NOTICE)) return;
  int i = 0;
  while (i < 7 && kinds[i] && kinds[i] != kind && strcmp(kinds[i], kind) != 0) i++;
  kinds[i] = kind;
  veskLogLimited(&limits[i], 60, VESK_LOG_NOTICE, "reclaimed %llu %s held by processes that died", (unsigned long long)n, kind);
}
