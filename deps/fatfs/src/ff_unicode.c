/* Character conversions of code page 437 and the upper-case folding used for name matching. */
#include "ff_internal.h"

/* Unicode of code-page bytes 0x80-0xFF. */
static const WCHAR kCp437[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4,
    0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

WCHAR ff_oem2uni(WCHAR oem) {
    if (oem < 0x80) return oem;
    if (oem < 0x100) return kCp437[oem - 0x80];
    return 0;
}

WCHAR ff_uni2oem(WCHAR uni) {
    if (uni < 0x80) return uni;
    for (UINT i = 0; i < 128; i++) {
        if (kCp437[i] == uni) return (WCHAR)(0x80 + i);
    }
    return 0;
}

/* Simple upper-case mapping of the Basic Multilingual Plane. exFAT name hashes depend on it, so it
 * follows the up-case table that exFAT formatters write: an older Unicode version (letters added
 * later, such as Cyrillic U+0514 on, stay as they are) with a few quirks of its own. */
static WCHAR pair_even_upper(WCHAR c) {
    return (c & 1) ? (WCHAR)(c - 1) : c;
}

static WCHAR pair_odd_upper(WCHAR c) {
    return (c & 1) ? c : (WCHAR)(c - 1);
}

static WCHAR greek_extended_upper(WCHAR c) {
    WCHAR lo = c & 0xF;
    switch (c & 0xFFF0) {
    case 0x1F00: case 0x1F20: case 0x1F30: case 0x1F60: case 0x1F80: case 0x1F90: case 0x1FA0:
        return lo < 8 ? (WCHAR)(c + 8) : c;
    case 0x1F10: case 0x1F40:
        return lo < 6 ? (WCHAR)(c + 8) : c;
    case 0x1F50:
        return (lo < 8 && (lo & 1)) ? (WCHAR)(c + 8) : c;
    case 0x1F70: {
        static const WCHAR up[14] = {0x1FBA, 0x1FBB, 0x1FC8, 0x1FC9, 0x1FCA, 0x1FCB, 0x1FDA,
                                     0x1FDB, 0x1FF8, 0x1FF9, 0x1FEA, 0x1FEB, 0x1FFA, 0x1FFB};
        return lo < 14 ? up[lo] : c;
    }
    case 0x1FB0:
        if (lo < 2) return (WCHAR)(c + 8);
        return lo == 3 ? 0x1FBC : c;
    case 0x1FC0:
        /* the standard table maps this title-case letter onto its small form */
        return lo == 0xC ? 0x1FC3 : c;
    case 0x1FD0:
        return lo < 2 ? (WCHAR)(c + 8) : c;
    case 0x1FE0:
        if (lo < 2) return (WCHAR)(c + 8);
        return lo == 5 ? 0x1FEC : c;
    case 0x1FF0:
        return lo == 0xC ? 0x1FF3 : c;
    default:
        return c;
    }
}

WCHAR ff_wtoupper(WCHAR c) {
    if (c < 0x80) return (c >= 'a' && c <= 'z') ? (WCHAR)(c - 0x20) : c;
    if (c < 0x100) {
        if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return (WCHAR)(c - 0x20);
        return c == 0xFF ? 0x178 : c;
    }
    if (c < 0x180) {
        if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return pair_odd_upper(c);
        if (c == 0x131 || c == 0x138 || c == 0x149 || c == 0x17F) return c;
        return pair_even_upper(c);
    }
    if (c < 0x250) {
        /* Latin Extended-B: irregular letters first, then the regular pairs */
        static const WCHAR odd[][2] = {
            {0x180, 0x243}, {0x183, 0x182}, {0x185, 0x184}, {0x188, 0x187}, {0x18C, 0x18B},
            {0x192, 0x191}, {0x195, 0x1F6}, {0x199, 0x198}, {0x19A, 0x23D}, {0x19E, 0x220},
            {0x1A1, 0x1A0}, {0x1A3, 0x1A2}, {0x1A5, 0x1A4}, {0x1A8, 0x1A7}, {0x1AD, 0x1AC},
            {0x1B0, 0x1AF}, {0x1B4, 0x1B3}, {0x1B6, 0x1B5}, {0x1B9, 0x1B8}, {0x1BD, 0x1BC},
            {0x1BF, 0x1F7}, {0x1DD, 0x18E}, {0x1F5, 0x1F4}, {0x23C, 0x23B}, {0x242, 0x241},
            {0x247, 0x246}, {0x249, 0x248}, {0x24B, 0x24A}, {0x24D, 0x24C}, {0x24F, 0x24E},
            /* the standard table maps these two capitals onto their later small forms */
            {0x23A, 0x2C65}, {0x23E, 0x2C66},
        };
        for (UINT i = 0; i < sizeof odd / sizeof odd[0]; i++) {
            if (odd[i][0] == c) return odd[i][1];
        }
        if (c == 0x1C6 || c == 0x1C9 || c == 0x1CC || c == 0x1F3) return (WCHAR)(c - 2);
        if (c >= 0x1CD && c <= 0x1DC) return pair_odd_upper(c);
        if ((c >= 0x1DE && c <= 0x1EF) || (c >= 0x1F8 && c <= 0x21F) || (c >= 0x222 && c <= 0x233)) {
            return pair_even_upper(c);
        }
        return c;
    }
    if (c >= 0x250 && c < 0x2B0) {
        /* IPA letters whose capitals live in Latin Extended-B and -C */
        static const WCHAR ipa[][2] = {
            {0x253, 0x181}, {0x254, 0x186}, {0x256, 0x189},
            {0x257, 0x18A}, {0x259, 0x18F}, {0x25B, 0x190}, {0x260, 0x193}, {0x263, 0x194},
            {0x268, 0x197}, {0x269, 0x196}, {0x26B, 0x2C62}, {0x26F, 0x19C},
            {0x272, 0x19D}, {0x275, 0x19F}, {0x27D, 0x2C64}, {0x280, 0x1A6}, {0x283, 0x1A9},
            {0x288, 0x1AE}, {0x289, 0x244}, {0x28A, 0x1B1}, {0x28B, 0x1B2}, {0x28C, 0x245},
            {0x292, 0x1B7},
        };
        for (UINT i = 0; i < sizeof ipa / sizeof ipa[0]; i++) {
            if (ipa[i][0] == c) return ipa[i][1];
        }
        return c;
    }
    if (c == 0x1D7D) return 0x2C63;
    if (c >= 0x370 && c < 0x400) {
        if (c == 0x3AC) return 0x386;
        if (c >= 0x3AD && c <= 0x3AF) return (WCHAR)(c - 0x25);
        if (c == 0x3C2) return 0x3A3;
        if (c >= 0x3B1 && c <= 0x3CB) return (WCHAR)(c - 0x20);
        if (c == 0x3CC) return 0x38C;
        if (c == 0x3CD || c == 0x3CE) return (WCHAR)(c - 0x3F);
        if (c >= 0x37B && c <= 0x37D) return (WCHAR)(c + 0x82);
        if (c >= 0x3D8 && c <= 0x3EF) return pair_even_upper(c);
        if (c == 0x3F2) return 0x3F9;
        if (c == 0x3F8 || c == 0x3FB) return (WCHAR)(c - 1);
        return c;
    }
    if (c >= 0x400 && c < 0x530) {
        if (c >= 0x430 && c <= 0x44F) return (WCHAR)(c - 0x20);
        if (c >= 0x450 && c <= 0x45F) return (WCHAR)(c - 0x50);
        if ((c >= 0x460 && c <= 0x481) || (c >= 0x48A && c <= 0x4BF) || (c >= 0x4D0 && c <= 0x513)) {
            return pair_even_upper(c);
        }
        if (c >= 0x4C1 && c <= 0x4CE) return pair_odd_upper(c);
        if (c == 0x4CF) return 0x4C0;
        return c;
    }
    if (c >= 0x561 && c <= 0x586) return (WCHAR)(c - 0x30);
    if (c >= 0x1E00 && c <= 0x1EF9) {
        if (c >= 0x1E96 && c <= 0x1E9F) return c;
        return pair_even_upper(c);
    }
    if (c >= 0x1F00 && c <= 0x1FFF) return greek_extended_upper(c);
    if (c >= 0x2170 && c <= 0x217F) return (WCHAR)(c - 0x10);
    if (c == 0x214E) return 0x2132;
    if (c == 0x2184) return 0x2183;
    if (c >= 0x24D0 && c <= 0x24E9) return (WCHAR)(c - 0x1A);
    if (c >= 0x2C30 && c <= 0x2C5E) return (WCHAR)(c - 0x30);
    if (c == 0x2C61 || c == 0x2C76) return (WCHAR)(c - 1);
    if (c >= 0x2C67 && c <= 0x2C6C) return pair_odd_upper(c);
    if (c >= 0x2C80 && c <= 0x2CE3) return pair_even_upper(c); /* Coptic */
    if (c >= 0x2D00 && c <= 0x2D25) return (WCHAR)(c - 0x1C60); /* Georgian small to capital */
    if (c >= 0xFF41 && c <= 0xFF5A) return (WCHAR)(c - 0x20);
    return c;
}

WORD ff_xname_sum(const WCHAR* name) {
    WORD sum = 0;
    for (; *name; name++) {
        WCHAR c = ff_wtoupper(*name);
        sum = (WORD)(((sum & 1) ? 0x8000 : 0) + (sum >> 1) + (c & 0xFF));
        sum = (WORD)(((sum & 1) ? 0x8000 : 0) + (sum >> 1) + (c >> 8));
    }
    return sum;
}

/* The table lists the upper case of every UTF-16 unit; runs that map to themselves are written
 * compressed, as 0xFFFF followed by the run length. Calls emit(unit) in table order. */
typedef void (*UpcaseEmit)(WORD unit, void* ctx);

static void upcase_walk(UpcaseEmit emit, void* ctx) {
    DWORD c = 0;
    while (c <= 0xFFFF) {
        DWORD n = 0;
        while (c + n <= 0xFFFF && ff_wtoupper((WCHAR)(c + n)) == c + n) n++;
        if (n >= 2) {
            emit(0xFFFF, ctx);
            emit((WORD)(n == 0x10000 ? 0xFFFF : n), ctx);
            c += n;
        } else {
            emit(ff_wtoupper((WCHAR)c), ctx);
            c++;
        }
    }
}

typedef struct {
    BYTE* buf;
    DWORD ofs;
    DWORD sz;
    DWORD pos;
    DWORD sum;
} UpcaseCtx;

static void upcase_put(WORD unit, void* vctx) {
    UpcaseCtx* x = (UpcaseCtx*)vctx;
    BYTE b[2] = {(BYTE)unit, (BYTE)(unit >> 8)};
    for (UINT i = 0; i < 2; i++) {
        if (x->buf && x->pos >= x->ofs && x->pos < x->ofs + x->sz) x->buf[x->pos - x->ofs] = b[i];
        x->sum = ((x->sum & 1) ? 0x80000000u : 0) + (x->sum >> 1) + b[i];
        x->pos++;
    }
}

DWORD ff_upcase_table(BYTE* buf, DWORD ofs, DWORD sz) {
    UpcaseCtx x = {buf, ofs, sz, 0, 0};
    upcase_walk(upcase_put, &x);
    return x.pos;
}

DWORD ff_upcase_sum(void) {
    UpcaseCtx x = {0, 0, 0, 0, 0};
    upcase_walk(upcase_put, &x);
    return x.sum;
}
