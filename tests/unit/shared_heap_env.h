/* Test support for units that live in the shared heap: a fixture that maps the heap for one test
 * suite (unless another suite already did), and helpers for tests that fork children which then
 * work on the same mapping. Children report through their exit status only. */
#ifndef VESK_TEST_SHARED_HEAP_ENV_H
#define VESK_TEST_SHARED_HEAP_ENV_H

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <vector>

#include "shared_heap.h"
#include "shared_strings.h"

class SharedHeapTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (veskShSize() == 0) {
      ASSERT_EQ(0, veskShCreate(size_t(256) << 20));
      ownsHeap = true;
    }
  }
  static void TearDownTestSuite() {
    if (ownsHeap) veskShDestroy();
    ownsHeap = false;
  }
  void TearDown() override { veskSharedFailAfter(-1); }
  static inline bool ownsHeap = false;
};

/* Bytes the shared heap's own accounting says are allocated: a second, independent leak check
 * next to the tracked allocator's block count. */
inline uint64_t heapAllocatedBytes() {
  uint64_t allocated = 0;
  veskShAllocated(&allocated, nullptr, nullptr, nullptr);
  return allocated;
}

inline uint64_t testMonoNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (uint64_t)ts.tv_sec * 1000000000u + (uint64_t)ts.tv_nsec;
}

/* Forks n children running fn(i); fn's return value is the child's exit status. */
template <typename Fn>
std::vector<pid_t> forkChildren(int n, Fn fn) {
  std::vector<pid_t> pids;
  for (int i = 0; i < n; i++) {
    pid_t pid = fork();
    if (pid == 0) _exit(fn(i));
    pids.push_back(pid);
  }
  return pids;
}

/* Waits for every child; the number that exited with a status other than 0. */
inline int reapChildren(const std::vector<pid_t> &pids) {
  int failed = 0;
  for (pid_t pid : pids) {
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) failed++;
  }
  return failed;
}

#endif
