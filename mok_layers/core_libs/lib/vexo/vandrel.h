/**
 * The image's own start-up, run by the "Init" thread once the HAL is up: version banner, boot
 * mode, the service table and the start-up hooks.
 */
#pragma once

#include <applications.h>
#include <stddef.h>
#include <version.h>

#ifdef __cplusplus
extern "C" {
#endif

/** Banner, "Boot mode", the image's services and hooks, "Startup complete". */
void vandrel_init(void);

/** As vandrel_init with the given tables instead of the image's own. */
void vandrel_init_with(
    const VandrelInternalApplication* services,
    size_t services_count,
    const VandrelInternalOnStartHook* hooks,
    size_t hooks_count);

/** Starts every service of the image's table, then every start-up hook. */
void vandrel_init_services(void);

/** Starts the given services in order, then the given hooks; the image passes its own tables. */
void vandrel_start_services(
    const VandrelInternalApplication* services,
    size_t services_count,
    const VandrelInternalOnStartHook* hooks,
    size_t hooks_count);

/** Logs the version banner of `version` under `target`, or "No build info for" it. */
void vandrel_print_version(const char* target, const Version* version);

#ifdef __cplusplus
}
#endif
