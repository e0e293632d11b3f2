// The compact printf against the host C library, which is the reference for every conversion
// the subset supports.
#include <printf/printf.h>

#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

template <typename... Args>
void expect_like_libc(const char* format, Args... args) {
    char ours[1024];
    char theirs[1024];
    int our_result = snprintf_(ours, sizeof(ours), format, args...);
    int their_result = std::snprintf(theirs, sizeof(theirs), format, args...);
    EXPECT_EQ(our_result, their_result) << "format \"" << format << "\"";
    EXPECT_STREQ(ours, theirs) << "format \"" << format << "\"";
}

TEST(PrintfCompact, SignedIntegersMatchTheCLibrary) {
    const char* formats[] = {"%d", "%i", "%5d", "%-5d|", "%05d", "%+d", "% d", "%+05d", "%.3d",
                             "%8.3d", "%-8.3d|", "%08.3d", "%.0d", "%+.0d", "% 7d", "%1d", "%-08d|", "%+ d", "%-+6d|"};
    const int values[] = {0, 1, -1, 42, -42, 1000000, INT_MIN, INT_MAX};
    for(const char* format : formats) {
        for(int value : values) {
            expect_like_libc(format, value);
        }
    }
}

TEST(PrintfCompact, UnsignedConversionsMatchTheCLibrary) {
    const char* formats[] = {"%u", "%x", "%X", "%o", "%#x", "%#X", "%#o", "%08x", "%#08x",
                             "%.0x", "%#.0o", "%#.0x", "%-#10x|", "%.5o", "%#.5o", "%10.4X",
                             "%+u", "% x", "%-08X|"};
    const unsigned values[] = {0u, 1u, 7u, 8u, 255u, 0xDEADBEEFu, UINT_MAX};
    for(const char* format : formats) {
        for(unsigned value : values) {
            expect_like_libc(format, value);
        }
    }
}

TEST(PrintfCompact, LengthModifiersReadTheRightWidth) {
    expect_like_libc("%hhd %hhu %hhx", 300, 300, -1);
    expect_like_libc("%hd %hu %hx", 70000, 70000, -1);
    expect_like_libc("%ld %lu %lx", LONG_MIN, ULONG_MAX, 0x123456789abcdefUL);
    expect_like_libc("%lld %llu %llx %llo", LLONG_MIN, ULLONG_MAX, 0xFEDCBA9876543210ULL, ULLONG_MAX);
    expect_like_libc("%zu %zx %zd", SIZE_MAX, static_cast<size_t>(4096), static_cast<size_t>(12));
    expect_like_libc("%jd %ju", INTMAX_MIN, UINTMAX_MAX);
    expect_like_libc("%td %tx", static_cast<ptrdiff_t>(-5), static_cast<ptrdiff_t>(255));
    // The log header's own format.
    expect_like_libc("%lu %s[%s][%s] \x1b[0m", 1234UL, "\x1b[0;32m", "I", "Vandrel");
}

TEST(PrintfCompact, TextCharactersAndPointersMatchTheCLibrary) {
    const char* formats[] = {"%s", "%10s", "%-10s|", "%.2s", "%10.2s", "%-10.0s|", "[%3s]"};
    const char* texts[] = {"", "abc", "hello world", "\x1b[0;31m"};
    for(const char* format : formats) {
        for(const char* text : texts) {
            expect_like_libc(format, text);
        }
    }
    expect_like_libc("%c%c%c", 'a', 'b', 'c');
    expect_like_libc("[%5c][%-5c]", 'x', 'y');
    expect_like_libc("100%% %s%%", "done");
    int object = 0;
    expect_like_libc("%p", static_cast<void*>(&object));
    expect_like_libc("%20p|%-20p|", static_cast<void*>(&object), static_cast<void*>(&object));
    expect_like_libc("%p", static_cast<void*>(nullptr));
    expect_like_libc("%s", static_cast<const char*>(nullptr));
}

TEST(PrintfCompact, StarWidthAndPrecisionComeFromTheArguments) {
    expect_like_libc("%*d|", 6, 42);
    expect_like_libc("%*d|", -6, 42); // negative width: left-justified
    expect_like_libc("%.*d|", 4, 7);
    expect_like_libc("%.*d|", -1, 0); // negative precision counts as omitted
    expect_like_libc("%*.*s|", 8, 3, "abcdef");
    expect_like_libc("%.*f", 3, 2.0 / 3.0);
}

