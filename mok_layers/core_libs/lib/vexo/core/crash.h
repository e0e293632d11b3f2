/**
 * Crash report, fault handlers and the crash state.
 *
 * The report goes through the log handlers with interrupts disabled; it is dropped when a task
 * holds the log mutex at the moment of the crash, but the halt or reboot still happens. A crash
 * inside the crash path (a handler that fails while writing the report) decides at once without
 * writing more and keeps the first message.
 *
 * Register values are the platform's: the device saves r0 to r11 and lr as they were at the
 * call. The host cannot record the simulated core's general registers, so r0 to r11 read 0 there
 * and lr holds the low 32 bits of the crash entry's return address.
 */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include <vexo/core/check.h>

#ifdef __cplusplus
extern "C" {
#endif

/** Configurable Fault Status Register bits used by the fault reports. */
#define VEXO_CRASH_CFSR_IACCVIOL (1u << 0)
#define VEXO_CRASH_CFSR_DACCVIOL (1u << 1)
#define VEXO_CRASH_CFSR_MUNSTKERR (1u << 3)
#define VEXO_CRASH_CFSR_MSTKERR (1u << 4)
#define VEXO_CRASH_CFSR_MLSPERR (1u << 5)
#define VEXO_CRASH_CFSR_MMARVALID (1u << 7)
#define VEXO_CRASH_CFSR_IBUSERR (1u << 8)
#define VEXO_CRASH_CFSR_PRECISERR (1u << 9)
#define VEXO_CRASH_CFSR_IMPRECISERR (1u << 10)
#define VEXO_CRASH_CFSR_UNSTKERR (1u << 11)
#define VEXO_CRASH_CFSR_STKERR (1u << 12)
#define VEXO_CRASH_CFSR_LSPERR (1u << 13)
#define VEXO_CRASH_CFSR_BFARVALID (1u << 15)
#define VEXO_CRASH_CFSR_UNDEFINSTR (1u << 16)
#define VEXO_CRASH_CFSR_INVSTATE (1u << 17)
#define VEXO_CRASH_CFSR_INVPC (1u << 18)
#define VEXO_CRASH_CFSR_NOCP (1u << 19)
#define VEXO_CRASH_CFSR_STKOF (1u << 20)
#define VEXO_CRASH_CFSR_UNALIGNED (1u << 24)
#define VEXO_CRASH_CFSR_DIVBYZERO (1u << 25)

/** The fixed note ("Check serial logs") whose address is stored in the NVM fault word before a
 * reboot when the crash message does not lie in internal flash. */
extern const char vexo_crash_fault_note[];

/**
 * Halt or reboot after a crash (target-specific, defined by the target's src/):
 * false halts, true reboots.
 */
bool vexo_crash_handler(bool dap_debug);

/**
 * The message of the crash of this run (codes already replaced by their texts), or null when
 * the system has not crashed. A copy of at most 159 bytes, so that it outlives the heap it may
 * have been built in.
 */
const char* vexo_crash_get_message(void);

/** Forgets the crash of a previous run; called when a fresh system starts. */
void vexo_crash_clear(void);

/** The fault status registers as the processor's System Control Block holds them. */
typedef struct {
    uint32_t cfsr;  /**< Configurable Fault Status Register */
    uint32_t mmfar; /**< MemManage fault address */
    uint32_t bfar;  /**< BusFault address */
} VexoCrashFaultRegisters;

/** Reads the fault status registers; the target's HAL installs it (device: the registers, host:
 * the processor model). */
typedef VexoCrashFaultRegisters (*VexoCrashFaultRegisterReader)(void);

/** Installs the reader used by the MemManage, BusFault and UsageFault handlers; without one they
 * read zeros and print no status lines. */
void vexo_crash_set_fault_register_reader(VexoCrashFaultRegisterReader reader);

/** Prints the MemManage status lines for `cfsr` and `mmfar`, then crashes with "MemManage". */
__attribute__((noreturn)) void vexo_crash_mem_fault(uint32_t cfsr, uint32_t mmfar);

/** Prints the BusFault status lines for `cfsr` and `bfar`, then crashes with "BusFault". */
__attribute__((noreturn)) void vexo_crash_bus_fault(uint32_t cfsr, uint32_t bfar);

/** Prints the UsageFault status lines for `cfsr`, then crashes with "UsageFault". */
__attribute__((noreturn)) void vexo_crash_usage_fault(uint32_t cfsr);

/** Processor fault entry points (exception vectors). */
void HardFault_Handler(void);
void MemManage_Handler(void);
void BusFault_Handler(void);
void UsageFault_Handler(void);
void FPU_IRQHandler(void);

/** Kernel assertion hook (configASSERT): crashes with "FreeRTOS Assert". */
void vAssertCalled(const char* file, int line);

#ifdef __cplusplus
}
#endif
