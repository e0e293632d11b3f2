// The print family formats with the compact printf. Kept apart from the hooks so that a
// program using only these does not pull in the crash path.
#include <print/print.h>

#include <printf/printf.h>

#include <stdint.h>

int __wrap_sprintf(char* buffer, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int result = vsnprintf_(buffer, SIZE_MAX, format, args);
    va_end(args);
    return result;
}

int __wrap_snprintf(char* buffer, size_t size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int result = vsnprintf_(buffer, size, format, args);
    va_end(args);
    return result;
}

int __wrap_vsnprintf(char* buffer, size_t size, const char* format, va_list args) {
    return vsnprintf_(buffer, size, format, args);
}
