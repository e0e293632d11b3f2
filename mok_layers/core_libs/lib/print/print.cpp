#include <print/print.h>

#include <vexo/core/check.h>

#include <printf/printf.h>

#include <stdint.h>

void __wrap___assert_func(const char* file, int line, const char* function, const char* expression) {
    (void)file;
    (void)line;
    (void)function;
    vexo_crash(expression);
}

void __wrap___assert_fail(const char* expression, const char* file, unsigned int line, const char* function) {
    (void)file;
    (void)line;
    (void)function;
    vexo_crash(expression);
}

void __wrap_abort(void) {
    vexo_crash("AbortHandler");
}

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
