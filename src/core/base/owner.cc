/* Owner tokens: pid plus start time, read from /proc/<pid>/stat. */
#include "owner.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace {

uint64_t selfToken;

void forgetSelf() { __atomic_store_n(&selfToken, (uint64_t)0, __ATOMIC_RELAXED); }

/* Fields 3 (state) and 22 (starttime) of /proc/<pid>/stat. The command name in field 2 may hold
 * spaces and parentheses, so parsing starts after the last ')'. */
bool readStat(pid_t pid, char *state, uint64_t *start) {
  char path[64], buf[1024];
  snprintf(path, sizeof path, "/proc/%d/stat", (int)pid);
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  ssize_t n = read(fd, buf, sizeof buf - 1);
  close(fd);
  if (n <= 0) return false;
  buf[n] = '\0';
  char *p = strrchr(buf, ')');
  if (!p || p[1] != ' ') return false;
  p += 2;
  *state = *p;
  /* p is at field 3; skip to field 22. */
  for (int field = 3; field < 22; field++) {
    p = strchr(p, ' ');
    if (!p) return false;
    p++;
  }
  char *end;
  errno = 0;
  unsigned long long v = strtoull(p, &end, 10);
  if (errno || end == p) return false;
  *start = v;
  return true;
}

uint64_t tokenOf(pid_t pid, uint64_t start) { return (uint64_t)(uint32_t)pid | ((uint64_t)(uint32_t)start << 32); }

}  // namespace

uint64_t veskOwnerOf(pid_t pid) {
  char state;
  uint64_t start;
  if (pid <= 0 || !readStat(pid, &state, &start)) return 0;
  return tokenOf(pid, start);
}

uint64_t veskOwnerSelf(void) {
  uint64_t t = __atomic_load_n(&selfToken, __ATOMIC_RELAXED);
  if (t) return t;
  static bool hooked;
  if (!hooked) {
    hooked = true;
    pthread_atfork(nullptr, nullptr, forgetSelf);
  }
  pid_t pid = getpid();
  t = veskOwnerOf(pid);
  /* Without /proc the pid alone: reuse then goes unnoticed, but the owner is still checked. */
  if (!t) t = (uint64_t)(uint32_t)pid;
  __atomic_store_n(&selfToken, t, __ATOMIC_RELAXED);
  return t;
}

bool veskOwnerAlive(uint64_t token) {
  pid_t pid = veskOwnerPid(token);
  if (pid <= 0) return false;
  if (kill(pid, 0) != 0 && errno == ESRCH) return false;
  char state;
  uint64_t start;
  /* No /proc entry although kill found the pid: gone by now, or /proc is not mounted, in which
   * case only a token taken without /proc can be judged (by its pid). */
  if (!readStat(pid, &state, &start)) return (token >> 32) == 0;
  if (state == 'Z' || state == 'X') return false;
  /* A token taken without /proc carries no start time: trust the pid. */
  return (token >> 32) == 0 || (uint32_t)(token >> 32) == (uint32_t)start;
}
