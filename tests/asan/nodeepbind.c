/* Preloaded ahead of the sanitizer runtime when the suite runs the AddressSanitizer build of the
 * module: PHP opens extensions with RTLD_DEEPBIND, which the sanitizer runtime refuses. Dropping
 * the flag only changes symbol lookup order for the extensions PHP loads. */
#define _GNU_SOURCE
#include <dlfcn.h>

void *dlopen(const char *file, int flags) {
  static void *(*next)(const char *, int);
  if (!next) next = (void *(*)(const char *, int))dlsym(RTLD_NEXT, "dlopen");
  return next(file, flags & ~RTLD_DEEPBIND);
}
