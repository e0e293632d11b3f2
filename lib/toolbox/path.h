/**
 * Path operations on strings, shared by the manifest reader, the tar unpacker and the resources
 * stages.
 *
 * A path is cleaned before use: blanks (space, line feed, carriage return, tab) are trimmed from
 * both ends, then trailing "/" characters are removed. Each call uses one temporary string and
 * keeps no state.
 */
#pragma once

#include <vexo/core/string.h>

#ifdef __cplusplus
extern "C" {
#endif

/** The cleaned `path` cut before its last "/" (the whole cleaned path when it has none). */
void path_extract_dirname(const char* path, VexoString* dirname);

/** Cleans `path`, then appends "/" and `suffix` trimmed of blanks and of "/" at both ends. */
void path_append(VexoString* path, const char* suffix);

/** `out` becomes `path` with `suffix` appended by the rule of path_append. */
void path_concat(const char* path, const char* suffix, VexoString* out);

#ifdef __cplusplus
}
#endif
