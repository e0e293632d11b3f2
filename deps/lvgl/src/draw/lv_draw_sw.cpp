/* The software draw unit: queued draw tasks executed on the "swdraw" thread. */
#include "../lv_internal.h"

#include <math.h>

enum { TASK_RECT, TASK_LABEL, TASK_IMAGE, TASK_LAYER };

struct _lv_draw_task_t {
    lv_draw_task_t * next;
    int type;
    lv_area_t area;
    lv_area_t clip;
    lv_opa_t opa;
    lv_draw_rect_dsc_t rect;
    lv_draw_label_dsc_t label;
    lv_draw_image_dsc_t image;
    lv_layer_t * child; /* TASK_LAYER: an object drawn apart, blended with `opa` */
};

/* ---------------- draw buffers ---------------- */

uint32_t lv_draw_buf_width_to_stride(uint32_t w, lv_color_format_t cf)
{
    return (w * lv_color_format_get_bpp(cf) + 7) >> 3;
}

lv_result_t lv_draw_buf_init(lv_draw_buf_t * b, uint32_t w, uint32_t h, lv_color_format_t cf, uint32_t stride,
                             void * data, uint32_t data_size)
{
    lv_memzero(b, sizeof(*b));
    if(stride == 0) stride = lv_draw_buf_width_to_stride(w, cf);
    b->header.magic = LV_IMAGE_HEADER_MAGIC;
    b->header.cf = cf;
    b->header.w = w;
    b->header.h = h;
    b->header.stride = stride;
    b->data = (uint8_t *)data;
    b->unaligned_data = data;
    b->data_size = data_size;
    uint32_t need = stride * h + (LV_COLOR_FORMAT_IS_INDEXED(cf) ? LV_COLOR_INDEXED_PALETTE_SIZE(cf) * 4 : 0);
    return data_size >= need ? LV_RESULT_OK : LV_RESULT_INVALID;
}

lv_draw_buf_t * lv_draw_buf_create(uint32_t w, uint32_t h, lv_color_format_t cf, uint32_t stride)
{
    if(stride == 0) stride = lv_draw_buf_width_to_stride(w, cf);
    uint32_t size = stride * h + (LV_COLOR_FORMAT_IS_INDEXED(cf) ? LV_COLOR_INDEXED_PALETTE_SIZE(cf) * 4 : 0);
    lv_draw_buf_t * b = (lv_draw_buf_t *)lv_malloc(sizeof(lv_draw_buf_t));
    void * data = lv_malloc_zeroed(size);
    lv_draw_buf_init(b, w, h, cf, stride, data, size);
    b->header.flags = LV_IMAGE_FLAGS_ALLOCATED | LV_IMAGE_FLAGS_MODIFIABLE;
    return b;
}

void lv_draw_buf_destroy(lv_draw_buf_t * b)
{
    if(b == NULL) return;
    if(b->header.flags & LV_IMAGE_FLAGS_ALLOCATED) {
        lv_free(b->unaligned_data);
        lv_free(b);
    }
}

void * lv_draw_buf_goto_xy(const lv_draw_buf_t * b, uint32_t x, uint32_t y)
{
    uint8_t * p = b->data;
    if(LV_COLOR_FORMAT_IS_INDEXED(b->header.cf)) p += LV_COLOR_INDEXED_PALETTE_SIZE(b->header.cf) * 4;
    return p + b->header.stride * y + ((x * lv_color_format_get_bpp((lv_color_format_t)b->header.cf)) >> 3);
}

lv_image_src_t lv_image_src_get_type(const void * src)
{
    if(src == NULL) return LV_IMAGE_SRC_UNKNOWN;
    const uint8_t * u8 = (const uint8_t *)src;
    if(u8[0] == LV_IMAGE_HEADER_MAGIC) return LV_IMAGE_SRC_VARIABLE;
    if(u8[0] >= 0x20 && u8[0] <= 0x7F) return LV_IMAGE_SRC_FILE;
    if(u8[0] >= 0x80) return LV_IMAGE_SRC_SYMBOL;
    return LV_IMAGE_SRC_UNKNOWN;
}

/* ---------------- descriptors and queueing ---------------- */

