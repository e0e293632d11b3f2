#include "stream_cache.h"

#include <stdlib.h>
#include <string.h>

StreamCache* stream_cache_alloc(void) {
    return (StreamCache*)malloc(sizeof(StreamCache));
}

void stream_cache_free(StreamCache* cache) {
    free(cache);
}

void stream_cache_drop(StreamCache* cache) {
    cache->data_size = 0;
    cache->position = 0;
}

bool stream_cache_is_empty(const StreamCache* cache) {
    return cache->data_size == 0;
}

bool stream_cache_at_end(const StreamCache* cache) {
    return cache->position == cache->data_size;
}

size_t stream_cache_size(const StreamCache* cache) {
    return cache->data_size;
}

size_t stream_cache_pos(const StreamCache* cache) {
    return cache->position;
}

size_t stream_cache_fill(StreamCache* cache, Stream* stream) {
    cache->data_size = stream_read(stream, cache->data, STREAM_CACHE_SIZE);
    cache->position = 0;
    return cache->data_size;
}

bool stream_cache_flush(StreamCache* cache, Stream* stream) {
    size_t written = stream_write(stream, cache->data, cache->data_size);
    bool complete = written == cache->data_size;
    stream_cache_drop(cache);
    return complete;
}

size_t stream_cache_read(StreamCache* cache, uint8_t* data, size_t size) {
    size_t available = cache->data_size - cache->position;
    size_t count = size < available ? size : available;
    memcpy(data, cache->data + cache->position, count);
    cache->position += count;
    return count;
}

size_t stream_cache_write(StreamCache* cache, const uint8_t* data, size_t size) {
    size_t room = STREAM_CACHE_SIZE - cache->position;
    size_t count = size < room ? size : room;
    memcpy(cache->data + cache->position, data, count);
    cache->position += count;
    if(cache->data_size < cache->position) {
        cache->data_size = cache->position;
    }
    return count;
}

int32_t stream_cache_seek(StreamCache* cache, int32_t offset) {
    int32_t moved;
    if(offset > 0) {
        size_t ahead = cache->data_size - cache->position;
        moved = (size_t)offset < ahead ? offset : (int32_t)ahead;
    } else {
        int32_t behind = -(int32_t)cache->position;
        moved = offset > behind ? offset : behind;
    }
    cache->position = (size_t)((int32_t)cache->position + moved);
    return moved;
}
