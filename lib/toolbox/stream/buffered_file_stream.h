/**
 * Buffered file stream: a 1024-byte cache in front of a file stream.
 *
 * While reading, the cache holds the bytes that precede the file's position (read-ahead); while
 * writing, it holds bytes that belong at the file's position and are not in the file yet. Every
 * operation keeps one of these two relations, so the logical position is always known from the
 * file position and the cache cursor.
 */
#pragma once

#include "stream.h"

#include <storage/storage.h>

#ifdef __cplusplus
extern "C" {
#endif

/** A new closed buffered stream over a new file stream of `storage`; free it with stream_free,
 * which syncs first. */
Stream* buffered_file_stream_alloc(Storage* storage);

/** Opens the file; `stream` must be a buffered file stream. */
bool buffered_file_stream_open(Stream* stream, const char* path, FS_AccessMode access_mode, FS_OpenMode open_mode);

/** Writes pending bytes (or gives back the read-ahead), then closes the file. When that first step
 * fails, answers false and leaves the file open. */
bool buffered_file_stream_close(Stream* stream);

/** Writes pending bytes to the file; true when there were none. */
bool buffered_file_stream_sync(Stream* stream);

/** The error of the last storage operation on the stream's file. */
FS_Error buffered_file_stream_get_error(Stream* stream);

#ifdef __cplusplus
}
#endif