void lv_draw_rect_dsc_init(lv_draw_rect_dsc_t * d)
{
    lv_memzero(d, sizeof(*d));
    d->bg_opa = LV_OPA_COVER;
    d->bg_color = lv_color_white();
    d->bg_grad.stops_count = 2;
    d->bg_grad.stops[0].opa = LV_OPA_COVER;
    d->bg_grad.stops[1].opa = LV_OPA_COVER;
    d->bg_grad.stops[1].frac = 255;
    d->border_opa = LV_OPA_COVER;
    d->border_side = LV_BORDER_SIDE_FULL;
    d->outline_opa = LV_OPA_COVER;
}
void lv_draw_label_dsc_init(lv_draw_label_dsc_t * d)
{
    lv_memzero(d, sizeof(*d));
    d->opa = LV_OPA_COVER;
    d->font = lv_font_get_default();
    d->color = lv_color_black();
}
void lv_draw_image_dsc_init(lv_draw_image_dsc_t * d)
{
    lv_memzero(d, sizeof(*d));
    d->opa = LV_OPA_COVER;
    d->recolor = lv_color_black();
}
void lv_layer_init(lv_layer_t * layer)
{
    lv_memzero(layer, sizeof(*layer));
    layer->opa = LV_OPA_COVER;
}

static lv_draw_task_t * add_task(lv_layer_t * layer, int type, const lv_area_t * coords)
{
    lv_area_t clip;
    if(!lv_area_intersect(&clip, coords, &layer->_clip_area) && type != TASK_RECT) return NULL;
    lv_draw_task_t * t = (lv_draw_task_t *)lv_malloc_zeroed(sizeof(lv_draw_task_t));
    t->type = type;
    t->area = *coords;
    t->clip = layer->_clip_area;
    t->opa = layer->opa;
    if(layer->draw_task_tail_) layer->draw_task_tail_->next = t;
    else layer->draw_task_head = t;
    layer->draw_task_tail_ = t;
    return t;
}

void lv_draw_rect(lv_layer_t * layer, const lv_draw_rect_dsc_t * dsc, const lv_area_t * coords)
{
    lv_area_t ext = *coords;
    int32_t o = dsc->outline_width > 0 ? dsc->outline_width + LV_MAX(0, dsc->outline_pad) : 0;
    lv_area_increase(&ext, o, o);
    lv_area_t tmp;
    if(!lv_area_intersect(&tmp, &ext, &layer->_clip_area)) return;
    lv_draw_task_t * t = add_task(layer, TASK_RECT, coords);
    t->rect = *dsc;
}
void lv_draw_label(lv_layer_t * layer, const lv_draw_label_dsc_t * dsc, const lv_area_t * coords)
{
    if(dsc->text == NULL || dsc->text[0] == '\0' || dsc->font == NULL || dsc->opa <= LV_OPA_MIN) return;
    lv_draw_task_t * t = add_task(layer, TASK_LABEL, coords);
    if(t) t->label = *dsc;
}
void lv_draw_image(lv_layer_t * layer, const lv_draw_image_dsc_t * dsc, const lv_area_t * coords)
{
    if(dsc->src == NULL || dsc->opa <= LV_OPA_MIN) return;
    lv_draw_task_t * t = add_task(layer, TASK_IMAGE, coords);
    if(t) t->image = *dsc;
}

void lv_draw_task_free_all_(lv_layer_t * layer)
{
    lv_draw_task_t * t = layer->draw_task_head;
    while(t) {
        lv_draw_task_t * n = t->next;
        if(t->child) {
            lv_draw_task_free_all_(t->child);
            lv_draw_buf_destroy(t->child->draw_buf);
            lv_free(t->child);
        }
        lv_free(t);
        t = n;
    }
    layer->draw_task_head = NULL;
    layer->draw_task_tail_ = NULL;
}

/* ---------------- pixels ---------------- */

static inline uint8_t mix8(uint32_t fg, uint32_t bg, uint32_t a) { return (uint8_t)((fg * a + bg * (255 - a) + 127) / 255); }

