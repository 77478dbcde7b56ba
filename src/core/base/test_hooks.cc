/* Parking points for fault tests (see test_hooks.h); empty unless built with the hooks. */
#include "test_hooks.h"

#ifdef VESK_TEST_HOOKS
#include <signal.h>
#include <string.h>

char veskTestParkPoint[48];

void veskTestPark(const char *point) {
  if (veskTestParkPoint[0] && strcmp(veskTestParkPoint, point) == 0) raise(SIGSTOP);
}
#endif
