/**
 * VexoString: a heap object holding a growable, NUL-terminated byte string.
 *
 * Texts of up to 6 bytes live inside the object; longer ones in a heap buffer grown to 1.5 times
 * the need, which only vexo_string_reset gives back. Searches return VEXO_STRING_FAILURE when
 * nothing is found. Not synchronised: one thread at a time. Precondition violations crash with
 * the failed expression as the message.
 */
#pragma once

#include <stdarg.h>
#include <stdbool.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/** The result of a search that found nothing. */
#define VEXO_STRING_FAILURE ((size_t)0xFFFFFFFF)

typedef struct VexoString VexoString;

/** A new empty string. */
VexoString* vexo_string_alloc(void);

/** A new string holding a copy of `text`. */
VexoString* vexo_string_alloc_set_str(const char* text);

/** A new string holding the formatted text. */
VexoString* vexo_string_alloc_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

/** A new string holding the formatted text. */
VexoString* vexo_string_alloc_vprintf(const char* format, va_list args);

/** Releases the heap buffer (if any) and the object. */
void vexo_string_free(VexoString* string);

/** Empties `string` and releases its heap buffer. */
void vexo_string_reset(VexoString* string);

/** Makes room for at least `capacity` bytes (never below the length + 1). */
void vexo_string_reserve(VexoString* string, size_t capacity);

/** The NUL-terminated text, valid until the next change. */
const char* vexo_string_get_cstr(const VexoString* string);

/** Length in bytes. */
size_t vexo_string_size(const VexoString* string);

/** True when the length is 0. */
bool vexo_string_empty(const VexoString* string);

/** The byte at `index` (< length). */
char vexo_string_get_char(const VexoString* string, size_t index);

/** Replaces the content by that of `source`. */
void vexo_string_set(VexoString* string, const VexoString* source);

/** Replaces the content by `text`. */
void vexo_string_set_str(VexoString* string, const char* text);

/** Appends `other`. */
void vexo_string_cat(VexoString* string, const VexoString* other);

/** Appends `text`. */
void vexo_string_cat_str(VexoString* string, const char* text);

/** Appends one byte. */
void vexo_string_push_back(VexoString* string, char character);

/**
 * Replaces the content by the formatted text; the formatted length, or < 0 (string emptied).
 * The text is formatted in place, so no argument may point into `string` itself (use
 * vexo_string_cat_printf, which formats into a temporary, to extend a string with its own text).
 */
int vexo_string_printf(VexoString* string, const char* format, ...) __attribute__((format(printf, 2, 3)));

/** As vexo_string_printf with a va_list. */
int vexo_string_vprintf(VexoString* string, const char* format, va_list args);

/** Appends the formatted text; returns its length, or < 0 (string unchanged). */
int vexo_string_cat_printf(VexoString* string, const char* format, ...) __attribute__((format(printf, 2, 3)));

/** As vexo_string_cat_printf with a va_list. */
int vexo_string_cat_vprintf(VexoString* string, const char* format, va_list args);

/** Keeps the first `index` bytes (no change when `index` >= length). */
void vexo_string_left(VexoString* string, size_t index);

/** Removes the first `index` bytes (all of them when `index` >= length). */
void vexo_string_right(VexoString* string, size_t index);

/** Replaces `length` bytes at `position` by `text` (`position` + `length` <= length). */
void vexo_string_replace_at(VexoString* string, size_t position, size_t length, const char* text);

/** Removes every leading and trailing byte that occurs in `characters`. */
void vexo_string_trim(VexoString* string, const char* characters);

/** Byte-wise comparison: < 0, 0 or > 0. */
int vexo_string_cmp(const VexoString* a, const VexoString* b);

/** Byte-wise comparison with `text`: < 0, 0 or > 0. */
int vexo_string_cmp_str(const VexoString* string, const char* text);

/** True when `string` begins with `text`. */
bool vexo_string_start_with_str(const VexoString* string, const char* text);

/** True when `string` ends with `text`. */
bool vexo_string_end_with_str(const VexoString* string, const char* text);

/** Position of the first `needle` at or after `start` (<= length), or VEXO_STRING_FAILURE. */
size_t vexo_string_search_str(const VexoString* string, const char* needle, size_t start);

/** Position of the first `character` at or after `start` (<= length), or VEXO_STRING_FAILURE. */
size_t vexo_string_search_char(const VexoString* string, char character, size_t start);

/** Position of the last `character` at or after `start` (<= length), or VEXO_STRING_FAILURE. */
size_t vexo_string_search_rchar(const VexoString* string, char character, size_t start);

#ifdef __cplusplus
}
#endif
