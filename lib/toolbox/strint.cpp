#include "strint.h"

#include <stdbool.h>

#include <vexo/core/check.h>

static bool strint_is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

static bool strint_is_sign(char c) {
    return c == '+' || c == '-';
}

// 0-9 are 0-9 and letters of either case 10-35; anything else is no digit at all.
static uint8_t strint_digit_value(char c) {
    if(c >= '0' && c <= '9') {
        return (uint8_t)(c - '0');
    }
    if(c >= 'a' && c <= 'z') {
        return (uint8_t)(c - 'a' + 10);
    }
    if(c >= 'A' && c <= 'Z') {
        return (uint8_t)(c - 'A' + 10);
    }
    return 0xFF;
}

StrintParseError strint_to_uint32(const char* str, char** end, uint32_t* out, uint8_t base) {
    vexo_check(str);
    vexo_check(base == 0 || (base >= 2 && base <= 36));

    const char* cursor = str;
    while(strint_is_blank(*cursor)) {
        cursor++;
    }

    if(strint_is_sign(*cursor)) {
        if(*cursor == '-' || strint_is_sign(cursor[1])) {
            return StrintParseSignError;
        }
        cursor++;
    }

    uint8_t detected = 10;
    bool lone_zero = false;
    if(cursor[0] == '0' && (cursor[1] == 'x' || cursor[1] == 'X')) {
        detected = 16;
        cursor += 2;
    } else if(cursor[0] == '0' && (cursor[1] == 'b' || cursor[1] == 'B')) {
        detected = 2;
        cursor += 2;
    } else if(cursor[0] == '0') {
        detected = 8;
        lone_zero = true;
        cursor += 1;
    }
    uint32_t radix = base ? base : detected;

    uint64_t value = 0;
    bool any_digit = false;
    for(;; cursor++) {
        uint8_t digit = strint_digit_value(*cursor);
        if(digit >= radix) {
            break;
        }
        value = value * radix + digit;
        if(value > UINT32_MAX) {
            return StrintParseOverflowError;
        }
        any_digit = true;
    }

    // The octal prefix is itself the number 0.
    if(!any_digit && !lone_zero) {
        return StrintParseAbsentError;
    }
    if(out) {
        *out = (uint32_t)value;
    }
    if(end) {
        *end = (char*)cursor;
    }
    return StrintParseNoError;
}
