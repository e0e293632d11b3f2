/**
 * Hexadecimal text to bytes.
 */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** "0"-"9", "A"-"F" or "a"-"f" to 0-15; false for any other character. */
bool hex_char_to_hex_nibble(char c, uint8_t* nibble);

/** The byte of the high nibble `hi` and the low nibble `low`; false when either is not hex. */
bool hex_char_to_uint8(char hi, char low, uint8_t* value);

/**
 * Converts character pairs of `str` into consecutive bytes of `bytes` until the string ends (at
 * either character of a pair) or a pair is not hexadecimal. True only when at least one pair was
 * converted and the conversion stopped at the end of the string; a lone last character is
 * dropped. `bytes` needs room for every pair up to the first non-hexadecimal one.
 */
bool hex_chars_to_uint8(const char* str, uint8_t* bytes);

#ifdef __cplusplus
}
#endif
