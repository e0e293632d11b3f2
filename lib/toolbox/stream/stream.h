/**
 * Stream: a positioned byte sequence behind a table of operations.
 *
 * The generic calls below crash with "vexo_check failed" on a null stream and then run the
 * operation of the stream's kind (file_stream.h, buffered_file_stream.h). The utilities at the end
 * work on any kind through those calls. Storage errors surface as false results or short counts;
 * streams never log.
 */
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include <vexo/core/string.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    StreamOffsetFromCurrent = 0,
    StreamOffsetFromStart = 1,
    StreamOffsetFromEnd = 2,
} StreamOffset;

typedef enum {
    StreamDirectionForward = 0,
    StreamDirectionBackward = 1,
} StreamDirection;

typedef struct Stream Stream;

/** Writes the inserted bytes of stream_delete_and_insert into `stream`; false aborts. */
typedef bool (*StreamWriteCB)(Stream* stream, const void* context);

/** Closes and frees the stream and everything it owns. */
void stream_free(Stream* stream);

/** True when the position is at the end of the data. */
bool stream_eof(Stream* stream);

/** Empties the stream: position 0, size 0. */
void stream_clean(Stream* stream);

/** Moves the position; false when the target lies outside the data (the position then stands at
 * the nearer end) or the backing store fails. */
bool stream_seek(Stream* stream, int32_t offset, StreamOffset offset_type);

size_t stream_tell(Stream* stream);

size_t stream_size(Stream* stream);

/** Writes at the position; returns the count written. */
size_t stream_write(Stream* stream, const uint8_t* data, size_t size);

/** Reads at most `size` bytes at the position; returns the count read. */
size_t stream_read(Stream* stream, uint8_t* data, size_t size);

/** Replaces `delete_size` bytes at the position (cut at the end of the data) by what
 * `write_callback` writes (nothing when it is null); the position ends just after the inserted
 * bytes. A failure may leave the data partly rewritten. */
bool stream_delete_and_insert(Stream* stream, size_t delete_size, StreamWriteCB write_callback, const void* context);

/** Seeks to the start. */
bool stream_rewind(Stream* stream);

/** Moves onto the nearest `c` after the position (Forward) or before it (Backward); the byte at the
 * position itself never matches. Not found: the position is unchanged and the result false. */
bool stream_seek_to_char(Stream* stream, char c, StreamDirection direction);

/** Reads one line into `result`: carriage returns are dropped, the line feed is kept and the
 * stream stands just after it. False when nothing was read (end of the stream). */
bool stream_read_line(Stream* stream, VexoString* result);

/** Copies up to `size` bytes from the position of `from` to that of `to`; stops at the first short
 * read or write and returns the count fully copied. */
size_t stream_copy(Stream* from, Stream* to, size_t size);

#ifdef __cplusplus
}
#endif
