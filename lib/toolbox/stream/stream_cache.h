/**
 * The buffered file stream's cache (private to the stream module): up to STREAM_CACHE_SIZE bytes
 * and a cursor within them.
 */
#pragma once

#include "stream.h"

#define STREAM_CACHE_SIZE 1024U

typedef struct {
    uint8_t data[STREAM_CACHE_SIZE];
    size_t data_size;
    size_t position;
} StreamCache;

StreamCache* stream_cache_alloc(void);
void stream_cache_free(StreamCache* cache);

/** Empty: no bytes, cursor 0. */
void stream_cache_drop(StreamCache* cache);
bool stream_cache_is_empty(const StreamCache* cache);
bool stream_cache_at_end(const StreamCache* cache);
size_t stream_cache_size(const StreamCache* cache);
size_t stream_cache_pos(const StreamCache* cache);

/** Replaces the content by up to STREAM_CACHE_SIZE bytes read from `stream`; the count read. */
size_t stream_cache_fill(StreamCache* cache, Stream* stream);

/** Writes every cached byte to `stream` and empties the cache; true when all were written. */
bool stream_cache_flush(StreamCache* cache, Stream* stream);

/** Copies bytes from the cursor; the count copied. */
size_t stream_cache_read(StreamCache* cache, uint8_t* data, size_t size);

/** Copies bytes in at the cursor, as many as fit; the count taken. */
size_t stream_cache_write(StreamCache* cache, const uint8_t* data, size_t size);

/** Moves the cursor by `offset`, but not outside 0..data_size; the signed distance moved. */
int32_t stream_cache_seek(StreamCache* cache, int32_t offset);
