/* The end of the process on an impossible state, for every layer. */
#ifndef VESK_FATAL_H
#define VESK_FATAL_H

/* Impossible states end the process. */
[[noreturn]] void veskFatal(const char *file, int line, const char *func, const char *msg);
#define VESK_FATAL(file, msg) veskFatal(file, __LINE__, __func__, msg)

#endif