static void blend_px(lv_layer_t * layer, int32_t x, int32_t y, lv_color_t c, uint32_t a, lv_blend_mode_t mode)
{
    if(a == 0) return;
    lv_draw_buf_t * buf = layer->draw_buf;
    int32_t bx = x - layer->buf_area.x1;
    int32_t by = y - layer->buf_area.y1;
    lv_color_format_t cf = (lv_color_format_t)buf->header.cf;
    uint8_t * p = buf->data + (uint32_t)by * buf->header.stride;
    switch(cf) {
        case LV_COLOR_FORMAT_RGB888:
        case LV_COLOR_FORMAT_XRGB8888: {
            p += (uint32_t)bx * (cf == LV_COLOR_FORMAT_RGB888 ? 3 : 4);
            if(mode == LV_BLEND_MODE_ADDITIVE) {
                p[0] = (uint8_t)LV_MIN(255U, p[0] + c.blue * a / 255);
                p[1] = (uint8_t)LV_MIN(255U, p[1] + c.green * a / 255);
                p[2] = (uint8_t)LV_MIN(255U, p[2] + c.red * a / 255);
            }
            else {
                p[0] = mix8(c.blue, p[0], a);
                p[1] = mix8(c.green, p[1], a);
                p[2] = mix8(c.red, p[2], a);
            }
            if(cf == LV_COLOR_FORMAT_XRGB8888) p[3] = 0xFF;
            break;
        }
        case LV_COLOR_FORMAT_ARGB8888: {
            p += (uint32_t)bx * 4;
            uint32_t da = p[3];
            uint32_t oa = a + da * (255 - a) / 255;
            if(oa == 0) break;
            p[0] = (uint8_t)((c.blue * a + p[0] * da * (255 - a) / 255) / oa);
            p[1] = (uint8_t)((c.green * a + p[1] * da * (255 - a) / 255) / oa);
            p[2] = (uint8_t)((c.red * a + p[2] * da * (255 - a) / 255) / oa);
            p[3] = (uint8_t)oa;
            break;
        }
        case LV_COLOR_FORMAT_L8: {
            p += bx;
            uint32_t l = lv_color_luminance(c);
            if(mode == LV_BLEND_MODE_ADDITIVE) p[0] = (uint8_t)LV_MIN(255U, p[0] + l * a / 255);
            else p[0] = mix8(l, p[0], a);
            break;
        }
        default: break;
    }
}

/* Coverage (0..255) of pixel (x, y) by a rectangle with rounded corners. */
static uint32_t rr_cov(int32_t x, int32_t y, const lv_area_t * a, int32_t r)
{
    if(x < a->x1 || x > a->x2 || y < a->y1 || y > a->y2) return 0;
    if(r <= 0) return 255;
    float px = (float)x + 0.5f, py = (float)y + 0.5f;
    float cx, cy;
    if(px < (float)(a->x1 + r)) cx = (float)(a->x1 + r);
    else if(px > (float)(a->x2 + 1 - r)) cx = (float)(a->x2 + 1 - r);
    else return 255;
    if(py < (float)(a->y1 + r)) cy = (float)(a->y1 + r);
    else if(py > (float)(a->y2 + 1 - r)) cy = (float)(a->y2 + 1 - r);
    else return 255;
    float dx = px - cx, dy = py - cy;
    float v = (float)r - sqrtf(dx * dx + dy * dy) + 0.5f;
    if(v <= 0.0f) return 0;
    if(v >= 1.0f) return 255;
    return (uint32_t)(v * 255.0f + 0.5f);
}

static int32_t clamp_radius(int32_t r, const lv_area_t * a)
{
    int32_t m = LV_MIN(lv_area_get_width(a), lv_area_get_height(a)) / 2;
    return LV_MAX(0, LV_MIN(r, m));
}

