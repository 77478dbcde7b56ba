#include <gtest/gtest.h>

#include "shared_heap.h"

TEST(SharedHeapSmoke, CreateAllocDestroy) {
  ASSERT_EQ(0, veskShCreate(1 << 24));
  void *p = veskShMalloc(100);
  ASSERT_NE(nullptr, p);
  EXPECT_TRUE(veskShOwns(p));
  EXPECT_EQ(0, veskShDestroy());
  EXPECT_EQ(0, veskShDestroy());
}
