/* Font interface, LVGL's bitmap font format and the binary font file loader. */
#include "../lv_internal.h"

/* An empty font, so that text without any font set measures and draws as nothing. */
static bool empty_glyph_dsc(const lv_font_t *, lv_font_glyph_dsc_t *, uint32_t, uint32_t) { return false; }
static const lv_font_t lv_font_empty = {empty_glyph_dsc, NULL, NULL, 8, 0, 0, 0, 0, 0, 0, NULL, NULL, NULL};

const lv_font_t * lv_font_get_default(void) { return &lv_font_empty; }

bool lv_font_get_glyph_dsc(const lv_font_t * font, lv_font_glyph_dsc_t * dsc_out, uint32_t letter, uint32_t letter_next)
{
    lv_memzero(dsc_out, sizeof(*dsc_out));
    for(const lv_font_t * f = font; f; f = f->fallback) {
        if(f->get_glyph_dsc && f->get_glyph_dsc(f, dsc_out, letter, letter_next)) {
            dsc_out->resolved_font = f;
            return true;
        }
    }
    return false;
}

const void * lv_font_get_glyph_bitmap(lv_font_glyph_dsc_t * g_dsc, lv_draw_buf_t * draw_buf)
{
    const lv_font_t * f = g_dsc->resolved_font;
    if(f == NULL || f->get_glyph_bitmap == NULL) return NULL;
    return f->get_glyph_bitmap(g_dsc, draw_buf);
}

void lv_font_glyph_release_draw_data(lv_font_glyph_dsc_t * g_dsc)
{
    const lv_font_t * f = g_dsc->resolved_font;
    if(f && f->release_glyph) f->release_glyph(f, g_dsc);
}

uint16_t lv_font_get_glyph_width(const lv_font_t * font, uint32_t letter, uint32_t letter_next)
{
    lv_font_glyph_dsc_t g;
    return lv_font_get_glyph_dsc(font, &g, letter, letter_next) ? g.adv_w : 0;
}

void lv_font_set_kerning(lv_font_t * font, lv_font_kerning_t kerning) { font->kerning = kerning; }

/* ---------------- the bitmap font format ---------------- */

static uint32_t find_gid(const lv_font_fmt_txt_dsc_t * fdsc, uint32_t letter)
{
    for(uint16_t i = 0; i < fdsc->cmap_num; i++) {
        const lv_font_fmt_txt_cmap_t * cm = &fdsc->cmaps[i];
        uint32_t rcp = letter - cm->range_start;
        if(letter < cm->range_start || rcp >= cm->range_length) continue;
        switch(cm->type) {
            case LV_FONT_FMT_TXT_CMAP_FORMAT0_TINY: return cm->glyph_id_start + rcp;
            case LV_FONT_FMT_TXT_CMAP_FORMAT0_FULL:
                return cm->glyph_id_start + ((const uint8_t *)cm->glyph_id_ofs_list)[rcp];
            case LV_FONT_FMT_TXT_CMAP_SPARSE_TINY:
            case LV_FONT_FMT_TXT_CMAP_SPARSE_FULL: {
                int32_t lo = 0, hi = (int32_t)cm->list_length - 1;
                while(lo <= hi) {
                    int32_t mid = (lo + hi) / 2;
                    uint32_t v = cm->unicode_list[mid];
                    if(v == rcp) {
                        if(cm->type == LV_FONT_FMT_TXT_CMAP_SPARSE_TINY) return cm->glyph_id_start + (uint32_t)mid;
                        return cm->glyph_id_start + ((const uint16_t *)cm->glyph_id_ofs_list)[mid];
                    }
                    if(v < rcp) lo = mid + 1;
                    else hi = mid - 1;
                }
                break;
            }
        }
    }
    return 0;
}

