#pragma once
// Context queries shared by the core runtime's own files (private).
#include <cpu_intrinsics.h>

/** The processor is handling an exception. */
static inline bool vexo_kernel_is_isr(void) {
    return __get_IPSR() != 0U;
}

/** Interrupts are masked, by PRIMASK or by the kernel's BASEPRI mask. */
static inline bool vexo_kernel_is_masked(void) {
    return (__get_PRIMASK() != 0U) || (__get_BASEPRI() != 0U);
}
