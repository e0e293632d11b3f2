/**
 * Nesting depth of JSON text, checked before the text is handed to the JSON parser.
 *
 * The parser descends one call level per array or object, up to a thousand levels, which no
 * thread stack of the device can hold (the update worker has 5 KiB). The files read here are flat,
 * so a small limit refuses hostile input before the parser sees it.
 */
#pragma once

#include <stdbool.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/** Deepest nesting of arrays and objects accepted in the manifest and the settings file. */
#define JSON_NESTING_MAX_DEPTH 16U

/** True when no array or object in the first `size` bytes of `text` lies deeper than
 * `max_depth`; brackets inside strings do not count. Says nothing about validity otherwise. */
bool json_nesting_within(const char* text, size_t size, size_t max_depth);

#ifdef __cplusplus
}
#endif