static int8_t kern_value(const lv_font_fmt_txt_dsc_t * fdsc, uint32_t gl, uint32_t gr)
{
    if(fdsc->kern_dsc == NULL) return 0;
    if(fdsc->kern_classes == 0) {
        const lv_font_fmt_txt_kern_pair_t * kp = (const lv_font_fmt_txt_kern_pair_t *)fdsc->kern_dsc;
        int32_t lo = 0, hi = (int32_t)kp->pair_cnt - 1;
        uint32_t key = kp->glyph_ids_size == 0 ? (gl << 8) | gr : (gl << 16) | gr;
        while(lo <= hi) {
            int32_t mid = (lo + hi) / 2;
            uint32_t k;
            if(kp->glyph_ids_size == 0) {
                const uint8_t * ids = (const uint8_t *)kp->glyph_ids;
                k = ((uint32_t)ids[mid * 2] << 8) | ids[mid * 2 + 1];
            }
            else {
                const uint16_t * ids = (const uint16_t *)kp->glyph_ids;
                k = ((uint32_t)ids[mid * 2] << 16) | ids[mid * 2 + 1];
            }
            if(k == key) return kp->values[mid];
            if(k < key) lo = mid + 1;
            else hi = mid - 1;
        }
        return 0;
    }
    const lv_font_fmt_txt_kern_classes_t * kc = (const lv_font_fmt_txt_kern_classes_t *)fdsc->kern_dsc;
    uint8_t lc = kc->left_class_mapping[gl];
    uint8_t rc = kc->right_class_mapping[gr];
    if(lc > 0 && rc > 0) return kc->class_pair_values[(lc - 1) * kc->right_class_cnt + (rc - 1)];
    return 0;
}

bool lv_font_get_glyph_dsc_fmt_txt(const lv_font_t * font, lv_font_glyph_dsc_t * dsc_out, uint32_t letter,
                                   uint32_t letter_next)
{
    const lv_font_fmt_txt_dsc_t * fdsc = (const lv_font_fmt_txt_dsc_t *)font->dsc;
    bool tab = letter == '\t';
    if(tab) letter = ' ';
    uint32_t gid = find_gid(fdsc, letter);
    if(gid == 0) return false;
    int32_t kv = 0;
    if(fdsc->kern_dsc && letter_next && font->kerning == LV_FONT_KERNING_NORMAL) {
        uint32_t gid_next = find_gid(fdsc, letter_next);
        if(gid_next) kv = ((int32_t)kern_value(fdsc, gid, gid_next) * fdsc->kern_scale) >> 4;
    }
    const lv_font_fmt_txt_glyph_dsc_t * g = &fdsc->glyph_dsc[gid];
    int32_t adv = (int32_t)g->adv_w + kv;
    adv = (adv + (1 << 3)) >> 4;
    if(tab) adv *= 2;
    dsc_out->adv_w = (uint16_t)LV_MAX(0, adv);
    dsc_out->box_w = tab ? 0 : g->box_w;
    dsc_out->box_h = tab ? 0 : g->box_h;
    dsc_out->ofs_x = g->ofs_x;
    dsc_out->ofs_y = g->ofs_y;
    dsc_out->format = (lv_font_glyph_format_t)fdsc->bpp;
    dsc_out->is_placeholder = 0;
    dsc_out->gid.index = gid;
    dsc_out->resolved_font = font;
    return true;
}

static inline uint32_t get_bits(const uint8_t * in, uint32_t bit_pos, uint32_t len)
{
    uint32_t v = 0;
    for(uint32_t i = 0; i < len; i++) {
        uint32_t p = bit_pos + i;
        v = (v << 1) | ((in[p >> 3] >> (7 - (p & 7))) & 1U);
    }
    return v;
}

/* Run-length decoding as lv_font_conv writes it: a pixel equal to its predecessor starts a run of
 * 1-bits (one per further repeat), ended by a 0-bit; ten of them are followed by a 6-bit counter. */
typedef struct {
    const uint8_t * in;
    uint32_t rdp;
    uint32_t bpp;
    uint32_t prev_v;
    uint32_t count;
    int state; /* 0 single, 1 repeated, 2 counter */
} rle_t;