static void grad_at(const lv_grad_dsc_t * g, const lv_area_t * a, int32_t x, int32_t y, lv_color_t * c, uint32_t * opa)
{
    const lv_gradient_stop_t * s0 = &g->stops[0];
    const lv_gradient_stop_t * s1 = &g->stops[g->stops_count > 1 ? 1 : 0];
    int32_t len = g->dir == LV_GRAD_DIR_HOR ? lv_area_get_width(a) : lv_area_get_height(a);
    int32_t pos = g->dir == LV_GRAD_DIR_HOR ? x - a->x1 : y - a->y1;
    int32_t t = len > 1 ? pos * 255 / (len - 1) : 0;
    if(t <= s0->frac || s1->frac <= s0->frac) {
        *c = s0->color;
        *opa = t <= s0->frac ? s0->opa : s1->opa;
        return;
    }
    if(t >= s1->frac) {
        *c = s1->color;
        *opa = s1->opa;
        return;
    }
    uint32_t mix = (uint32_t)((t - s0->frac) * 255 / (s1->frac - s0->frac));
    *c = lv_color_mix(s1->color, s0->color, (uint8_t)mix);
    *opa = (s0->opa * (255 - mix) + s1->opa * mix + 127) / 255;
}

static bool task_clip(const lv_draw_task_t * t, const lv_area_t * a, lv_layer_t * layer, lv_area_t * out)
{
    lv_area_t c;
    if(!lv_area_intersect(&c, &t->clip, a)) return false;
    return lv_area_intersect(out, &c, &layer->buf_area);
}

static void draw_ring(lv_layer_t * layer, const lv_draw_task_t * t, const lv_area_t * outer, int32_t r_out,
                      const lv_area_t * inner, int32_t r_in, lv_color_t color, uint32_t opa, lv_blend_mode_t mode)
{
    lv_area_t c;
    if(!task_clip(t, outer, layer, &c)) return;
    for(int32_t y = c.y1; y <= c.y2; y++)
        for(int32_t x = c.x1; x <= c.x2; x++) {
            int32_t cov = (int32_t)rr_cov(x, y, outer, r_out) - (int32_t)rr_cov(x, y, inner, r_in);
            if(cov > 0) blend_px(layer, x, y, color, (uint32_t)cov * opa / 255, mode);
        }
}

static void exec_rect(lv_layer_t * layer, const lv_draw_task_t * t)
{
    const lv_draw_rect_dsc_t * d = &t->rect;
    const lv_area_t * a = &t->area;
    int32_t r = clamp_radius(d->radius, a);
    if(d->bg_opa > LV_OPA_MIN) {
        lv_area_t c;
        if(task_clip(t, a, layer, &c)) {
            bool grad = d->bg_grad.dir != LV_GRAD_DIR_NONE && d->bg_grad.stops_count >= 2;
            uint32_t base = (uint32_t)d->bg_opa * t->opa / 255;
            for(int32_t y = c.y1; y <= c.y2; y++)
                for(int32_t x = c.x1; x <= c.x2; x++) {
                    uint32_t cov = rr_cov(x, y, a, r);
                    if(cov == 0) continue;
                    lv_color_t col = d->bg_color;
                    uint32_t sopa = 255;
                    if(grad) grad_at(&d->bg_grad, a, x, y, &col, &sopa);
                    blend_px(layer, x, y, col, base * sopa / 255 * cov / 255, d->blend_mode);
                }
        }
    }
    if(d->border_width > 0 && d->border_opa > LV_OPA_MIN) {
        lv_area_t in = *a;
        int32_t bw = d->border_width;
        if(d->border_side & LV_BORDER_SIDE_LEFT) in.x1 += bw;
        if(d->border_side & LV_BORDER_SIDE_RIGHT) in.x2 -= bw;
        if(d->border_side & LV_BORDER_SIDE_TOP) in.y1 += bw;
        if(d->border_side & LV_BORDER_SIDE_BOTTOM) in.y2 -= bw;
        draw_ring(layer, t, a, r, &in, LV_MAX(0, r - bw), d->border_color, (uint32_t)d->border_opa * t->opa / 255,
                  d->blend_mode);
    }
    if(d->outline_width > 0 && d->outline_opa > LV_OPA_MIN) {
        lv_area_t in = *a;
        lv_area_increase(&in, d->outline_pad, d->outline_pad);
        lv_area_t out = in;
        lv_area_increase(&out, d->outline_width, d->outline_width);
        int32_t rin = r > 0 ? r + d->outline_pad : 0;
        int32_t rout = r > 0 ? rin + d->outline_width : 0;
        draw_ring(layer, t, &out, rout, &in, rin, d->outline_color, (uint32_t)d->outline_opa * t->opa / 255,
                  d->blend_mode);
    }
}

