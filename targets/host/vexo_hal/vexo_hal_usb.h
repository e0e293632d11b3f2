#pragma once
// USB high-speed PHY and core, brought up and left soft-disconnected.
#ifdef __cplusplus
extern "C" {
#endif

/** PHY, supplies and core reset; logs "Init OK", or the failed step's error and returns. */
void vexo_hal_usb_init(void);

#ifdef __cplusplus
}
#endif
