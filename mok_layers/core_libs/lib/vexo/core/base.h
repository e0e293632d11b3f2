#pragma once
// Types shared by every primitive of the core runtime: status codes, timeouts and flag results.
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** Result of the primitives' operations; run-time conditions only, misuse crashes instead. */
typedef enum {
    VexoStatusOk = 0,
    VexoStatusError = -1,
    /** The operation could not be done within a non-zero timeout. */
    VexoStatusErrorTimeout = -2,
    /** The operation could not be done at once (timeout 0, full or empty object). */
    VexoStatusErrorResource = -3,
    VexoStatusErrorParameter = -4,
    VexoStatusErrorNoMemory = -5,
    /** Not allowed in interrupt context. */
    VexoStatusErrorISR = -6,
    VexoStatusReserved = 0x7FFFFFFF,
} VexoStatus;

/** Timeout value that waits without limit; every other timeout is in kernel ticks of 1 ms. */
#define VexoWaitForever 0xFFFFFFFFU

/** Options of the thread-flag and event-flag waits (may be OR-ed). */
typedef enum {
    VexoFlagWaitAny = 0x00000000U,
    VexoFlagWaitAll = 0x00000001U,
    VexoFlagNoClear = 0x00000002U,
} VexoFlagOption;

/** Flag results with bit 31 set are errors. */
#define VexoFlagError 0x80000000U
#define VexoFlagErrorUnknown 0xFFFFFFFFU
#define VexoFlagErrorTimeout 0xFFFFFFFEU
#define VexoFlagErrorResource 0xFFFFFFFDU
#define VexoFlagErrorParameter 0xFFFFFFFCU
#define VexoFlagErrorISR 0xFFFFFFFAU

#ifdef __cplusplus
}
#endif