static void ensure_scratch(uint32_t size)
{
    lv_draw_buf_t * s = &lv_global.glyph_scratch;
    if(s->data_size >= size) return;
    lv_free(s->data);
    s->data = (uint8_t *)lv_malloc(size);
    s->unaligned_data = s->data;
    s->data_size = size;
}

static void exec_label(lv_layer_t * layer, const lv_draw_task_t * t)
{
    const lv_draw_label_dsc_t * d = &t->label;
    const lv_font_t * font = d->font;
    const lv_area_t * a = &t->area;
    int32_t max_w = (d->flag & LV_TEXT_FLAG_EXPAND) ? LV_COORD_MAX : lv_area_get_width(a);
    lv_text_line_t lines_buf[16];
    uint32_t cnt = lv_text_layout_(d->text, font, d->letter_space, max_w, NULL, 0);
    lv_text_line_t * lines = cnt <= 16 ? lines_buf : (lv_text_line_t *)lv_malloc(sizeof(lv_text_line_t) * cnt);
    lv_text_layout_(d->text, font, d->letter_space, max_w, lines, cnt);
    int32_t line_h = font->line_height + d->line_space;
    int32_t y = a->y1 + d->ofs_y;
    uint32_t opa = (uint32_t)d->opa * t->opa / 255;
    lv_area_t clip;
    if(!task_clip(t, &t->clip, layer, &clip)) cnt = 0;
    for(uint32_t li = 0; li < cnt; li++, y += line_h) {
        if(y > clip.y2) break;
        if(y + font->line_height < clip.y1) continue;
        int32_t x = a->x1 + d->ofs_x;
        if(d->align == LV_TEXT_ALIGN_CENTER) x += (lv_area_get_width(a) - lines[li].width) / 2;
        else if(d->align == LV_TEXT_ALIGN_RIGHT) x += lv_area_get_width(a) - lines[li].width;
        uint32_t i = lines[li].start;
        uint32_t end = lines[li].start + lines[li].len;
        while(i < end) {
            uint32_t cp = lv_text_utf8_next_(d->text, &i);
            if(cp == '\n' || cp == '\r') continue;
            uint32_t j = i;
            uint32_t next = j < end ? lv_text_utf8_next_(d->text, &j) : 0;
            lv_font_glyph_dsc_t g;
            if(!lv_font_get_glyph_dsc(font, &g, cp, next)) continue;
            if(g.box_w && g.box_h && x + g.ofs_x <= clip.x2) {
                ensure_scratch((uint32_t)g.box_w * g.box_h);
                const uint8_t * bmp = (const uint8_t *)lv_font_get_glyph_bitmap(&g, &lv_global.glyph_scratch);
                if(bmp) {
                    const lv_font_t * rf = g.resolved_font ? g.resolved_font : font;
                    int32_t gx = x + g.ofs_x;
                    int32_t gy = y + (rf->line_height - rf->base_line) - g.box_h - g.ofs_y;
                    for(int32_t by = 0; by < g.box_h; by++) {
                        int32_t py = gy + by;
                        if(py < clip.y1 || py > clip.y2) continue;
                        for(int32_t bx = 0; bx < g.box_w; bx++) {
                            int32_t px = gx + bx;
                            if(px < clip.x1 || px > clip.x2) continue;
                            uint32_t cov = bmp[by * g.box_w + bx];
                            if(cov) blend_px(layer, px, py, d->color, cov * opa / 255, d->blend_mode);
                        }
                    }
                }
                lv_font_glyph_release_draw_data(&g);
            }
            x += g.adv_w + d->letter_space;
        }
    }
    if(lines != lines_buf) lv_free(lines);
}

