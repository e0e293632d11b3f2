/**
 * The update session file "/ext/.update_session.json": which parts of a package to install.
 *
 * The device's main firmware writes it before restarting into the updater; this system only reads
 * it, adds the keys it lacks (every part defaults to selected) and deletes it after a successful
 * update. After a failure it stays, so the next run installs the same selection.
 */
#pragma once

#include <stdbool.h>

#include <storage.h>

#ifdef __cplusplus
extern "C" {
#endif

#define UPDATER_SESSION_FILE_PATH STORAGE_EXT_PATH_PREFIX "/.update_session.json"

typedef struct {
    bool do_update_u5_firmware;
    bool do_update_917_firmware;
    bool do_update_917_radio_stack;
    bool do_update_resources;
} UpdaterSessionConfig;

/**
 * Reads the four keys into `config`; a missing file is created and missing or non-boolean keys are
 * added as true and written back. False (with every flag true) when the file cannot be opened, and
 * false when the write-back fails.
 */
bool updater_session_config_load(UpdaterSessionConfig* config);

/** Removes the session file; true when it was removed or did not exist. */
bool updater_session_config_delete(void);

#ifdef __cplusplus
}
#endif
