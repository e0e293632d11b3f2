/**
 * String-to-integer parsing without the C library's locale and errno.
 *
 * Accepts leading blanks, one optional "+", and the prefixes "0x" (base 16), "0b" (base 2) and "0"
 * (base 8), case-insensitive. A non-zero `base` overrides the detected base, but a prefix is still
 * consumed, so "0x10" reads as 10 in base 10. Negative numbers are refused.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    StrintParseNoError = 0,
    /** A "-", or a second sign right after the first. */
    StrintParseSignError = 1,
    /** No digit where the number should start. */
    StrintParseAbsentError = 2,
    /** The value does not fit in 32 bits. */
    StrintParseOverflowError = 3,
} StrintParseError;

/**
 * Parses an unsigned 32-bit number from `str`. `base` is 0 (detect from the prefix) or 2 to 36.
 * On success stores the value in `out` and the first unread character in `end`, each when not
 * null; on an error neither is touched.
 */
StrintParseError strint_to_uint32(const char* str, char** end, uint32_t* out, uint8_t base);

#ifdef __cplusplus
}
#endif
