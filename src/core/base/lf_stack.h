/* Lock-free intrusive stacks in shared memory: a (head, generation) pair that many processes push
 * onto with an 8-byte compare-and-swap and pop from with a 16-byte one. Used for the event counter
 * pool, the realloc stack and the futures table's retired markers. Entries are embedded in their
 * records and must stay mapped for the life of the stack (they live in the shared heap). */
#ifndef VESK_LF_STACK_H
#define VESK_LF_STACK_H

#include <ck_pr.h>
#include <stddef.h>
#include <stdint.h>

struct veskStackEntry {
  veskStackEntry *next;
};

/* head points at the `next` field of the top entry. Every pop bumps generation, so a pop whose
 * snapshot went stale (its head was popped and pushed back meanwhile: ABA) fails its compare.
 * Pushes leave generation alone: the head can only return to an earlier value through a pop, so
 * a push alone never makes a stale snapshot match. cmpxchg16b needs the 16-byte alignment. */
struct alignas(16) veskStack {
  veskStackEntry *head;
  uint64_t generation;
};

#define VESK_CONTAINER_OF(ptr, type, member) ((type *)(void *)((char *)(ptr) - offsetof(type, member)))

inline void veskStackInit(veskStack *s) {
  s->head = nullptr;
  s->generation = 0;
}

/* Start-up only: no other party may touch the stack yet. */
inline void veskStackPushUnsafe(veskStack *s, veskStackEntry *e) {
  e->next = s->head;
  s->head = e;
}

inline void veskStackPush(veskStack *s, veskStackEntry *e) {
  veskStackEntry *head = __atomic_load_n(&s->head, __ATOMIC_RELAXED);
  do {
    __atomic_store_n(&e->next, head, __ATOMIC_RELAXED);
  } while (!__atomic_compare_exchange_n(&s->head, &head, e, true, __ATOMIC_RELEASE, __ATOMIC_RELAXED));
}

/* Null when empty. The read of head->next may see an entry another party already popped and
 * reused; the generation makes the compare-and-swap reject that snapshot. */
inline veskStackEntry *veskStackPop(veskStack *s) {
  veskStack seen, update;
  seen.generation = __atomic_load_n(&s->generation, __ATOMIC_ACQUIRE);
  seen.head = __atomic_load_n(&s->head, __ATOMIC_ACQUIRE);
  for (;;) {
    if (!seen.head) return nullptr;
    update.head = __atomic_load_n(&seen.head->next, __ATOMIC_ACQUIRE);
    update.generation = seen.generation + 1;
    veskStackEntry *top = seen.head;
    /* On failure the current pair is written back into seen. */
    if (ck_pr_cas_ptr_2_value(s, &seen, &update, &seen)) return top;
  }
}

/* Takes the whole stack at once (newest first). Needs no generation: nothing is read through a
 * possibly stale head. */
inline veskStackEntry *veskStackPopAll(veskStack *s) {
  return __atomic_exchange_n(&s->head, (veskStackEntry *)nullptr, __ATOMIC_ACQ_REL);
}

inline bool veskStackEmpty(const veskStack *s) { return __atomic_load_n(&s->head, __ATOMIC_ACQUIRE) == nullptr; }

#endif
