/* The one way an impossible state ends the process: the message goes to standard error with the
 * file and line it was raised from, then abort() leaves a core dump and a non-zero status. Used
 * for broken invariants only; anything a caller or the network can cause is reported instead. */
#ifndef VESK_FATAL_H
#define VESK_FATAL_H

[[noreturn]] void veskFatalAt(const char *file, int line, const char *fmt, ...) __attribute__((format(printf, 3, 4)));

/* veskFatal(fmt, ...): printf-style; the call site's file and line are prefixed. */
#define veskFatal(...) veskFatalAt(__FILE__, __LINE__, __VA_ARGS__)

#endif
