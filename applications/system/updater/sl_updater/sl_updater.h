/**
 * SlUpdater: installs one image into the wireless co-processor through its ROM boot loader.
 *
 * One attempt resets the co-processor into its boot loader, walks the loader's text menu by
 * matching prompts and typing one-character answers, raises the link speed, chooses the image type
 * and slot, sends the image with the Kermit sender, waits for the loader's verdict and resets the
 * co-processor back into its own firmware. Everything but the serial interrupt runs on the calling
 * thread inside the updater's private event loop, so progress callbacks come from that thread.
 *
 * A watchdog stops the attempt when the loader stays silent for 3 s; during the silent install
 * phase the install time-out is granted on top of that. Retries at lower speeds are the caller's.
 */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    Si917BootloaderStateInit = 0,
    Si917BootloaderStateBoot = 1,
    Si917BootloaderStateChangeBaudRate = 2,
    Si917BootloaderStateChangeBaudRateNewLeader = 3,
    Si917BootloaderStateChangeBaudRateSuccess = 4, /**< never entered */
    Si917BootloaderStateSetImageType = 5,
    Si917BootloaderStateSetImageSlot = 6,
    Si917BootloaderStateKermitInit = 7,
    Si917BootloaderStateKermitSend = 8,
    Si917BootloaderStateWaitInstall = 9,
    Si917BootloaderStateInstallSuccess = 10,
    Si917BootloaderStateInstallFail = 11,
} Si917BootloaderState;

typedef enum {
    SlUpdaterStatusOk = 0,
    SlUpdaterStatusFileNotFound = 1,
    SlUpdaterStatusFailure = 2,
} SlUpdaterStatus;

typedef enum {
    SlUpdaterProgressPhaseUploading = 0,
    SlUpdaterProgressPhaseAwaitingInstall = 1,
    SlUpdaterProgressPhaseNone = 2,
} SlUpdaterProgressPhase;

/** Called on the attempt's thread with the phase and its percentage. */
typedef void (*SlUpdaterProgressCallback)(SlUpdaterProgressPhase phase, uint8_t percentage, void* context);

/** One row of the link-speed table: the loader's menu choice and the rate it selects. */
typedef struct {
    const char* choice;
    uint32_t baud_rate;
} SlUpdaterBaudRate;

/** Number of rows of sl_updater_baudrate; a throttle is an index below it. */
#define SL_UPDATER_BAUDRATE_COUNT 6

/** Link speeds from the fastest down, indexed by the throttle of sl_updater_run. */
extern const SlUpdaterBaudRate sl_updater_baudrate[SL_UPDATER_BAUDRATE_COUNT];

typedef struct SlUpdater SlUpdater;

/** Creates the updater with its event loop, receive buffer, Kermit sender, "storage" record, File
 * and watchdog; must be called on the thread that will run it. */
SlUpdater* sl_updater_alloc(void);

/** Frees everything sl_updater_alloc created and closes "storage"; not while a run is active. */
void sl_updater_free(SlUpdater* instance);

/** Sets the progress callback; one must be set before sl_updater_run. */
void sl_updater_set_progress_callback(SlUpdater* instance, SlUpdaterProgressCallback callback, void* context);

/**
 * Runs one attempt to install the image at `firmware_path`: the radio stack (NWP) when
 * `is_stack_image`, else the M4 firmware. `install_timeout_seconds` (at least 1) is granted for the
 * silent install phase; `baud_throttle` (0 to 5) picks the link speed from sl_updater_baudrate.
 * Blocks until the attempt ends. FileNotFound when the image cannot be opened.
 */
SlUpdaterStatus sl_updater_run(
    SlUpdater* instance,
    const char* firmware_path,
    bool is_stack_image,
    uint8_t install_timeout_seconds,
    uint8_t baud_throttle);

/** The boot-loader state the last attempt reached (the current one while it runs). */
Si917BootloaderState sl_updater_get_state(const SlUpdater* instance);

#ifdef __cplusplus
}
#endif