static void exec_image(lv_layer_t * layer, const lv_draw_task_t * t)
{
    const lv_draw_image_dsc_t * d = &t->image;
    lv_image_decoder_dsc_t dec;
    if(lv_image_decoder_open(&dec, d->src, NULL) != LV_RESULT_OK) return;
    const lv_draw_buf_t * img = dec.decoded;
    const lv_area_t * a = &t->area;
    lv_area_t c;
    bool alpha_only = LV_COLOR_FORMAT_IS_ALPHA_ONLY(dec.header.cf);
    uint32_t opa = (uint32_t)d->opa * t->opa / 255;
    if(img && task_clip(t, a, layer, &c)) {
        for(int32_t y = c.y1; y <= c.y2; y++) {
            int32_t sy = y - a->y1;
            if(sy < 0 || sy >= (int32_t)img->header.h) continue;
            const lv_color32_t * row = (const lv_color32_t *)(img->data + (uint32_t)sy * img->header.stride);
            for(int32_t x = c.x1; x <= c.x2; x++) {
                int32_t sx = x - a->x1;
                if(sx < 0 || sx >= (int32_t)img->header.w) continue;
                lv_color32_t px = row[sx];
                if(px.alpha == 0) continue;
                lv_color_t col = alpha_only ? d->recolor : lv_color_make(px.red, px.green, px.blue);
                if(!alpha_only && d->recolor_opa > LV_OPA_MIN) col = lv_color_mix(d->recolor, col, d->recolor_opa);
                blend_px(layer, x, y, col, (uint32_t)px.alpha * opa / 255, d->blend_mode);
            }
        }
    }
    lv_image_decoder_close(&dec);
}

static void exec_child_layer(lv_layer_t * layer, const lv_draw_task_t * t)
{
    lv_layer_t * child = t->child;
    lv_draw_execute_layer_(child);
    lv_area_t c;
    if(!task_clip(t, &child->buf_area, layer, &c)) return;
    const lv_draw_buf_t * b = child->draw_buf;
    for(int32_t y = c.y1; y <= c.y2; y++) {
        const lv_color32_t * row = (const lv_color32_t *)(b->data + (uint32_t)(y - child->buf_area.y1) * b->header.stride);
        for(int32_t x = c.x1; x <= c.x2; x++) {
            lv_color32_t px = row[x - child->buf_area.x1];
            if(px.alpha) blend_px(layer, x, y, lv_color_make(px.red, px.green, px.blue), (uint32_t)px.alpha * t->opa / 255,
                                  LV_BLEND_MODE_NORMAL);
        }
    }
}

void lv_draw_execute_layer_(lv_layer_t * layer)
{
    for(lv_draw_task_t * t = layer->draw_task_head; t; t = t->next) {
        switch(t->type) {
            case TASK_RECT: exec_rect(layer, t); break;
            case TASK_LABEL: exec_label(layer, t); break;
            case TASK_IMAGE: exec_image(layer, t); break;
            case TASK_LAYER: exec_child_layer(layer, t); break;
        }
    }
}

/* ---------------- the render thread ---------------- */

static bool draw_thread_ok;

static void draw_thread_cb(void * p)
{
    LV_UNUSED(p);
    for(;;) {
        lv_thread_sync_wait(&lv_global.draw_unit_sync);
        if(lv_global.draw_exit_req) break;
        lv_layer_t * layer = lv_global.draw_pending_layer;
        if(layer) lv_draw_execute_layer_(layer);
        lv_global.draw_pending_layer = NULL;
        lv_thread_sync_signal(&lv_global.draw_done_sync);
    }
    lv_free(lv_global.glyph_scratch.data);
    lv_memzero(&lv_global.glyph_scratch, sizeof(lv_global.glyph_scratch));
    lv_thread_sync_signal(&lv_global.draw_done_sync);
}

void lv_draw_core_init(void)
{
    lv_thread_sync_init(&lv_global.draw_unit_sync);
    lv_thread_sync_init(&lv_global.draw_done_sync);
    lv_global.draw_exit_req = false;
    draw_thread_ok = lv_thread_init(&lv_global.draw_thread, "swdraw", LV_DRAW_THREAD_PRIO, draw_thread_cb,
                                    LV_DRAW_THREAD_STACK_SIZE, NULL) == LV_RESULT_OK;
    if(!draw_thread_ok) LV_LOG_ERROR("the render thread could not be created; rendering on the caller's thread");
}