static uint32_t rle_next(rle_t * r)
{
    uint32_t ret = 0;
    if(r->state == 0) {
        ret = get_bits(r->in, r->rdp, r->bpp);
        if(r->rdp != 0 && r->prev_v == ret) {
            r->count = 0;
            r->state = 1;
        }
        r->prev_v = ret;
        r->rdp += r->bpp;
    }
    else if(r->state == 1) {
        uint32_t v = get_bits(r->in, r->rdp, 1);
        r->count++;
        r->rdp += 1;
        if(v == 1) {
            ret = r->prev_v;
            if(r->count == 11) {
                r->count = get_bits(r->in, r->rdp, 6);
                r->rdp += 6;
                if(r->count != 0) r->state = 2;
                else {
                    ret = get_bits(r->in, r->rdp, r->bpp);
                    r->prev_v = ret;
                    r->rdp += r->bpp;
                    r->state = 0;
                }
            }
        }
        else {
            ret = get_bits(r->in, r->rdp, r->bpp);
            r->prev_v = ret;
            r->rdp += r->bpp;
            r->state = 0;
        }
    }
    else {
        ret = r->prev_v;
        r->count--;
        if(r->count == 0) {
            ret = get_bits(r->in, r->rdp, r->bpp);
            r->prev_v = ret;
            r->rdp += r->bpp;
            r->state = 0;
        }
    }
    return ret;
}

const void * lv_font_get_bitmap_fmt_txt(lv_font_glyph_dsc_t * g_dsc, lv_draw_buf_t * draw_buf)
{
    const lv_font_t * font = g_dsc->resolved_font;
    const lv_font_fmt_txt_dsc_t * fdsc = (const lv_font_fmt_txt_dsc_t *)font->dsc;
    const lv_font_fmt_txt_glyph_dsc_t * g = &fdsc->glyph_dsc[g_dsc->gid.index];
    uint32_t w = g->box_w, h = g->box_h;
    if(w == 0 || h == 0 || draw_buf == NULL || draw_buf->data_size < w * h) return NULL;
    uint8_t * out = draw_buf->data;
    const uint8_t * src = &fdsc->glyph_bitmap[g->bitmap_index];
    uint32_t bpp = fdsc->bpp;
    uint32_t max_v = (1U << bpp) - 1;
    uint32_t n = w * h;
    if(fdsc->bitmap_format == LV_FONT_FMT_TXT_PLAIN) {
        for(uint32_t i = 0; i < n; i++) out[i] = (uint8_t)(get_bits(src, i * bpp, bpp) * 255 / max_v);
        return out;
    }
    rle_t r = {src, 0, bpp, 0, 0, 0};
    for(uint32_t i = 0; i < n; i++) out[i] = (uint8_t)rle_next(&r);
    if(fdsc->bitmap_format == LV_FONT_FMT_TXT_COMPRESSED) {
        /* The writer XOR-ed every line with the line above. */
        for(uint32_t y = 1; y < h; y++)
            for(uint32_t x = 0; x < w; x++) out[y * w + x] ^= out[(y - 1) * w + x];
    }
    for(uint32_t i = 0; i < n; i++) out[i] = (uint8_t)(out[i] * 255 / max_v);
    return out;
}

/* ---------------- binary font files ---------------- */

typedef struct {
    lv_font_t font;
    lv_font_fmt_txt_dsc_t dsc;
    uint8_t * bitmap;
    lv_font_fmt_txt_glyph_dsc_t * glyphs;
    lv_font_fmt_txt_cmap_t * cmaps;
    void ** cmap_lists; /* 2 per cmap */
    uint32_t cmap_cnt;
    lv_font_fmt_txt_kern_pair_t kern_pairs;
    lv_font_fmt_txt_kern_classes_t kern_classes;
    void * kern_mem[3];
} binfont_t;

typedef struct {
    const uint8_t * d;
    uint32_t size;
} span_t;

static uint32_t rd32(const uint8_t * p) { return p[0] | (p[1] << 8) | (p[2] << 16) | ((uint32_t)p[3] << 24); }
static uint16_t rd16(const uint8_t * p) { return (uint16_t)(p[0] | (p[1] << 8)); }

/* Finds a table by tag; false if missing or truncated. */
static bool find_table(span_t file, const char * tag, span_t * out)
{
    uint32_t pos = 0;
    while(pos + 8 <= file.size) {
        uint32_t len = rd32(file.d + pos);
        if(len < 8 || pos + len > file.size) return false;
        if(lv_memcmp(file.d + pos + 4, tag, 4) == 0) {
            out->d = file.d + pos;
            out->size = len;
            return true;
        }
        pos += len;
    }
    return false;
}