TEST(PrintfCompact, FloatingConversionsMatchTheCLibraryDigitForDigit) {
    const char* formats[] = {"%f", "%.0f", "%.1f", "%.2f", "%10.3f", "%-10.3f|", "%+f", "% f",
                             "%010.2f", "%#.0f", "%e", "%.0e", "%.3e", "%E", "%#.0e", "%12.4e",
                             "%g", "%G", "%.0g", "%.3g", "%#g", "%.10g", "%.17g", "%.20f", "%F"};
    const double values[] = {0.0, -0.0, 1.0, 0.5, 1.5, 2.5, 0.125, 0.375, 0.1, 1e-5, 0.0001,
                             123456.789, 999999.5, 9.9999999, 0.95, 1e15 + 0.3, 1e20, 1e300,
                             -3.75, 3.3e-7, 5e-324, DBL_MIN, DBL_MAX, 4.35, 3.7, 100.0};
    for(const char* format : formats) {
        for(double value : values) {
            // The host library drops the kept zeros when %#g rounds up into a new exponent
            // ("1.e+06"); the standard keeps them, checked below.
            if(std::string(format) == "%#g" && value == 999999.5) {
                continue;
            }
            expect_like_libc(format, value);
        }
    }
    char buffer[32];
    EXPECT_EQ(snprintf_(buffer, sizeof(buffer), "%#g", 999999.5), 11);
    EXPECT_STREQ(buffer, "1.00000e+06");
}

TEST(PrintfCompact, ArbitraryDoublesRoundExactlyLikeTheCLibrary) {
    // Random bit patterns reach subnormals, huge exponents and every rounding case.
    uint64_t state = 0x9E3779B97F4A7C15ULL;
    for(int i = 0; i < 3000; i++) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        uint64_t bits = state;
        double value;
        std::memcpy(&value, &bits, sizeof(value));
        if(std::isnan(value)) {
            continue;
        }
        expect_like_libc("%.17g", value);
        expect_like_libc("%.4e", value);
        expect_like_libc("%.3f", value);
        expect_like_libc("%g", value);
    }
}

TEST(PrintfCompact, InfinityAndNanIgnoreZeroPadding) {
    const char* formats[] = {"%f", "%F", "%e", "%g", "%08f", "%-8f|", "%+f"};
    const double values[] = {INFINITY, -INFINITY, NAN};
    for(const char* format : formats) {
        for(double value : values) {
            expect_like_libc(format, value);
        }
    }
}

TEST(PrintfCompact, ReturnsTheFullLengthAndTruncatesWithATerminator) {
    char buffer[8];
    EXPECT_EQ(snprintf_(buffer, 5, "hello world"), 11);
    EXPECT_STREQ(buffer, "hell");
    EXPECT_EQ(snprintf_(buffer, 1, "%d", 12345), 5);
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(snprintf_(nullptr, 0, "%s-%d", "abc", 42), 6);

    // Nothing beyond the given size is touched.
    char guarded[8] = {'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x'};
    EXPECT_EQ(snprintf_(guarded, 4, "%08.3f", 3.14159), 8);
    EXPECT_STREQ(guarded, "000");
    EXPECT_EQ(guarded[4], 'x');

    char unlimited[32];
    EXPECT_EQ(sprintf_(unlimited, "%s=%u", "size", 4096u), 9);
    EXPECT_STREQ(unlimited, "size=4096");
}

TEST(PrintfCompact, FormatErrorsReturnMinusOne) {
    struct ErrorCase {
        const char* format;
    };
    const ErrorCase cases[] = {
        {"%"},        // conversion missing at the end
        {"abc %k"},   // unknown conversion
        {"%n"},       // writing through a pointer is not supported
        {"%.101f"},   // beyond the digits the float conversion keeps
        {"%ls"},      // wide strings are not supported
        {"%lc"},
    };
    for(const ErrorCase& c : cases) {
        char buffer[16] = "untouched";
        int dummy = 0;
        EXPECT_EQ(snprintf_(buffer, sizeof(buffer), c.format, 1.0, &dummy), -1) << c.format;
        EXPECT_NE(std::memchr(buffer, '\0', sizeof(buffer)), nullptr) << "unterminated: " << c.format;
    }
    char buffer[4];
    EXPECT_EQ(snprintf_(buffer, sizeof(buffer), nullptr), -1);
}

} // namespace
