#pragma once
#include "../misc/lv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Every allocation of the library goes through these; they use the C library's allocator. */
void * lv_malloc(size_t size);
void * lv_malloc_zeroed(size_t size);
void * lv_calloc(size_t num, size_t size);
void * lv_realloc(void * data_p, size_t new_size);
void lv_free(void * data);
void * lv_memcpy(void * dst, const void * src, size_t len);
void lv_memset(void * dst, uint8_t v, size_t len);
void lv_memzero(void * dst, size_t len);
void * lv_memmove(void * dst, const void * src, size_t len);
int lv_memcmp(const void * p1, const void * p2, size_t len);
size_t lv_strlen(const char * str);
char * lv_strdup(const char * src);
char * lv_strcpy(char * dst, const char * src);
char * lv_strncpy(char * dst, const char * src, size_t dest_size);
int lv_strcmp(const char * s1, const char * s2);
int lv_strncmp(const char * s1, const char * s2, size_t len);
int lv_snprintf(char * buffer, size_t count, const char * format, ...);

#ifdef __cplusplus
}
#endif