static void binfont_free(binfont_t * bf)
{
    lv_free(bf->bitmap);
    lv_free(bf->glyphs);
    if(bf->cmap_lists)
        for(uint32_t i = 0; i < bf->cmap_cnt * 2; i++) lv_free(bf->cmap_lists[i]);
    lv_free(bf->cmap_lists);
    lv_free(bf->cmaps);
    for(void * m : bf->kern_mem) lv_free(m);
    lv_free(bf);
}

static void * dup_bytes(const uint8_t * p, uint32_t n)
{
    void * d = lv_malloc(n);
    lv_memcpy(d, p, n);
    return d;
}

static bool parse_binfont(binfont_t * bf, span_t file)
{
    span_t head, cmap, loca, glyf, kern;
    if(!find_table(file, "head", &head) || head.size < 8 + 40) return false;
    if(!find_table(file, "cmap", &cmap) || !find_table(file, "loca", &loca) || !find_table(file, "glyf", &glyf)) return false;
    const uint8_t * h = head.d + 8;
    /* version u32, tables u16, font size u16, ascent u16, descent i16, typo asc/desc/gap, min/max y */
    int32_t ascent = (int16_t)rd16(h + 8);
    int32_t descent = (int16_t)rd16(h + 10);
    uint16_t default_adv = rd16(h + 22);
    uint16_t kern_scale = rd16(h + 24);
    uint8_t loca_fmt = h[26];
    uint8_t gid_fmt = h[27];
    uint8_t adv_fmt = h[28];
    uint8_t bpp = h[29];
    uint8_t xy_bits = h[30];
    uint8_t wh_bits = h[31];
    uint8_t adv_bits = h[32];
    uint8_t compression = h[33];
    int16_t ul_pos = (int16_t)rd16(h + 36);
    uint16_t ul_thick = rd16(h + 38);
    if(bpp == 0 || bpp > 8 || compression > 2) return false;

    /* cmap */
    if(cmap.size < 12) return false;
    uint32_t sub_cnt = rd32(cmap.d + 8);
    if(12 + sub_cnt * 16 > cmap.size) return false;
    bf->cmap_cnt = sub_cnt;
    bf->cmaps = (lv_font_fmt_txt_cmap_t *)lv_malloc_zeroed(sizeof(lv_font_fmt_txt_cmap_t) * LV_MAX(sub_cnt, 1));
    bf->cmap_lists = (void **)lv_malloc_zeroed(sizeof(void *) * 2 * LV_MAX(sub_cnt, 1));
    for(uint32_t i = 0; i < sub_cnt; i++) {
        const uint8_t * s = cmap.d + 12 + i * 16;
        uint32_t data_ofs = rd32(s);
        lv_font_fmt_txt_cmap_t * cm = &bf->cmaps[i];
        cm->range_start = rd32(s + 4);
        cm->range_length = rd16(s + 8);
        cm->glyph_id_start = rd16(s + 10);
        cm->list_length = rd16(s + 12);
        uint8_t type = s[14];
        if(type > 3) return false;
        cm->type = (lv_font_fmt_txt_cmap_type_t)type;
        const uint8_t * data = cmap.d + data_ofs;
        uint32_t need = type == 0 ? cm->range_length : type == 1 ? cm->list_length * 4U : type == 3 ? cm->list_length * 2U : 0;
        if(need && (data_ofs == 0 || data_ofs + need > cmap.size)) return false;
        if(type == 0) {
            bf->cmap_lists[i * 2] = dup_bytes(data, cm->range_length);
            cm->glyph_id_ofs_list = bf->cmap_lists[i * 2];
        }
        else if(type == 1 || type == 3) {
            uint16_t * ul = (uint16_t *)lv_malloc(sizeof(uint16_t) * LV_MAX(cm->list_length, 1));
            for(uint32_t k = 0; k < cm->list_length; k++) ul[k] = rd16(data + k * 2);
            bf->cmap_lists[i * 2] = ul;
            cm->unicode_list = ul;
            if(type == 1) {
                uint16_t * gl = (uint16_t *)lv_malloc(sizeof(uint16_t) * LV_MAX(cm->list_length, 1));
                for(uint32_t k = 0; k < cm->list_length; k++) gl[k] = rd16(data + cm->list_length * 2 + k * 2);
                bf->cmap_lists[i * 2 + 1] = gl;
                cm->glyph_id_ofs_list = gl;
            }
        }
    }

    /* loca + glyf */
    uint32_t glyph_cnt = rd32(loca.d + 8);
    uint32_t osz = loca_fmt ? 4 : 2;
    if(12 + glyph_cnt * osz > loca.size || glyph_cnt == 0) return false;
    bf->glyphs = (lv_font_fmt_txt_glyph_dsc_t *)lv_malloc_zeroed(sizeof(lv_font_fmt_txt_glyph_dsc_t) * glyph_cnt);
    uint32_t total_bits = 0;
    for(uint32_t pass = 0; pass < 2; pass++) {
        uint32_t bmp_pos = 0;
        for(uint32_t i = 0; i < glyph_cnt; i++) {
            uint32_t ofs = osz == 4 ? rd32(loca.d + 12 + i * 4) : rd16(loca.d + 12 + i * 2);
            uint32_t next = i + 1 < glyph_cnt ? (osz == 4 ? rd32(loca.d + 12 + (i + 1) * 4) : rd16(loca.d + 12 + (i + 1) * 2))
                                              : glyf.size;
            if(ofs > glyf.size || next > glyf.size || next < ofs) return false;
            const uint8_t * gd = glyf.d + ofs;
            uint32_t glen_bits = (next - ofs) * 8;
            uint32_t hdr_bits = adv_bits + 2U * xy_bits + 2U * wh_bits;
            if(i == 0 || next == ofs) continue;
            if(hdr_bits > glen_bits) return false;
            uint32_t bp = 0;
            uint32_t adv = adv_bits ? get_bits(gd, bp, adv_bits) : default_adv;
            bp += adv_bits;
            if(adv_fmt == 0) adv *= 16;
            int32_t x = (int32_t)get_bits(gd, bp, xy_bits);
            if(xy_bits && (x & (1 << (xy_bits - 1)))) x -= 1 << xy_bits;
            bp += xy_bits;
            int32_t y = (int32_t)get_bits(gd, bp, xy_bits);
            if(xy_bits && (y & (1 << (xy_bits - 1)))) y -= 1 << xy_bits;
            bp += xy_bits;
            uint32_t w = get_bits(gd, bp, wh_bits);
            bp += wh_bits;
            uint32_t hh = get_bits(gd, bp, wh_bits);
            bp += wh_bits;
            uint32_t nbits = compression ? glen_bits - bp : w * hh * bpp;
            if(bp + nbits > glen_bits || w > 255 || hh > 255) return false;
            uint32_t nbytes = (nbits + 7) / 8;
            if(pass == 1) {
                lv_font_fmt_txt_glyph_dsc_t * g = &bf->glyphs[i];
                g->bitmap_index = bmp_pos;
                g->adv_w = adv;
                g->box_w = (uint8_t)w;
                g->box_h = (uint8_t)hh;
                g->ofs_x = (int8_t)x;
                g->ofs_y = (int8_t)y;
                /* Re-align the bit stream so each glyph's bitmap starts on a byte. */
                for(uint32_t k = 0; k < nbytes; k++) {
                    uint32_t take = LV_MIN(8U, nbits - k * 8);
                    bf->bitmap[bmp_pos + k] = (uint8_t)(get_bits(gd, bp + k * 8, take) << (8 - take));
                }
            }
            bmp_pos += nbytes;
        }
        if(pass == 0) {
            total_bits = bmp_pos;
            bf->bitmap = (uint8_t *)lv_malloc_zeroed(total_bits + 1);
        }
    }

    /* kern (optional) */
    if(find_table(file, "kern", &kern) && kern.size >= 12) {
        uint8_t fmt = kern.d[8];
        const uint8_t * k = kern.d + 12;
        uint32_t left = kern.size - 12;
        if(fmt == 0 && left >= 4) {
            uint32_t cnt = rd32(k);
            uint32_t idsz = gid_fmt ? 4 : 2;
            if(4 + cnt * idsz + cnt <= left) {
                if(gid_fmt) {
                    uint16_t * ids = (uint16_t *)lv_malloc(cnt * 4 + 4);
                    for(uint32_t i = 0; i < cnt * 2; i++) ids[i] = rd16(k + 4 + i * 2);
                    bf->kern_mem[0] = ids;
                }
                else bf->kern_mem[0] = dup_bytes(k + 4, cnt * 2 + 1);
                bf->kern_mem[1] = dup_bytes(k + 4 + cnt * idsz, cnt + 1);
                bf->kern_pairs.glyph_ids = bf->kern_mem[0];
                bf->kern_pairs.values = (const int8_t *)bf->kern_mem[1];
                bf->kern_pairs.pair_cnt = cnt;
                bf->kern_pairs.glyph_ids_size = gid_fmt;
                bf->dsc.kern_dsc = &bf->kern_pairs;
                bf->dsc.kern_classes = 0;
            }
        }
        else if(fmt == 3 && left >= 4) {
            uint32_t m = rd16(k);
            uint32_t wl = k[2], hr = k[3];
            if(4 + 2 * m + wl * hr <= left) {
                bf->kern_mem[0] = dup_bytes(k + 4, m);
                bf->kern_mem[1] = dup_bytes(k + 4 + m, m);
                bf->kern_mem[2] = dup_bytes(k + 4 + 2 * m, wl * hr + 1);
                bf->kern_classes.left_class_mapping = (const uint8_t *)bf->kern_mem[0];
                bf->kern_classes.right_class_mapping = (const uint8_t *)bf->kern_mem[1];
                bf->kern_classes.class_pair_values = (const int8_t *)bf->kern_mem[2];
                bf->kern_classes.left_class_cnt = (uint8_t)wl;
                bf->kern_classes.right_class_cnt = (uint8_t)hr;
                /* The class maps index by glyph id; glyphs beyond the map have no kerning. */
                if(m >= glyph_cnt) {
                    bf->dsc.kern_dsc = &bf->kern_classes;
                    bf->dsc.kern_classes = 1;
                }
            }
        }
    }

    bf->dsc.glyph_bitmap = bf->bitmap;
    bf->dsc.glyph_dsc = bf->glyphs;
    bf->dsc.cmaps = bf->cmaps;
    bf->dsc.cmap_num = (uint16_t)sub_cnt;
    bf->dsc.bpp = bpp;
    bf->dsc.kern_scale = kern_scale;
    bf->dsc.bitmap_format = compression;
    bf->font.get_glyph_dsc = lv_font_get_glyph_dsc_fmt_txt;
    bf->font.get_glyph_bitmap = lv_font_get_bitmap_fmt_txt;
    bf->font.line_height = ascent - descent;
    bf->font.base_line = -descent;
    bf->font.underline_position = (int8_t)ul_pos;
    bf->font.underline_thickness = (int8_t)ul_thick;
    bf->font.dsc = &bf->dsc;
    return true;
}

