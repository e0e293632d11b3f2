/* Processor intrinsics. On the device these are single instructions; on the host they act on the
 * simulated core of the host port. */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** Exception number: 0 in thread mode, 15 for the kernel tick, 16 + n for device interrupt n. */
uint32_t __get_IPSR(void);
uint32_t __get_PRIMASK(void);
uint32_t __get_BASEPRI(void);
void __set_BASEPRI(uint32_t basepri);
void __disable_irq(void);
void __enable_irq(void);
/** Waits for an interrupt: virtual time moves to the next event; returns once one is pending. */
void __WFI(void);
/** A debugger halt: on the host the run ends as Halted. Takes the optional immediate of the instruction. */
void vPortBreakpoint(void);
#define __BKPT(...) vPortBreakpoint()
void __DSB(void);
void __ISB(void);
void __DMB(void);
void __NOP(void);

#ifdef __cplusplus
}
#endif
