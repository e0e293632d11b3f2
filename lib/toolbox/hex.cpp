#include "hex.h"

#include <stddef.h>

#include <vexo/core/check.h>

bool hex_char_to_hex_nibble(char c, uint8_t* nibble) {
    vexo_check(nibble);
    if(c >= '0' && c <= '9') {
        *nibble = (uint8_t)(c - '0');
    } else if(c >= 'A' && c <= 'F') {
        *nibble = (uint8_t)(c - 'A' + 10);
    } else if(c >= 'a' && c <= 'f') {
        *nibble = (uint8_t)(c - 'a' + 10);
    } else {
        return false;
    }
    return true;
}

bool hex_char_to_uint8(char hi, char low, uint8_t* value) {
    vexo_check(value);
    uint8_t hi_nibble;
    uint8_t low_nibble;
    if(!hex_char_to_hex_nibble(hi, &hi_nibble) || !hex_char_to_hex_nibble(low, &low_nibble)) {
        return false;
    }
    *value = (uint8_t)((hi_nibble << 4) | low_nibble);
    return true;
}

bool hex_chars_to_uint8(const char* str, uint8_t* bytes) {
    vexo_check(str);
    vexo_check(bytes);
    size_t converted = 0;
    while(str[0] != '\0' && str[1] != '\0') {
        if(!hex_char_to_uint8(str[0], str[1], &bytes[converted])) {
            return false;
        }
        converted++;
        str += 2;
    }
    return converted > 0;
}
