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
/* Coarse monotonic milliseconds: the clock every cache hit reads (a vDSO read of the last tick,
 * a sixth of gettimeofday's cost). It lags the precise monotonic clock by up to one tick
 * (veskCoarseLagUs) and never runs ahead of it, which is what a record's deadline is set against. */
inline uint64_t veskCoarseMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
  return (uint64_t)ts.tv_sec * 1000u + (uint64_t)ts.tv_nsec / 1000000u;
}
/* The coarse clock's resolution in microseconds (one tick, 4000 at 250 Hz). */
inline uint64_t veskCoarseLagUs() {
  struct timespec ts;
  if (clock_getres(CLOCK_MONOTONIC_COARSE, &ts) != 0) return 10000;
  return (uint64_t)ts.tv_sec * 1000000u + (uint64_t)ts.tv_nsec / 1000u;
}
/* The LRU clock: seconds of the coarse clock, wrapping every 2^32 ms. A hit derives its stamp from
 * the reading it compares the deadline with: stamps are whole seconds. */
inline uint32_t veskLruOfMs(uint64_t ms) { return (uint32_t)ms / 1000u; }
inline uint32_t veskLruTime() { return veskLruOfMs(veskCoarseMs()); }
/* Monotonic microseconds, for deadlines. */
inline uint64_t veskMonoUs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (uint64_t)ts.tv_sec * 1000000u + (uint64_t)ts.tv_nsec / 1000u;
}

#endif
