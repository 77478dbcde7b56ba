/* veskFatalAt: one write of the whole message to standard error, then abort(). Formatting into a
 * stack buffer keeps it to one write(2), so lines from several dying processes do not interleave,
 * and it allocates nothing: the heap may be what broke. */
#include "fatal.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

void veskFatalAt(const char *file, int line, const char *fmt, ...) {
  char buf[1024];
  int n = snprintf(buf, sizeof buf, "vesk fatal: %s:%d: ", file, line);
  if (n < 0 || n >= (int)sizeof buf) n = 0;
  va_list ap;
  va_start(ap, fmt);
  int m = vsnprintf(buf + n, sizeof buf - n - 1, fmt, ap);
  va_end(ap);
  if (m > 0) n += m < (int)(sizeof buf - n - 1) ? m : (int)(sizeof buf - n - 2);
  buf[n++] = '\n';
  ssize_t w = write(STDERR_FILENO, buf, (size_t)n);
  (void)w;
  abort();
}
