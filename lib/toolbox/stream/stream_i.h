/**
 * The operation table every stream kind implements, and the records of the two kinds (private to
 * the stream module; tests look at the records to see the cache at work).
 */
#pragma once

#include "stream.h"
#include "stream_cache.h"

#include <storage/storage.h>

typedef struct {
    void (*free)(Stream* stream);
    bool (*eof)(Stream* stream);
    void (*clean)(Stream* stream);
    bool (*seek)(Stream* stream, int32_t offset, StreamOffset offset_type);
    size_t (*tell)(Stream* stream);
    size_t (*size)(Stream* stream);
    size_t (*write)(Stream* stream, const uint8_t* data, size_t size);
    size_t (*read)(Stream* stream, uint8_t* data, size_t size);
    bool (*delete_and_insert)(Stream* stream, size_t delete_size, StreamWriteCB write_callback, const void* context);
} StreamVTable;

/** Every stream kind begins with this record; its kind is told by the table. */
struct Stream {
    const StreamVTable* vtable;
};

extern const StreamVTable file_stream_vtable;
extern const StreamVTable buffered_file_stream_vtable;

typedef struct {
    Stream stream_base;
    Storage* storage;
    File* file;
} FileStream;

typedef struct {
    Stream stream_base;
    Stream* file_stream;
    StreamCache* cache;
    // The cache holds written bytes not yet in the file; false: it holds read-ahead (if anything).
    bool sync_pending;
} BufferedFileStream;
