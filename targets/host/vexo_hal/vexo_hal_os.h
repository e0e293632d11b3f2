#pragma once
// The kernel's tick source.
#ifdef __cplusplus
extern "C" {
#endif

/** Logs "Init OK". */
void vexo_hal_os_init(void);

/** The system tick: forwards to the kernel's tick handler once the scheduler has started. */
void vexo_hal_os_tick(void);

#ifdef __cplusplus
}
#endif
