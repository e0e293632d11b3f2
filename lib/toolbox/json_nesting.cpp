#include "json_nesting.h"

#include <vexo/core/check.h>

bool json_nesting_within(const char* text, size_t size, size_t max_depth) {
    vexo_check(text || size == 0);
    size_t depth = 0;
    bool in_string = false;
    bool escaped = false;
    for(size_t i = 0; i < size; i++) {
        char c = text[i];
        if(in_string) {
            if(escaped) {
                escaped = false;
            } else if(c == '\\') {
                escaped = true;
            } else if(c == '"') {
                in_string = false;
            }
            continue;
        }
        if(c == '"') {
            in_string = true;
        } else if(c == '[' || c == '{') {
            if(++depth > max_depth) {
                return false;
            }
        } else if((c == ']' || c == '}') && depth > 0) {
            depth--;
        }
    }
    return true;
}
