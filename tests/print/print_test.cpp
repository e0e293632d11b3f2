// The print wrappers and the assertion and abort hooks, called by their wrapped names.
#include <gtest/gtest.h>

#include <print/print.h>

#include "vexo_test_system.h"

#include <cstdarg>
#include <functional>
#include <string>

namespace {

int call_wrapped_vsnprintf(char* buffer, size_t size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int result = __wrap_vsnprintf(buffer, size, format, args);
    va_end(args);
    return result;
}

TEST(PrintWrappers, FormatThroughTheCompactPrintf) {
    char buffer[32];
    // Where the compact printf and the host library differ, the wrappers give the former.
    EXPECT_EQ(__wrap_snprintf(buffer, sizeof(buffer), "%#g", 999999.5), 11);
    EXPECT_STREQ(buffer, "1.00000e+06");
    EXPECT_EQ(__wrap_snprintf(buffer, 4, "%s", "truncated"), 9);
    EXPECT_STREQ(buffer, "tru");
    EXPECT_EQ(__wrap_sprintf(buffer, "%05.1f|%-3d|", 2.25, 7), 10);
    EXPECT_STREQ(buffer, "002.2|7  |");
    EXPECT_EQ(call_wrapped_vsnprintf(buffer, sizeof(buffer), "%lu:%x", 4294967295UL, 0xBEEFu), 15);
    EXPECT_STREQ(buffer, "4294967295:beef");
}

TEST(PrintWrappers, AssertionAndAbortHooksCrashWithTheirMessages) {
    struct HookCase {
        const char* name;
        std::function<void()> call;
        const char* message;
    };
    const HookCase cases[] = {
        {"device assert", [] { __wrap___assert_func("file.c", 12, "function", "size <= capacity"); },
         "size <= capacity"},
        {"host assert", [] { __wrap___assert_fail("pointer != NULL", "file.c", 7, "function"); }, "pointer != NULL"},
        {"abort", [] { __wrap_abort(); }, "AbortHandler"},
    };
    for(const HookCase& c : cases) {
        SystemRun run = vexo_test_run([&]() -> int32_t {
            c.call();
            return 0;
        });
        EXPECT_EQ(run.crash_message, c.message) << c.name;
        EXPECT_TRUE(run.has_line(std::string("[CRASH][TestBody] ") + c.message)) << c.name;
        // File, line and function are not reported.
        EXPECT_EQ(run.console.find("file.c"), std::string::npos) << c.name;
    }
}

} // namespace
