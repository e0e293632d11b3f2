/**
 * Record registry: services publish their main object under a name, clients open it by name.
 *
 * Opening waits until the record has been created, so services may start in any order. Names are
 * kept by pointer, not copied: they must be texts that live for the whole run (constants). Records
 * are never removed; the holder count only detects unbalanced closes.
 */
#pragma once

#include <vexo/core/base.h>

#ifdef __cplusplus
extern "C" {
#endif

/** Creates the registry (from vexo_init, before any other call of this module). */
void vexo_record_init(void);

/** Publishes `data` under `name` and releases every thread waiting to open it; a name can be
 * created only once (check). */
void vexo_record_create(const char* name, void* data);

/** Waits up to `timeout` ticks for `name` to be created; returns its data, or null on time-out
 * (the open then does not count). */
void* vexo_record_open_ex(const char* name, uint32_t timeout);

/** Waits for ever for `name`; never returns null. */
void* vexo_record_open(const char* name);

/** Gives back one open of `name`; crashes with "Closed more times than opened" when there is none. */
void vexo_record_close(const char* name);

#ifdef __cplusplus
}
#endif
