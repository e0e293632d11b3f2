// The image's entry on the host. On the device the reset handler calls main(); on the host the
// simulator's own main() prepares the simulated device and runs this as the device's main.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

/** Core runtime, early HAL, the "Init" thread, then the scheduler; never returns. */
__attribute__((noreturn)) void vandrel_main(void);

#ifdef __cplusplus
}
#endif
