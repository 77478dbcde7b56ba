/* Lock-free intrusive stacks in shared memory, on Concurrency Kit's ck_stack: a (head, generation)
 * pair that many processes push onto with an 8-byte compare-and-swap and pop from with a 16-byte
 * one. Used for the realloc stack, the pending connection slots, the invalidation pool's and the
 * futures table's retired records. Entries are embedded in their records and must stay mapped for
 * the life of the stack (they live in the shared heap, at one address in every process). */
#ifndef VESK_LF_STACK_H
#define VESK_LF_STACK_H

#include <stddef.h>
#include <stdint.h>

#include "vesk_ck.h"

extern "C" {
#include <ck_stack.h>
}

typedef ck_stack_entry_t veskStackEntry;

/* Every pop bumps the generation, so a pop whose snapshot went stale (its head was popped and
 * pushed back meanwhile: ABA) fails its compare. Pushes leave the generation alone: the head can
 * only return to an earlier value through a pop, so a push alone never makes a stale snapshot
 * match. ck_stack_t does not carry the 16-byte alignment cmpxchg16b needs; this wrapper does. */
struct alignas(16) veskStack {
  ck_stack_t ck;
};

#define VESK_CONTAINER_OF(ptr, type, member) ((type *)(void *)((char *)(ptr) - offsetof(type, member)))

inline void veskStackInit(veskStack *s) { ck_stack_init(&s->ck); }

/* Start-up only: no other party may touch the stack yet. */
inline void veskStackPushUnsafe(veskStack *s, veskStackEntry *e) { ck_stack_push_spnc(&s->ck, e); }

/* Release: what the pusher wrote into the record is visible to whoever pops it. */
inline void veskStackPush(veskStack *s, veskStackEntry *e) { ck_stack_push_mpmc(&s->ck, e); }

/* Null when empty. The read of head->next may see an entry another party already popped and
 * reused; the generation makes the compare-and-swap reject that snapshot. */
inline veskStackEntry *veskStackPop(veskStack *s) { return ck_stack_pop_mpmc(&s->ck); }

/* Takes the whole stack at once (newest first). Needs no generation: nothing is read through a
 * possibly stale head. */
inline veskStackEntry *veskStackPopAll(veskStack *s) { return ck_stack_batch_pop_mpmc(&s->ck); }

inline bool veskStackEmpty(const veskStack *s) { return ck_pr_load_ptr(&s->ck.head) == nullptr; }

/* The generation, for tests: it counts pops. */
inline uint64_t veskStackGeneration(const veskStack *s) {
  return (uint64_t)(uintptr_t)ck_pr_load_ptr(&s->ck.generation);
}

#endif