lv_font_t * lv_binfont_create(const char * path)
{
    if(path == NULL) return NULL;
    lv_fs_file_t f;
    if(lv_fs_open(&f, path, LV_FS_MODE_RD) != LV_FS_RES_OK) {
        LV_LOG_WARN("Can't open font file: %s", path);
        return NULL;
    }
    /* The loader keeps the whole font in memory, so read the file in one go. */
    uint32_t size = 0;
    uint8_t * data = NULL;
    uint32_t cap = 0;
    for(;;) {
        if(size == cap) {
            cap = cap ? cap * 2 : 4096;
            data = (uint8_t *)lv_realloc(data, cap);
        }
        uint32_t br = 0;
        if(lv_fs_read(&f, data + size, cap - size, &br) != LV_FS_RES_OK) {
            br = 0;
            size = 0;
            break;
        }
        size += br;
        if(br == 0) break;
    }
    lv_fs_close(&f);
    binfont_t * bf = (binfont_t *)lv_malloc_zeroed(sizeof(binfont_t));
    span_t file = {data, size};
    bool ok = size > 0 && parse_binfont(bf, file);
    lv_free(data);
    if(!ok) {
        LV_LOG_WARN("Invalid font file: %s", path);
        binfont_free(bf);
        return NULL;
    }
    return &bf->font;
}

void lv_binfont_destroy(lv_font_t * font)
{
    if(font == NULL) return;
    binfont_free((binfont_t *)font);
}
