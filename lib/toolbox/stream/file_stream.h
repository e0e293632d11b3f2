/**
 * File stream: a Stream over one storage File, allocated with the stream.
 */
#pragma once

#include "stream.h"

#include <storage/storage.h>

#ifdef __cplusplus
extern "C" {
#endif

/** A new closed file stream bound to `storage` (non-null); free it with stream_free. */
Stream* file_stream_alloc(Storage* storage);

/** Opens the stream's file; `stream` must be a file stream. */
bool file_stream_open(Stream* stream, const char* path, FS_AccessMode access_mode, FS_OpenMode open_mode);

/** Closes the stream's file; `stream` must be a file stream. */
bool file_stream_close(Stream* stream);

/** The error of the last storage operation on the stream's file; `stream` must be a file stream. */
FS_Error file_stream_get_error(Stream* stream);

#ifdef __cplusplus
}
#endif
