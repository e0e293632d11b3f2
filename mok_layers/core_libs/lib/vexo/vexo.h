/**
 * Core runtime start-up: what runs before the scheduler, the scheduler start itself, and the
 * background work of the "Init" thread once start-up is over.
 */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

/** Thread scrub queue, log and record registry. Outside interrupts, before the scheduler. */
void vexo_init(void);

/** Starts the scheduler; returns only if the kernel stops. Same preconditions as vexo_init. */
void vexo_run(void);

/** Reaps finished threads for the rest of the run; never returns. */
__attribute__((noreturn)) void vexo_background(void);

#ifdef __cplusplus
}
#endif
