/* Parking points for fault tests. A build configured with --enable-vesk-test-hooks stops a
 * process (SIGSTOP) when it reaches the point named by `vesk.test_park`, so a test can SIGKILL it
 * exactly there: between the steps of a claim, a push or a retirement. Other builds compile the
 * points away. */
#ifndef VESK_TEST_HOOKS_H
#define VESK_TEST_HOOKS_H

#ifdef VESK_TEST_HOOKS
/* The point this process parks at, empty for none (the binding's setting writes it). */
extern char veskTestParkPoint[48];
void veskTestPark(const char *point);
#define VESK_TEST_PARK(point) veskTestPark(point)
#else
#define VESK_TEST_PARK(point) ((void)0)
#endif

#endif
