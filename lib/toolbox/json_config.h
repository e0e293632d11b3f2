/**
 * JsonConfig: a small JSON settings file of boolean keys, read once at open and written back at
 * free when anything changed.
 *
 * The tree is always an object once the file is open: an empty file, text that is not JSON and
 * JSON that is not an object all open as an empty object to be written back. Keys are matched
 * case-insensitively. The file is written back as formatted (tab-indented) JSON text.
 */
#pragma once

#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

/** Largest settings file that is read; a longer one cannot be opened. */
#define JSON_CONFIG_MAX_FILE_SIZE 16384U

typedef struct JsonConfig JsonConfig;

typedef enum {
    JsonConfigStatusOk = 0,
    /** The file or the key was missing (or unusable) and a default stands in. */
    JsonConfigStatusMissing = 1,
    JsonConfigStatusError = 2,
} JsonConfigStatus;

/** A record with no path and no tree. */
JsonConfig* json_config_alloc(void);

/**
 * Opens `file_path` for reading and writing, creating it when missing, reads and parses it, and
 * closes it again. Ok for a parsed object; Missing when the file was empty or unusable and an
 * empty object took its place; Error when the file cannot be opened, read whole, or is larger
 * than JSON_CONFIG_MAX_FILE_SIZE, which leaves no tree (reads and writes then answer Error). An
 * instance that already has a path is a fatal check.
 */
JsonConfigStatus json_config_open(JsonConfig* inst, const char* file_path);

/**
 * Reads the boolean `key` into `val`: Ok when it is a JSON boolean. Otherwise Missing; with a
 * `val_default` the default is first written under `key` and stored in `val`, without one `val`
 * is left unchanged.
 */
JsonConfigStatus json_config_read_bool(JsonConfig* inst, const char* key, bool* val, const bool* val_default);

/** Replaces any item named `key` by the boolean `val`; the file is written back at free. */
JsonConfigStatus json_config_write_bool(JsonConfig* inst, const char* key, bool val);

/** Writes the file back if the tree changed (Error when the open or a write falls short), then
 * frees the path, the tree and the record. */
JsonConfigStatus json_config_free(JsonConfig* inst);

#ifdef __cplusplus
}
#endif
