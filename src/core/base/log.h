/* The worker's log: lines for an operator (a link down or up, the heap or the cache full, what was
 * reclaimed from a dead process, the worker's start and stop), written with one write(2) each to
 * a descriptor the module opened before the worker started (PHP's error_log file, or stderr), so
 * the worker never calls into the engine. Repeated events go through a limiter: the first is
 * written at once, later ones at most once per interval with the count of those held back. */
#ifndef VESK_LOG_H
#define VESK_LOG_H

#include <stdint.h>

#define VESK_LOG_NONE 0
#define VESK_LOG_ERROR 1
#define VESK_LOG_WARNING 2
#define VESK_LOG_NOTICE 3
#define VESK_LOG_INFO 4

/* Where lines go (-1: nowhere) and the highest level written. */
void veskLogSetup(int fd, int level);
/* The level of a name ("none", "error", "warning", "notice", "info"), or -1. */
int veskLogLevelFromName(const char *name);
const char *veskLogLevelName(int level);
bool veskLogEnabled(int level);
void veskLog(int level, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

/* One limiter per kind of event (one thread uses it: the worker). */
struct veskLogLimit {
  double last; /* monotonic seconds of the last line, 0: none yet */
  uint64_t held; /* events since then that wrote no line */
};
/* Writes the line when interval has passed since the limiter's last one (appending how many were
 * held back meanwhile), else counts it. */
void veskLogLimited(veskLogLimit *limit, double interval, int level, const char *fmt, ...) __attribute__((format(printf, 4, 5)));

/* The reclaim of what a dead process held: kind names it ("request records"), n how many. At most
 * one line a minute per kind. */
void veskLogReclaim(const char *kind, uint64_t n);

#endif
