/* The clocks every layer reads: wall-clock microseconds and milliseconds, seconds, the LRU clock
 * of the cache entries and monotonic microseconds for deadlines. Header-only, no state. */
#ifndef VESK_CLOCK_H
#define VESK_CLOCK_H

#include <stdint.h>
#include <sys/time.h>
#include <time.h>

/* Wall clocks. */
inline uint64_t veskUsTime() {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  return (uint64_t)tv.tv_sec * 1000000u + (uint64_t)tv.tv_usec;
}
inline uint64_t veskMsec() { return veskUsTime() / 1000; }
inline uint32_t veskMsTime() {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  return (uint32_t)((uint64_t)tv.tv_sec * 1000u + (uint64_t)tv.tv_usec / 1000u);
}
inline int64_t veskTime() { return (int64_t)time(nullptr); }
/* The LRU clock: seconds that wrap every 2^32 ms. Every cache hit reads it, so it comes from the
 * coarse clock (a few ms behind at most, a sixth of gettimeofday's cost): stamps are whole seconds. */
inline uint32_t veskLruTime() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME_COARSE, &ts);
  return (uint32_t)((uint64_t)ts.tv_sec * 1000u + (uint64_t)ts.tv_nsec / 1000000u) / 1000u;
}
/* Monotonic microseconds, for deadlines. */
inline uint64_t veskMonoUs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (uint64_t)ts.tv_sec * 1000000u + (uint64_t)ts.tv_nsec / 1000u;
}

#endif
