/* Concurrency Kit for C++: its inline functions lean on C's implicit void * conversions, which
 * C++ refuses. Include this before any other ck header. */
#ifndef VESK_CK_H
#define VESK_CK_H

#include <stddef.h>
#include <stdint.h>

/* The library's headers carry no C linkage guards. */
extern "C" {
#include <ck_pr.h>
}

#ifdef __cplusplus
/* Give the exchange the type of what it exchanges. The parenthesised name calls the function. */
#define ck_pr_fas_ptr(T, V) ((__typeof__(*(T)))(ck_pr_fas_ptr)((T), (V)))
/* A lock-free stack head shared between processes. Pops swap (head, generation) with one
 * 16-byte compare-and-swap and bump the generation, so a head that was popped and pushed again
 * meanwhile cannot fool a stale popper (ABA); pushes swap the head alone. Items link through a
 * pointer at a fixed offset inside them. */
struct alignas(16) veskStackHead {
  void *head;
  uint64_t generation;
};

inline void *&veskStackNext(void *item, size_t nextOffset) { return *(void **)((char *)item + nextOffset); }

inline void veskStackPush(veskStackHead *stack, void *item, size_t nextOffset) {
  void *head = ck_pr_load_ptr(&stack->head);
  do {
    ck_pr_store_ptr(&veskStackNext(item, nextOffset), head);
  } while (!ck_pr_cas_ptr_value(&stack->head, head, item, &head));
}

inline void *veskStackPop(veskStackHead *stack, size_t nextOffset) {
  /* A torn read of the pair only makes the compare-and-swap fail. */
  void *seen[2] = {ck_pr_load_ptr(&stack->head), (void *)(uintptr_t)ck_pr_load_64(&stack->generation)};
  for (;;) {
    void *head = seen[0];
    if (!head) return nullptr;
    void *next = ck_pr_load_ptr(&veskStackNext(head, nextOffset));
    void *want[2] = {next, (void *)((uintptr_t)seen[1] + 1)};
    void *cmp[2] = {seen[0], seen[1]};
    if (ck_pr_cas_ptr_2_value(stack, cmp, want, seen)) return head;
  }
}

#endif

extern "C" {
#include <ck_epoch.h>
#include <ck_stack.h>
}

#endif
