// Compact printf: formats straight into the caller's buffer, counting what does not fit, so that
// the return value is the full length as the C standard asks. No heap, no locale, no stdio.

#include <printf/printf.h>

#include <stdint.h>

namespace {

enum : uint32_t {
    FlagLeft = 1u << 0,
    FlagPlus = 1u << 1,
    FlagSpace = 1u << 2,
    FlagAlt = 1u << 3,
    FlagZero = 1u << 4,
    FlagUpper = 1u << 5,
    FlagPrecision = 1u << 6,
};

struct Output {
    char* buffer;
    size_t size; // room including the terminator; 0 writes nothing
    size_t count; // characters produced so far, written or not
};

void out_char(Output* out, char c) {
    if(out->count + 1 < out->size) {
        out->buffer[out->count] = c;
    }
    out->count++;
}

void out_repeat(Output* out, char c, int times) {
    for(int i = 0; i < times; i++) {
        out_char(out, c);
    }
}

void out_chars(Output* out, const char* text, size_t length) {
    for(size_t i = 0; i < length; i++) {
        out_char(out, text[i]);
    }
}

// Lays out prefix (sign, "0x"), zero padding and body within `width`.
void out_field(Output* out, uint32_t flags, int width, const char* prefix, size_t prefix_length,
               int zeros, const char* body, size_t body_length) {
    int used = (int)(prefix_length + body_length) + zeros;
    int pad = width > used ? width - used : 0;
    if(!(flags & FlagLeft) && !(flags & FlagZero)) {
        out_repeat(out, ' ', pad);
    }
    out_chars(out, prefix, prefix_length);
    if(!(flags & FlagLeft) && (flags & FlagZero)) {
        out_repeat(out, '0', pad);
    }
    out_repeat(out, '0', zeros);
    out_chars(out, body, body_length);
    if(flags & FlagLeft) {
        out_repeat(out, ' ', pad);
    }
}

void format_integer(Output* out, uint64_t value, bool negative, unsigned base, uint32_t flags,
                    int width, int precision) {
    // 64-bit octal has 22 digits.
    char digits[24];
    size_t length = 0;
    const char* alphabet = (flags & FlagUpper) ? "0123456789ABCDEF" : "0123456789abcdef";
    uint64_t rest = value;
    while(rest != 0) {
        digits[sizeof(digits) - 1 - length] = alphabet[rest % base];
        rest /= base;
        length++;
    }
    // An explicit precision of 0 prints no digits for 0; otherwise 0 is one digit.
    if(value == 0 && !((flags & FlagPrecision) && precision == 0)) {
        digits[sizeof(digits) - 1] = '0';
        length = 1;
    }
    int zeros = 0;
    if((flags & FlagPrecision) && precision > (int)length) {
        zeros = precision - (int)length;
    }
    char prefix[2];
    size_t prefix_length = 0;
    if(base == 10) {
        if(negative) {
            prefix[prefix_length++] = '-';
        } else if(flags & FlagPlus) {
            prefix[prefix_length++] = '+';
        } else if(flags & FlagSpace) {
            prefix[prefix_length++] = ' ';
        }
    } else if(flags & FlagAlt) {
        if(base == 8) {
            if(zeros == 0 && (length == 0 || digits[sizeof(digits) - length] != '0')) {
                zeros = 1;
            }
        } else if(value != 0) {
            prefix[prefix_length++] = '0';
            prefix[prefix_length++] = (flags & FlagUpper) ? 'X' : 'x';
        }
    }
    // With a precision the 0 flag is ignored for integers.
    if(flags & FlagPrecision) {
        flags &= ~FlagZero;
    }
    out_field(out, flags, width, prefix, prefix_length, zeros, digits + sizeof(digits) - length, length);
}

// Exact decimal expansion of a double: the integer digits are produced first (into the digit
// buffer), the fraction digits one by one by multiplying the binary fraction by ten. This gives
// the same digits and the same round-half-even ties as a correctly rounding C library.
constexpr int kMaxIntegerDigits = 309;
constexpr int kMaxFloatPrecision = 100;
constexpr int kFractionWords = 36; // 1074 fraction bits of the smallest subnormal, plus room

struct DecimalDigits {
    char digits[kMaxIntegerDigits + kMaxFloatPrecision + 12]; // 9-digit groups before trimming
    int length;
    uint32_t fraction[kFractionWords]; // little-endian words; value = fraction / 2^fraction_bits
    int fraction_words;
    int fraction_bits;
};

bool fraction_is_zero(const DecimalDigits* d) {
    for(int i = 0; i < d->fraction_words; i++) {
        if(d->fraction[i] != 0) {
            return false;
        }
    }
    return true;
}

// The next fraction digit; the fraction keeps what lies beyond it.
int fraction_next_digit(DecimalDigits* d) {
    if(d->fraction_bits == 0) {
        return 0;
    }
    uint64_t carry = 0;
    for(int i = 0; i < d->fraction_words; i++) {
        uint64_t product = (uint64_t)d->fraction[i] * 10u + carry;
        d->fraction[i] = (uint32_t)product;
        carry = product >> 32;
    }
    // The word above the top fraction word catches the digit; bits at and above fraction_bits
    // form it.
    int top_word = (d->fraction_bits - 1) / 32;
    int top_bits = d->fraction_bits - top_word * 32; // bits of the fraction in the top word, 1..32
    uint32_t over = d->fraction[top_word + 1];
    int digit;
    if(top_bits == 32) {
        digit = (int)over;
    } else {
        digit = (int)((over << (32 - top_bits)) | (d->fraction[top_word] >> top_bits));
        d->fraction[top_word] &= (1u << top_bits) - 1u;
    }
    d->fraction[top_word + 1] = 0;
    return digit;
}

// Compares the remaining fraction with one half: -1 below, 0 equal, 1 above.
int fraction_compare_half(const DecimalDigits* d) {
    if(d->fraction_bits == 0) {
        return -1;
    }
    int top_word = (d->fraction_bits - 1) / 32;
    int top_bit = (d->fraction_bits - 1) % 32;
    uint32_t half = 1u << top_bit;
    if(d->fraction[top_word] > half) {
        return 1;
    }
    if(d->fraction[top_word] < half) {
        return -1;
    }
    for(int i = 0; i < top_word; i++) {
        if(d->fraction[i] != 0) {
            return 1;
        }
    }
    return 0;
}

// Splits |value| into integer digits (in `digits`) and the binary fraction.
void decimal_load(DecimalDigits* d, double value) {
    union {
        double f;
        uint64_t u;
    } bits;
    bits.f = value;
    uint64_t mantissa = bits.u & ((1ull << 52) - 1);
    int exponent = (int)((bits.u >> 52) & 0x7FF);
    if(exponent == 0) {
        exponent = 1 - 1075; // subnormal
    } else {
        mantissa |= 1ull << 52;
        exponent -= 1075;
    }
    // value = mantissa * 2^exponent
    d->length = 0;
    d->fraction_words = 0;
    d->fraction_bits = 0;

    // The integer part is built in the fraction's words: a value with an integer part of more
    // than 64 bits has no fraction.
    uint32_t* big = d->fraction;
    for(int i = 0; i < kFractionWords; i++) {
        big[i] = 0;
    }
    int big_words = 0;
    uint32_t fraction_low = 0;
    uint32_t fraction_high = 0;
    if(exponent >= 0) {
        int shift_words = exponent / 32;
        int shift_bits = exponent % 32;
        uint64_t low = mantissa << shift_bits;
        uint32_t high = shift_bits == 0 ? 0 : (uint32_t)(mantissa >> (64 - shift_bits));
        big[shift_words] = (uint32_t)low;
        big[shift_words + 1] = (uint32_t)(low >> 32);
        big[shift_words + 2] = high;
        big_words = shift_words + 3;
        while(big_words > 0 && big[big_words - 1] == 0) {
            big_words--;
        }
    } else {
        int k = -exponent;
        uint64_t integer = k < 64 ? mantissa >> k : 0;
        uint64_t fraction = k < 64 ? mantissa & ((1ull << k) - 1) : mantissa;
        while(integer != 0) {
            big[big_words++] = (uint32_t)integer;
            integer >>= 32;
        }
        d->fraction_bits = k;
        fraction_low = (uint32_t)fraction;
        fraction_high = (uint32_t)(fraction >> 32);
    }

    // Integer digits by repeated division by 10^9, least significant first, then reversed.
    int count = 0;
    while(big_words > 0) {
        uint64_t remainder = 0;
        for(int i = big_words - 1; i >= 0; i--) {
            uint64_t current = (remainder << 32) | big[i];
            big[i] = (uint32_t)(current / 1000000000u);
            remainder = current % 1000000000u;
        }
        while(big_words > 0 && big[big_words - 1] == 0) {
            big_words--;
        }
        for(int i = 0; i < 9; i++) {
            d->digits[count++] = (char)('0' + remainder % 10);
            remainder /= 10;
        }
    }
    while(count > 0 && d->digits[count - 1] == '0') {
        count--;
    }
    for(int i = 0; i < count / 2; i++) {
        char swap = d->digits[i];
        d->digits[i] = d->digits[count - 1 - i];
        d->digits[count - 1 - i] = swap;
    }
    d->length = count;

    // The division left every word at zero.
    if(d->fraction_bits > 0) {
        d->fraction_words = (d->fraction_bits - 1) / 32 + 2;
        d->fraction[0] = fraction_low;
        d->fraction[1] = fraction_high;
    }
}

bool last_digit_odd(const DecimalDigits* d) {
    return d->length > 0 && ((d->digits[d->length - 1] - '0') & 1) != 0;
}

// Adds one unit in the last kept digit. Returns true when the carry ran out of the front (all
// nines): the buffer then reads "1000..." with one digit more.
bool decimal_increment(DecimalDigits* d) {
    for(int i = d->length - 1; i >= 0; i--) {
        if(d->digits[i] == '9') {
            d->digits[i] = '0';
        } else {
            d->digits[i]++;
            return false;
        }
    }
    for(int i = d->length; i > 0; i--) {
        d->digits[i] = d->digits[i - 1];
    }
    d->digits[0] = '1';
    d->length++;
    return true;
}

// Round half to even on the exact remainder.
bool round_up_from_fraction(const DecimalDigits* d) {
    int half = fraction_compare_half(d);
    return half > 0 || (half == 0 && last_digit_odd(d));
}

// Fixed notation: integer digits followed by `precision` rounded fraction digits.
// Returns the count of integer digits (0 when the integer part is 0).
int decimal_fixed(DecimalDigits* d, double value, int precision) {
    decimal_load(d, value);
    int integer_digits = d->length;
    for(int i = 0; i < precision; i++) {
        d->digits[d->length++] = (char)('0' + fraction_next_digit(d));
    }
    if(round_up_from_fraction(d) && decimal_increment(d)) {
        integer_digits++;
    }
    return integer_digits;
}

// Scientific notation: `significant` rounded digits; returns the decimal exponent of the first.
int decimal_scientific(DecimalDigits* d, double value, int significant) {
    decimal_load(d, value);
    int exponent;
    if(d->length > 0) {
        exponent = d->length - 1;
        if(d->length > significant) {
            int next = d->digits[significant] - '0';
            bool rest = !fraction_is_zero(d);
            for(int i = significant + 1; i < d->length && !rest; i++) {
                rest = d->digits[i] != '0';
            }
            d->length = significant;
            bool up = next > 5 || (next == 5 && (rest || last_digit_odd(d)));
            if(up && decimal_increment(d)) {
                exponent++;
                d->length = significant;
            }
            return exponent;
        }
    } else {
        if(fraction_is_zero(d)) {
            for(int i = 0; i < significant; i++) {
                d->digits[i] = '0';
            }
            d->length = significant;
            return 0;
        }
        exponent = -1;
        int digit = fraction_next_digit(d);
        while(digit == 0) {
            exponent--;
            digit = fraction_next_digit(d);
        }
        d->digits[0] = (char)('0' + digit);
        d->length = 1;
    }
    while(d->length < significant) {
        d->digits[d->length++] = (char)('0' + fraction_next_digit(d));
    }
    if(round_up_from_fraction(d) && decimal_increment(d)) {
        exponent++;
        d->length = significant;
    }
    return exponent;
}

// What a floating conversion prints after its sign: lead digits (or "0"), the point, fraction
// digits and the exponent. Laid out twice, once to measure for the padding and once to write,
// so that no second copy of the digits is needed.
struct FloatLayout {
    const DecimalDigits* d;
    int lead; // digits before the point; 0 prints "0"
    int fraction; // digits after the point
    bool point;
    bool has_exponent;
    bool upper;
    int exponent;
};

size_t float_layout_emit(const FloatLayout* layout, Output* out) {
    size_t count = 0;
    auto put = [&](char c) {
        if(out) {
            out_char(out, c);
        }
        count++;
    };
    if(layout->lead == 0) {
        put('0');
    }
    for(int i = 0; i < layout->lead; i++) {
        put(layout->d->digits[i]);
    }
    if(layout->point) {
        put('.');
    }
    for(int i = 0; i < layout->fraction; i++) {
        put(layout->d->digits[layout->lead + i]);
    }
    if(layout->has_exponent) {
        put(layout->upper ? 'E' : 'e');
        put(layout->exponent < 0 ? '-' : '+');
        unsigned magnitude = (unsigned)(layout->exponent < 0 ? -layout->exponent : layout->exponent);
        if(magnitude >= 100) {
            put((char)('0' + magnitude / 100));
        }
        put((char)('0' + magnitude / 10 % 10));
        put((char)('0' + magnitude % 10));
    }
    return count;
}

// %g without '#' drops trailing zeros of the fraction, and the point with them.
void float_layout_strip(FloatLayout* layout) {
    while(layout->fraction > 0 && layout->d->digits[layout->lead + layout->fraction - 1] == '0') {
        layout->fraction--;
    }
    layout->point = layout->fraction > 0;
}

// Formats f/F/e/E/g/G. Returns false for a precision beyond what the digit buffer holds.
// Kept out of line so that only floating conversions pay for the digit buffer on the stack.
__attribute__((noinline)) bool format_float(Output* out, double value, char conversion, uint32_t flags, int width,
                                            int precision) {
    union {
        double f;
        uint64_t u;
    } bits;
    bits.f = value;
    bool negative = (bits.u >> 63) != 0;
    bool upper = conversion == 'F' || conversion == 'E' || conversion == 'G';
    char prefix[1];
    size_t prefix_length = 0;
    if(negative) {
        prefix[prefix_length++] = '-';
    } else if(flags & FlagPlus) {
        prefix[prefix_length++] = '+';
    } else if(flags & FlagSpace) {
        prefix[prefix_length++] = ' ';
    }
    bool special = ((bits.u >> 52) & 0x7FF) == 0x7FF;
    if(special) {
        bool nan = (bits.u & ((1ull << 52) - 1)) != 0;
        const char* text = nan ? (upper ? "NAN" : "nan") : (upper ? "INF" : "inf");
        out_field(out, flags & ~FlagZero, width, prefix, prefix_length, 0, text, 3);
        return true;
    }
    if(!(flags & FlagPrecision)) {
        precision = 6;
    }
    if(precision > kMaxFloatPrecision) {
        return false;
    }
    if(negative) {
        bits.u &= ~(1ull << 63);
        value = bits.f;
    }

    DecimalDigits digits;
    bool alt = (flags & FlagAlt) != 0;
    FloatLayout layout = {&digits, 0, 0, false, false, upper, 0};
    if(conversion == 'f' || conversion == 'F') {
        layout.lead = decimal_fixed(&digits, value, precision);
        layout.fraction = precision;
        layout.point = precision > 0 || alt;
    } else if(conversion == 'e' || conversion == 'E') {
        layout.exponent = decimal_scientific(&digits, value, precision + 1);
        layout.lead = 1;
        layout.fraction = precision;
        layout.point = precision > 0 || alt;
        layout.has_exponent = true;
    } else {
        int significant = precision == 0 ? 1 : precision;
        int exponent = decimal_scientific(&digits, value, significant);
        if(exponent < -4 || exponent >= significant) {
            layout.exponent = exponent;
            layout.lead = 1;
            layout.fraction = significant - 1;
            layout.has_exponent = true;
        } else {
            layout.fraction = significant - 1 - exponent;
            layout.lead = decimal_fixed(&digits, value, layout.fraction);
        }
        layout.point = layout.fraction > 0 || alt;
        if(!alt) {
            float_layout_strip(&layout);
        }
    }
    int used = (int)(prefix_length + float_layout_emit(&layout, nullptr));
    int pad = width > used ? width - used : 0;
    if(!(flags & FlagLeft) && !(flags & FlagZero)) {
        out_repeat(out, ' ', pad);
    }
    out_chars(out, prefix, prefix_length);
    if(!(flags & FlagLeft) && (flags & FlagZero)) {
        out_repeat(out, '0', pad);
    }
    float_layout_emit(&layout, out);
    if(flags & FlagLeft) {
        out_repeat(out, ' ', pad);
    }
    return true;
}

size_t text_length(const char* text, size_t limit) {
    size_t length = 0;
    while(length < limit && text[length] != '\0') {
        length++;
    }
    return length;
}

enum class Length { None, Char, Short, Long, LongLong, Size, Max, Ptrdiff, LongDouble };

int format(char* buffer, size_t size, const char* format, va_list va) {
    if(format == nullptr) {
        return -1;
    }
    Output out = {buffer, size, 0};
    const char* p = format;
    bool ok = true;
    while(*p != '\0' && ok) {
        if(*p != '%') {
            out_char(&out, *p++);
            continue;
        }
        p++;
        uint32_t flags = 0;
        for(bool more = true; more;) {
            switch(*p) {
            case '-': flags |= FlagLeft; p++; break;
            case '+': flags |= FlagPlus; p++; break;
            case ' ': flags |= FlagSpace; p++; break;
            case '#': flags |= FlagAlt; p++; break;
            case '0': flags |= FlagZero; p++; break;
            default: more = false; break;
            }
        }
        int width = 0;
        if(*p == '*') {
            width = va_arg(va, int);
            if(width < 0) {
                flags |= FlagLeft;
                width = width == INT32_MIN ? INT32_MAX : -width;
            }
            p++;
        } else {
            while(*p >= '0' && *p <= '9') {
                width = width < 100000 ? width * 10 + (*p - '0') : width;
                p++;
            }
        }
        int precision = 0;
        if(*p == '.') {
            flags |= FlagPrecision;
            p++;
            if(*p == '*') {
                precision = va_arg(va, int);
                if(precision < 0) {
                    // A negative precision counts as omitted.
                    flags &= ~FlagPrecision;
                    precision = 0;
                }
                p++;
            } else {
                while(*p >= '0' && *p <= '9') {
                    precision = precision < 100000 ? precision * 10 + (*p - '0') : precision;
                    p++;
                }
            }
        }
        if(flags & FlagLeft) {
            flags &= ~FlagZero;
        }
        Length length = Length::None;
        switch(*p) {
        case 'h':
            p++;
            length = Length::Short;
            if(*p == 'h') {
                p++;
                length = Length::Char;
            }
            break;
        case 'l':
            p++;
            length = Length::Long;
            if(*p == 'l') {
                p++;
                length = Length::LongLong;
            }
            break;
        case 'z': p++; length = Length::Size; break;
        case 'j': p++; length = Length::Max; break;
        case 't': p++; length = Length::Ptrdiff; break;
        case 'L': p++; length = Length::LongDouble; break;
        default: break;
        }
        char conversion = *p;
        if(conversion == '\0') {
            ok = false;
            break;
        }
        p++;
        switch(conversion) {
        case 'd':
        case 'i': {
            int64_t value;
            switch(length) {
            case Length::Char: value = (signed char)va_arg(va, int); break;
            case Length::Short: value = (short)va_arg(va, int); break;
            case Length::Long: value = va_arg(va, long); break;
            case Length::LongLong: value = va_arg(va, long long); break;
            case Length::Size: value = (int64_t)va_arg(va, size_t); break;
            case Length::Max: value = va_arg(va, intmax_t); break;
            case Length::Ptrdiff: value = va_arg(va, ptrdiff_t); break;
            default: value = va_arg(va, int); break;
            }
            uint64_t magnitude = value < 0 ? 0 - (uint64_t)value : (uint64_t)value;
            format_integer(&out, magnitude, value < 0, 10, flags, width, precision);
            break;
        }
        case 'u':
        case 'x':
        case 'X':
        case 'o': {
            uint64_t value;
            switch(length) {
            case Length::Char: value = (unsigned char)va_arg(va, unsigned); break;
            case Length::Short: value = (unsigned short)va_arg(va, unsigned); break;
            case Length::Long: value = va_arg(va, unsigned long); break;
            case Length::LongLong: value = va_arg(va, unsigned long long); break;
            case Length::Size: value = va_arg(va, size_t); break;
            case Length::Max: value = va_arg(va, uintmax_t); break;
            case Length::Ptrdiff: value = (uint64_t)va_arg(va, ptrdiff_t); break;
            default: value = va_arg(va, unsigned); break;
            }
            if(conversion == 'X') {
                flags |= FlagUpper;
            }
            unsigned base = conversion == 'u' ? 10 : conversion == 'o' ? 8 : 16;
            format_integer(&out, value, false, base, flags & ~(FlagPlus | FlagSpace), width, precision);
            break;
        }
        case 'p': {
            void* pointer = va_arg(va, void*);
            if(pointer == nullptr) {
                out_field(&out, flags & ~FlagZero, width, "", 0, 0, "(nil)", 5);
            } else {
                format_integer(&out, (uintptr_t)pointer, false, 16, (flags | FlagAlt) & ~(FlagPlus | FlagSpace),
                               width, precision);
            }
            break;
        }
        case 'c': {
            if(length == Length::Long) {
                ok = false; // wide characters are not supported
                break;
            }
            char c = (char)va_arg(va, int);
            out_field(&out, flags & ~FlagZero, width, "", 0, 0, &c, 1);
            break;
        }
        case 's': {
            if(length == Length::Long) {
                ok = false; // wide strings are not supported
                break;
            }
            const char* text = va_arg(va, const char*);
            if(text == nullptr) {
                text = "(null)";
            }
            size_t limit = (flags & FlagPrecision) ? (size_t)precision : SIZE_MAX;
            out_field(&out, flags & ~FlagZero, width, "", 0, 0, text, text_length(text, limit));
            break;
        }
        case 'f':
        case 'F':
        case 'e':
        case 'E':
        case 'g':
        case 'G': {
            double value = length == Length::LongDouble ? (double)va_arg(va, long double) : va_arg(va, double);
            ok = format_float(&out, value, conversion, flags, width, precision);
            break;
        }
        case '%':
            out_char(&out, '%');
            break;
        default:
            // Unknown conversions (and %n, which writes through a pointer) are format errors.
            ok = false;
            break;
        }
    }
    if(size > 0) {
        size_t end = out.count < size ? out.count : size - 1;
        buffer[end] = '\0';
    }
    if(!ok || out.count > (size_t)INT32_MAX) {
        return -1;
    }
    return (int)out.count;
}

} // namespace

extern "C" int vsnprintf_(char* buffer, size_t count, const char* format_text, va_list va) {
    return format(buffer, buffer == nullptr ? 0 : count, format_text, va);
}

extern "C" int snprintf_(char* buffer, size_t count, const char* format_text, ...) {
    va_list va;
    va_start(va, format_text);
    int result = vsnprintf_(buffer, count, format_text, va);
    va_end(va);
    return result;
}

extern "C" int vsprintf_(char* buffer, const char* format_text, va_list va) {
    return format(buffer, SIZE_MAX, format_text, va);
}

extern "C" int sprintf_(char* buffer, const char* format_text, ...) {
    va_list va;
    va_start(va, format_text);
    int result = vsprintf_(buffer, format_text, va);
    va_end(va);
    return result;
}
