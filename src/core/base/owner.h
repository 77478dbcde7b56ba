/* Owners of shared resources. Anything a PHP process takes from the shared state (a request
 * record, a reader slot, a queue, a connection slot) is stamped with the taker's owner token, so
 * the cache worker can tell, long after the fact, whether the taker still lives and reclaim what a
 * dead one held. A token is the pid in the low 32 bits and the low 32 bits of the process's start
 * time (clock ticks since boot) in the high ones: a pid the kernel hands out again belongs to a
 * process with another start time, so a recycled pid never passes for the dead owner. Zero is
 * never a token: it means "free" wherever a token is stored. */
#ifndef VESK_OWNER_H
#define VESK_OWNER_H

#include <stdint.h>
#include <sys/types.h>

/* The calling process's token: computed once per process (again after a fork), then a load. */
uint64_t veskOwnerSelf(void);
inline pid_t veskOwnerPid(uint64_t token) { return (pid_t)(uint32_t)token; }
/* The token of process pid, or 0 when it does not exist (or /proc cannot say). */
uint64_t veskOwnerOf(pid_t pid);
/* True while the process that took token lives (a zombie counts as dead). A system call and a
 * read of /proc: for the worker's cron, not for hot paths. Token 0 is not alive. */
bool veskOwnerAlive(uint64_t token);

#endif
