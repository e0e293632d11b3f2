/**
 * Compact formatted output: the snprintf family without heap, locale or stdio.
 *
 * The functions follow the C standard's semantics for the conversions listed in the README:
 * they return the number of characters the complete text has, whether or not it fitted, and
 * always terminate the output when the buffer size is non-zero.
 */
#pragma once

#include <stdarg.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define PRINTF_COMPACT_FORMAT(fmt_index, first_arg) __attribute__((format(printf, fmt_index, first_arg)))
#else
#define PRINTF_COMPACT_FORMAT(fmt_index, first_arg)
#endif

/** Formats into `buffer` of `count` bytes; returns the full length of the text, or -1 on a bad format. */
int vsnprintf_(char* buffer, size_t count, const char* format, va_list va);

/** As vsnprintf_ with variadic arguments. */
int snprintf_(char* buffer, size_t count, const char* format, ...) PRINTF_COMPACT_FORMAT(3, 4);

/** Formats into `buffer` without a size limit; the caller guarantees the room. */
int vsprintf_(char* buffer, const char* format, va_list va);

/** As vsprintf_ with variadic arguments. */
int sprintf_(char* buffer, const char* format, ...) PRINTF_COMPACT_FORMAT(2, 3);

#ifdef __cplusplus
}
#endif
