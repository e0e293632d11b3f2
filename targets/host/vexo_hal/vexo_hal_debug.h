#pragma once
// Debug interface: whether a debugger is attached, and keeping it alive in low-power modes.
#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

/** Keeps the debug connection alive in the chip's Stop and Standby modes. */
void vexo_hal_debug_enable(void);

/** Clears both low-power debug settings. */
void vexo_hal_debug_disable(void);

/** True when a debugger has set the core debug register's debug-enable bit. */
bool vexo_hal_debug_is_attached(void);

#ifdef __cplusplus
}
#endif
