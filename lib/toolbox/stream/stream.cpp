#include "stream.h"

#include "stream_i.h"

#include <stdlib.h>

#include <vexo/core/check.h>

#define STREAM_LINE_CHUNK 32
#define STREAM_SEARCH_CHUNK 32
#define STREAM_COPY_CHUNK 512

void stream_free(Stream* stream) {
    vexo_check(stream);
    stream->vtable->free(stream);
}

bool stream_eof(Stream* stream) {
    vexo_check(stream);
    return stream->vtable->eof(stream);
}

void stream_clean(Stream* stream) {
    vexo_check(stream);
    stream->vtable->clean(stream);
}

bool stream_seek(Stream* stream, int32_t offset, StreamOffset offset_type) {
    vexo_check(stream);
    return stream->vtable->seek(stream, offset, offset_type);
}

size_t stream_tell(Stream* stream) {
    vexo_check(stream);
    return stream->vtable->tell(stream);
}

size_t stream_size(Stream* stream) {
    vexo_check(stream);
    return stream->vtable->size(stream);
}

size_t stream_write(Stream* stream, const uint8_t* data, size_t size) {
    vexo_check(stream);
    return stream->vtable->write(stream, data, size);
}

size_t stream_read(Stream* stream, uint8_t* data, size_t size) {
    vexo_check(stream);
    return stream->vtable->read(stream, data, size);
}

bool stream_delete_and_insert(Stream* stream, size_t delete_size, StreamWriteCB write_callback, const void* context) {
    vexo_check(stream);
    return stream->vtable->delete_and_insert(stream, delete_size, write_callback, context);
}

bool stream_rewind(Stream* stream) {
    vexo_check(stream);
    return stream_seek(stream, 0, StreamOffsetFromStart);
}

static bool stream_seek_to_char_forward(Stream* stream, char c) {
    if(!stream_seek(stream, 1, StreamOffsetFromCurrent)) {
        return false;
    }
    uint8_t buffer[STREAM_SEARCH_CHUNK];
    while(true) {
        size_t count = stream_read(stream, buffer, STREAM_SEARCH_CHUNK);
        for(size_t i = 0; i < count; i++) {
            if(buffer[i] == (uint8_t)c) {
                // Step back from the chunk's end onto the match.
                return stream_seek(stream, (int32_t)i - (int32_t)count, StreamOffsetFromCurrent);
            }
        }
        if(count < STREAM_SEARCH_CHUNK) {
            return false;
        }
    }
}

static bool stream_seek_to_char_backward(Stream* stream, char c, size_t start) {
    uint8_t buffer[STREAM_SEARCH_CHUNK];
    size_t end = start;
    while(end > 0) {
        size_t chunk = end < STREAM_SEARCH_CHUNK ? end : STREAM_SEARCH_CHUNK;
        size_t chunk_start = end - chunk;
        // The chunk lies inside data already passed over, so the seek cannot miss.
        vexo_check(stream_seek(stream, (int32_t)chunk_start, StreamOffsetFromStart));
        size_t count = stream_read(stream, buffer, chunk);
        if(count != chunk) {
            return false;
        }
        for(size_t i = count; i-- > 0;) {
            if(buffer[i] == (uint8_t)c) {
                return stream_seek(stream, (int32_t)(chunk_start + i), StreamOffsetFromStart);
            }
        }
        end = chunk_start;
    }
    return false;
}

bool stream_seek_to_char(Stream* stream, char c, StreamDirection direction) {
    vexo_check(stream);
    size_t start = stream_tell(stream);
    bool found = false;
    if(direction == StreamDirectionForward) {
        found = stream_seek_to_char_forward(stream, c);
    } else if(direction == StreamDirectionBackward) {
        found = stream_seek_to_char_backward(stream, c, start);
    }
    if(!found) {
        stream_seek(stream, (int32_t)start, StreamOffsetFromStart);
    }
    return found;
}

bool stream_read_line(Stream* stream, VexoString* result) {
    vexo_check(stream);
    vexo_check(result);
    vexo_string_set_str(result, "");
    uint8_t buffer[STREAM_LINE_CHUNK];
    bool line_end = false;
    while(!line_end) {
        size_t count = stream_read(stream, buffer, STREAM_LINE_CHUNK);
        if(count == 0) {
            break;
        }
        for(size_t i = 0; i < count; i++) {
            if(buffer[i] == '\r') {
                continue;
            }
            if(buffer[i] == '\n') {
                // The chunk read past the line: give the rest back.
                if(stream_seek(stream, (int32_t)(i + 1) - (int32_t)count, StreamOffsetFromCurrent)) {
                    vexo_string_push_back(result, '\n');
                }
                line_end = true;
                break;
            }
            vexo_string_push_back(result, (char)buffer[i]);
        }
    }
    return !vexo_string_empty(result);
}

size_t stream_copy(Stream* from, Stream* to, size_t size) {
    vexo_check(from);
    vexo_check(to);
    uint8_t* buffer = (uint8_t*)malloc(STREAM_COPY_CHUNK);
    size_t copied = 0;
    while(copied < size) {
        size_t chunk = size - copied < STREAM_COPY_CHUNK ? size - copied : STREAM_COPY_CHUNK;
        size_t read = stream_read(from, buffer, chunk);
        size_t written = stream_write(to, buffer, read);
        if(written != read) {
            copied += written;
            break;
        }
        copied += read;
        if(read != chunk) {
            break;
        }
    }
    free(buffer);
    return copied;
}
