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

#endif

extern "C" {
#include <ck_epoch.h>
}

#endif