void lv_draw_core_deinit(void)
{
    if(draw_thread_ok) {
        lv_global.draw_exit_req = true;
        lv_thread_sync_signal(&lv_global.draw_unit_sync);
        lv_thread_sync_wait(&lv_global.draw_done_sync);
        lv_thread_delete(&lv_global.draw_thread);
        draw_thread_ok = false;
    }
    else {
        lv_free(lv_global.glyph_scratch.data);
        lv_memzero(&lv_global.glyph_scratch, sizeof(lv_global.glyph_scratch));
    }
    lv_thread_sync_delete(&lv_global.draw_unit_sync);
    lv_thread_sync_delete(&lv_global.draw_done_sync);
}

void lv_draw_dispatch_wait_layer_(lv_layer_t * layer)
{
    if(layer->draw_task_head == NULL) return;
    if(draw_thread_ok) {
        lv_global.draw_pending_layer = layer;
        lv_thread_sync_signal(&lv_global.draw_unit_sync);
        lv_thread_sync_wait(&lv_global.draw_done_sync);
    }
    else lv_draw_execute_layer_(layer);
    lv_draw_task_free_all_(layer);
}

/* ---------------- walking the object tree ---------------- */

static void redraw_core(lv_layer_t * layer, lv_obj_t * obj, const lv_area_t * clip_orig, const lv_area_t * clip)
{
    layer->_clip_area = *clip;
    lv_obj_send_event(obj, LV_EVENT_DRAW_MAIN_BEGIN, layer);
    lv_obj_send_event(obj, LV_EVENT_DRAW_MAIN, layer);
    lv_obj_send_event(obj, LV_EVENT_DRAW_MAIN_END, layer);
    lv_area_t child_clip;
    bool kids = lv_obj_has_flag(obj, LV_OBJ_FLAG_OVERFLOW_VISIBLE) ? (child_clip = *clip_orig, true)
                                                                     : lv_area_intersect(&child_clip, clip_orig, &obj->coords);
    if(kids) {
        for(uint32_t i = 0; i < obj->child_cnt_; i++) {
            layer->_clip_area = child_clip;
            lv_obj_redraw(layer, obj->children_[i]);
        }
    }
    layer->_clip_area = *clip;
    lv_obj_send_event(obj, LV_EVENT_DRAW_POST_BEGIN, layer);
    lv_obj_send_event(obj, LV_EVENT_DRAW_POST, layer);
    lv_obj_send_event(obj, LV_EVENT_DRAW_POST_END, layer);
}

void lv_obj_redraw(lv_layer_t * layer, lv_obj_t * obj)
{
    if(lv_obj_has_flag(obj, LV_OBJ_FLAG_HIDDEN)) return;
    lv_opa_t opa = lv_obj_get_style_opa(obj, LV_PART_MAIN);
    if(opa <= LV_OPA_MIN) return;
    lv_area_t clip_orig = layer->_clip_area;
    lv_area_t ext = obj->coords;
    int32_t e = lv_obj_calculate_ext_draw_size(obj, LV_PART_MAIN);
    lv_area_increase(&ext, e, e);
    lv_area_t clip;
    if(!lv_area_intersect(&clip, &clip_orig, &ext)) return;
    if(opa >= LV_OPA_MAX) {
        redraw_core(layer, obj, &clip_orig, &clip);
        layer->_clip_area = clip_orig;
        return;
    }
    /* A semi-transparent object is drawn on a layer of its own and blended as a whole, so that its
     * overlapping children do not show through each other. */
    lv_layer_t * child = (lv_layer_t *)lv_malloc(sizeof(lv_layer_t));
    lv_layer_init(child);
    child->draw_buf = lv_draw_buf_create((uint32_t)lv_area_get_width(&clip), (uint32_t)lv_area_get_height(&clip),
                                         LV_COLOR_FORMAT_ARGB8888, 0);
    child->color_format = LV_COLOR_FORMAT_ARGB8888;
    child->buf_area = clip;
    child->parent = layer;
    redraw_core(child, obj, &clip, &clip);
    lv_draw_task_t * t = add_task(layer, TASK_LAYER, &clip);
    if(t == NULL) {
        lv_draw_task_free_all_(child);
        lv_draw_buf_destroy(child->draw_buf);
        lv_free(child);
        layer->_clip_area = clip_orig;
        return;
    }
    t->child = child;
    t->opa = (lv_opa_t)((uint32_t)layer->opa * opa / 255);
    layer->_clip_area = clip_orig;
}
