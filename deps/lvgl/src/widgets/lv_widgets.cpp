/* Text layout and the label, image, canvas and bar widgets. */
#include "../lv_internal.h"

#include <stdarg.h>
#include <stdio.h>

/* ---------------- text ---------------- */

uint32_t lv_text_utf8_next_(const char * txt, uint32_t * i)
{
    const uint8_t * s = (const uint8_t *)txt;
    uint32_t c = s[*i];
    if(c < 0x80) {
        (*i)++;
        return c;
    }
    uint32_t n = (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : 0;
    uint32_t cp = n == 1 ? c & 0x1F : n == 2 ? c & 0x0F : c & 0x07;
    (*i)++;
    for(uint32_t k = 0; k < n; k++) {
        if((s[*i] & 0xC0) != 0x80) return 0xFFFD;
        cp = (cp << 6) | (s[*i] & 0x3F);
        (*i)++;
    }
    return n ? cp : 0xFFFD;
}

static bool is_break_char(uint32_t c)
{
    for(const char * p = LV_TXT_BREAK_CHARS; *p; p++)
        if((uint32_t)(uint8_t)*p == c) return true;
    return false;
}

static int32_t letter_w(const lv_font_t * font, const char * text, uint32_t i, uint32_t end, uint32_t * next_i)
{
    uint32_t j = i;
    uint32_t cp = lv_text_utf8_next_(text, &j);
    *next_i = j;
    if(cp == '\n' || cp == '\r') return 0;
    uint32_t k = j;
    uint32_t nx = j < end ? lv_text_utf8_next_(text, &k) : 0;
    return lv_font_get_glyph_width(font, cp, nx);
}

/* Splits text into lines no wider than max_width (breaking after spaces and break characters,
 * or inside a word that does not fit alone); returns the line count. */
uint32_t lv_text_layout_(const char * text, const lv_font_t * font, int32_t letter_space, int32_t max_width,
                         lv_text_line_t * lines, uint32_t max_lines)
{
    uint32_t len = (uint32_t)lv_strlen(text);
    uint32_t cnt = 0;
    uint32_t pos = 0;
    for(;;) {
        uint32_t start = pos;
        int32_t w = 0;
        uint32_t letters = 0;
        uint32_t brk = UINT32_MAX;
        int32_t brk_w = 0;
        uint32_t i = pos;
        uint32_t end_line = len;
        uint32_t next_start = len;
        bool hard = false;
        while(i < len) {
            if(text[i] == '\n' || text[i] == '\r') {
                end_line = i;
                next_start = i + 1;
                if(text[i] == '\r' && text[i + 1] == '\n') next_start++;
                hard = true;
                break;
            }
            uint32_t ni;
            int32_t lw = letter_w(font, text, i, len, &ni);
            int32_t add = lw + (letters ? letter_space : 0);
            if(max_width < LV_COORD_MAX && letters > 0 && w + add > max_width) {
                uint32_t cp_i = i;
                uint32_t cp = lv_text_utf8_next_(text, &cp_i);
                if(cp == ' ') {
                    /* A space at the wrap point stays on this line. */
                    end_line = ni;
                    next_start = ni;
                }
                else if(brk != UINT32_MAX) {
                    end_line = brk;
                    next_start = brk;
                    w = brk_w;
                }
                else {
                    end_line = i;
                    next_start = i;
                }
                break;
            }
            w += add;
            letters++;
            uint32_t cp_i = i;
            uint32_t cp = lv_text_utf8_next_(text, &cp_i);
            if(is_break_char(cp)) {
                brk = ni;
                brk_w = w;
            }
            i = ni;
        }
        if(i >= len && !hard) {
            end_line = len;
            next_start = len;
        }
        /* Trailing spaces do not count towards the width. */
        int32_t lw = 0;
        uint32_t k = start;
        uint32_t n = 0;
        int32_t trailing_ws = 0;
        while(k < end_line) {
            uint32_t ni;
            uint32_t cp_i = k;
            uint32_t cp = lv_text_utf8_next_(text, &cp_i);
            int32_t cw = letter_w(font, text, k, end_line, &ni);
            lw += cw + (n ? letter_space : 0);
            trailing_ws = cp == ' ' ? trailing_ws + cw + (n ? letter_space : 0) : 0;
            n++;
            k = ni;
        }
        if(lines && cnt < max_lines) {
            lines[cnt].start = start;
            lines[cnt].len = end_line - start;
            lines[cnt].width = lw - trailing_ws;
        }
        cnt++;
        if(next_start >= len && !hard) break;
        if(next_start >= len && hard) {
            /* Text ending in a newline has an empty last line. */
            if(lines && cnt < max_lines) {
                lines[cnt].start = len;
                lines[cnt].len = 0;
                lines[cnt].width = 0;
            }
            cnt++;
            break;
        }
        pos = next_start;
    }
    return cnt;
}

void lv_text_get_size(lv_point_t * size_res, const char * text, const lv_font_t * font, int32_t letter_space,
                      int32_t line_space, int32_t max_width, lv_text_flag_t flag)
{
    size_res->x = 0;
    size_res->y = 0;
    if(text == NULL || font == NULL) return;
    if(flag & LV_TEXT_FLAG_EXPAND) max_width = LV_COORD_MAX;
    if(text[0] == '\0') {
        size_res->y = font->line_height;
        return;
    }
    uint32_t cnt = lv_text_layout_(text, font, letter_space, max_width, NULL, 0);
    lv_text_line_t stack[16];
    lv_text_line_t * lines = cnt <= 16 ? stack : (lv_text_line_t *)lv_malloc(sizeof(lv_text_line_t) * cnt);
    lv_text_layout_(text, font, letter_space, max_width, lines, cnt);
    int32_t w = 0;
    for(uint32_t i = 0; i < cnt; i++) w = LV_MAX(w, lines[i].width);
    if(lines != stack) lv_free(lines);
    size_res->x = w;
    size_res->y = (int32_t)cnt * font->line_height + (int32_t)(cnt - 1) * line_space;
}

int32_t lv_text_get_width(const char * txt, uint32_t length, const lv_font_t * font, int32_t letter_space)
{
    int32_t w = 0;
    uint32_t i = 0, n = 0;
    while(i < length && txt[i]) {
        uint32_t ni;
        int32_t lw = letter_w(font, txt, i, length, &ni);
        w += lw + (n ? letter_space : 0);
        n++;
        i = ni;
    }
    return w;
}

/* ---------------- label ---------------- */

static void lv_label_constructor(const lv_obj_class_t * class_p, lv_obj_t * obj);
static void lv_label_destructor(const lv_obj_class_t * class_p, lv_obj_t * obj);
static void lv_label_event(const lv_obj_class_t * class_p, lv_event_t * e);

const lv_obj_class_t lv_label_class = {
    &lv_obj_class, lv_label_constructor, lv_label_destructor, lv_label_event, NULL, "lv_label", LV_SIZE_CONTENT,
    LV_SIZE_CONTENT, 0, 0, sizeof(lv_label_t), 0,
};

lv_obj_t * lv_label_create(lv_obj_t * parent)
{
    lv_obj_t * obj = lv_obj_class_create_obj(&lv_label_class, parent);
    lv_obj_class_init_obj(obj);
    return obj;
}

static void lv_label_constructor(const lv_obj_class_t * class_p, lv_obj_t * obj)
{
    LV_UNUSED(class_p);
    lv_label_t * label = (lv_label_t *)obj;
    label->text = lv_strdup(LV_LABEL_DEFAULT_TEXT);
    label->static_txt = 0;
    label->long_mode = LV_LABEL_LONG_WRAP;
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_CLICKABLE);
}

static void label_free_text(lv_label_t * label)
{
    if(!label->static_txt) lv_free(label->text);
    label->text = NULL;
    lv_free(label->dot_text_);
    label->dot_text_ = NULL;
}

/* In dot mode, text beyond the last line that fits ends in "..." on that line. */
static const char * label_dot_text(lv_label_t * label, const lv_font_t * font, int32_t letter_space, int32_t line_space,
                                   int32_t cw, int32_t ch)
{
    lv_free(label->dot_text_);
    label->dot_text_ = NULL;
    const char * text = label->text;
    uint32_t cnt = lv_text_layout_(text, font, letter_space, cw, NULL, 0);
    int32_t line_h = font->line_height + line_space;
    uint32_t visible = line_h > 0 ? (uint32_t)LV_MAX(1, (ch + line_space) / line_h) : 1;
    if(cnt <= visible) return text;
    lv_text_line_t * lines = (lv_text_line_t *)lv_malloc(sizeof(lv_text_line_t) * cnt);
    lv_text_layout_(text, font, letter_space, cw, lines, cnt);
    const lv_text_line_t * last = &lines[visible - 1];
    int32_t dots_w = lv_text_get_width("...", 3, font, letter_space);
    uint32_t end = last->start;
    int32_t w = 0;
    uint32_t i = last->start;
    while(i < last->start + last->len) {
        uint32_t ni = i;
        uint32_t cp = lv_text_utf8_next_(text, &ni);
        int32_t gw = lv_font_get_glyph_width(font, cp, 0) + (i > last->start ? letter_space : 0);
        if(w + gw + letter_space + dots_w > cw) break;
        w += gw;
        i = ni;
        if(cp != ' ') end = i;
    }
    char * out = (char *)lv_malloc(end + 4);
    lv_memcpy(out, text, end);
    lv_memcpy(out + end, "...", 4);
    lv_free(lines);
    label->dot_text_ = out;
    return out;
}

static void lv_label_destructor(const lv_obj_class_t * class_p, lv_obj_t * obj)
{
    LV_UNUSED(class_p);
    label_free_text((lv_label_t *)obj);
}

static bool label_no_wrap(const lv_label_t * label)
{
    return label->long_mode == LV_LABEL_LONG_SCROLL || label->long_mode == LV_LABEL_LONG_SCROLL_CIRCULAR ||
           label->long_mode == LV_LABEL_LONG_CLIP;
}

static int32_t label_wrap_width(lv_obj_t * obj)
{
    lv_label_t * label = (lv_label_t *)obj;
    if(label_no_wrap(label)) return LV_COORD_MAX;
    if(lv_obj_get_style_width(obj, 0) == LV_SIZE_CONTENT && !obj->w_layout) {
        int32_t mw = lv_obj_get_style_max_width(obj, 0);
        if(LV_COORD_IS_PCT(mw)) mw = obj->parent ? lv_obj_get_content_width(obj->parent) * LV_COORD_GET_PCT(mw) / 100 : LV_COORD_MAX;
        if(mw >= LV_COORD_MAX) return LV_COORD_MAX;
        return mw - lv_obj_get_style_space_left(obj, 0) - lv_obj_get_style_space_right(obj, 0);
    }
    return lv_obj_get_content_width(obj);
}

static void label_scroll_exec(void * var, int32_t v)
{
    lv_label_t * label = (lv_label_t *)var;
    label->offset.x = v;
    lv_obj_invalidate((lv_obj_t *)var);
}

static void label_refr_anim(lv_obj_t * obj)
{
    lv_label_t * label = (lv_label_t *)obj;
    lv_anim_delete(obj, label_scroll_exec);
    label->offset.x = 0;
    if(label->long_mode != LV_LABEL_LONG_SCROLL && label->long_mode != LV_LABEL_LONG_SCROLL_CIRCULAR) return;
    const lv_font_t * font = lv_obj_get_style_text_font(obj, 0);
    lv_point_t size;
    lv_text_get_size(&size, label->text, font, lv_obj_get_style_text_letter_space(obj, 0), 0, LV_COORD_MAX,
                     LV_TEXT_FLAG_NONE);
    int32_t cw = lv_obj_get_content_width(obj);
    if(size.x <= cw) return;
    lv_anim_t a;
    const lv_anim_t * templ = lv_obj_get_style_anim(obj, 0);
    lv_anim_init(&a);
    if(templ) {
        a.act_time = templ->act_time;
        a.repeat_delay = templ->repeat_delay;
        a.repeat_cnt = templ->repeat_cnt;
        a.playback_delay = templ->playback_delay;
    }
    else {
        a.repeat_cnt = LV_ANIM_REPEAT_INFINITE;
        a.repeat_delay = 0;
        lv_anim_set_delay(&a, 1000);
    }
    lv_anim_set_var(&a, obj);
    lv_anim_set_exec_cb(&a, label_scroll_exec);
    int32_t end = label->long_mode == LV_LABEL_LONG_SCROLL ? cw - size.x
                                                            : -(size.x + lv_font_get_glyph_width(font, ' ', ' ') * 3);
    lv_anim_set_values(&a, 0, end);
    uint32_t dur = lv_obj_get_style_anim_duration(obj, 0);
    if(dur == 0) dur = (uint32_t)LV_ABS(end) * 1000 / 25; /* 25 pixels per second */
    lv_anim_set_duration(&a, dur);
    if(label->long_mode == LV_LABEL_LONG_SCROLL) {
        lv_anim_set_playback_duration(&a, dur);
        if(templ == NULL) lv_anim_set_playback_delay(&a, 1000);
    }
    lv_anim_start(&a);
}

static void label_changed(lv_obj_t * obj)
{
    lv_obj_refresh_self_size(obj);
    lv_obj_invalidate(obj);
    label_refr_anim(obj);
}

static void lv_label_event(const lv_obj_class_t * class_p, lv_event_t * e)
{
    LV_UNUSED(class_p);
    if(lv_obj_event_base(&lv_label_class, e) != LV_RESULT_OK) return;
    lv_obj_t * obj = (lv_obj_t *)e->current_target;
    lv_label_t * label = (lv_label_t *)obj;
    switch(e->code) {
        case LV_EVENT_GET_SELF_SIZE: {
            lv_point_t * p = (lv_point_t *)e->param;
            lv_point_t size;
            lv_text_get_size(&size, label->text, lv_obj_get_style_text_font(obj, 0),
                             lv_obj_get_style_text_letter_space(obj, 0), lv_obj_get_style_text_line_space(obj, 0),
                             label_wrap_width(obj), LV_TEXT_FLAG_NONE);
            p->x = LV_MAX(p->x, size.x);
            p->y = LV_MAX(p->y, size.y);
            break;
        }
        case LV_EVENT_SIZE_CHANGED:
        case LV_EVENT_STYLE_CHANGED: label_refr_anim(obj); break;
        case LV_EVENT_DRAW_MAIN: {
            lv_layer_t * layer = (lv_layer_t *)e->param;
            lv_area_t txt;
            lv_obj_get_content_coords(obj, &txt);
            lv_draw_label_dsc_t d;
            lv_draw_label_dsc_init(&d);
            lv_obj_init_draw_label_dsc(obj, LV_PART_MAIN, &d);
            d.text = label->text;
            if(label->long_mode == LV_LABEL_LONG_DOT)
                d.text = label_dot_text(label, d.font, d.letter_space, d.line_space, lv_area_get_width(&txt),
                                        lv_area_get_height(&txt));
            d.ofs_x = label->offset.x;
            d.ofs_y = label->offset.y;
            if(label_no_wrap(label)) d.flag = LV_TEXT_FLAG_EXPAND;
            /* The text is clipped to the label's content area. */
            lv_area_t saved = layer->_clip_area;
            lv_area_t clip;
            if(lv_area_intersect(&clip, &saved, &txt)) {
                layer->_clip_area = clip;
                lv_draw_label(layer, &d, &txt);
                if(label->long_mode == LV_LABEL_LONG_SCROLL_CIRCULAR && label->offset.x < 0) {
                    lv_point_t size;
                    lv_text_get_size(&size, label->text, d.font, d.letter_space, 0, LV_COORD_MAX, LV_TEXT_FLAG_NONE);
                    d.ofs_x += size.x + lv_font_get_glyph_width(d.font, ' ', ' ') * 3;
                    lv_draw_label(layer, &d, &txt);
                }
                layer->_clip_area = saved;
            }
            break;
        }
        default: break;
    }
}

void lv_label_set_text(lv_obj_t * obj, const char * text)
{
    lv_label_t * label = (lv_label_t *)obj;
    if(text == NULL) text = label->text;
    if(text == label->text && !label->static_txt) {
        label_changed(obj);
        return;
    }
    char * copy = lv_strdup(text);
    label_free_text(label);
    label->text = copy;
    label->static_txt = 0;
    label_changed(obj);
}

void lv_label_set_text_fmt(lv_obj_t * obj, const char * fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    va_list copy;
    va_copy(copy, args);
    int n = vsnprintf(NULL, 0, fmt, copy);
    va_end(copy);
    char * text = (char *)lv_malloc((size_t)(n > 0 ? n : 0) + 1);
    vsnprintf(text, (size_t)(n > 0 ? n : 0) + 1, fmt, args);
    va_end(args);
    lv_label_t * label = (lv_label_t *)obj;
    label_free_text(label);
    label->text = text;
    label->static_txt = 0;
    label_changed(obj);
}

void lv_label_set_text_static(lv_obj_t * obj, const char * text)
{
    lv_label_t * label = (lv_label_t *)obj;
    if(text == NULL) text = label->text;
    if(text != label->text) label_free_text(label);
    label->text = (char *)text;
    label->static_txt = 1;
    label_changed(obj);
}

void lv_label_set_long_mode(lv_obj_t * obj, lv_label_long_mode_t long_mode)
{
    ((lv_label_t *)obj)->long_mode = long_mode;
    label_changed(obj);
}
char * lv_label_get_text(const lv_obj_t * obj) { return ((const lv_label_t *)obj)->text; }
lv_label_long_mode_t lv_label_get_long_mode(const lv_obj_t * obj) { return ((const lv_label_t *)obj)->long_mode; }

/* ---------------- image ---------------- */

static void lv_image_constructor(const lv_obj_class_t * class_p, lv_obj_t * obj);
static void lv_image_destructor(const lv_obj_class_t * class_p, lv_obj_t * obj);
static void lv_image_event(const lv_obj_class_t * class_p, lv_event_t * e);

const lv_obj_class_t lv_image_class = {
    &lv_obj_class, lv_image_constructor, lv_image_destructor, lv_image_event, NULL, "lv_image", LV_SIZE_CONTENT,
    LV_SIZE_CONTENT, 0, 0, sizeof(lv_image_t), 0,
};

lv_obj_t * lv_image_create(lv_obj_t * parent)
{
    lv_obj_t * obj = lv_obj_class_create_obj(&lv_image_class, parent);
    lv_obj_class_init_obj(obj);
    return obj;
}

static void lv_image_constructor(const lv_obj_class_t * class_p, lv_obj_t * obj)
{
    LV_UNUSED(class_p);
    lv_image_t * img = (lv_image_t *)obj;
    img->src = NULL;
    img->src_type = LV_IMAGE_SRC_UNKNOWN;
    img->align = LV_IMAGE_ALIGN_CENTER;
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_CLICKABLE);
    lv_obj_add_flag(obj, LV_OBJ_FLAG_ADV_HITTEST);
}

static void image_free_src(lv_image_t * img)
{
    if(img->src_type == LV_IMAGE_SRC_FILE) lv_free((void *)img->src);
    img->src = NULL;
    img->src_type = LV_IMAGE_SRC_UNKNOWN;
    img->w = 0;
    img->h = 0;
}

static void lv_image_destructor(const lv_obj_class_t * class_p, lv_obj_t * obj)
{
    LV_UNUSED(class_p);
    image_free_src((lv_image_t *)obj);
}

void lv_image_set_src(lv_obj_t * obj, const void * src)
{
    lv_image_t * img = (lv_image_t *)obj;
    lv_obj_invalidate(obj);
    if(src == NULL) {
        image_free_src(img);
        lv_obj_refresh_self_size(obj);
        return;
    }
    lv_image_src_t type = lv_image_src_get_type(src);
    if(type != LV_IMAGE_SRC_VARIABLE && type != LV_IMAGE_SRC_FILE) {
        LV_LOG_WARN("unknown image source type");
        return;
    }
    lv_image_header_t header;
    if(lv_image_decoder_get_info(src, &header) != LV_RESULT_OK) {
        LV_LOG_WARN("failed to get image info: %s", type == LV_IMAGE_SRC_FILE ? (const char *)src : "variable");
        return;
    }
    if(type == LV_IMAGE_SRC_FILE) {
        if(img->src_type == LV_IMAGE_SRC_FILE && img->src && lv_strcmp((const char *)img->src, (const char *)src) == 0) {
            lv_image_cache_drop(img->src);
        }
        else {
            char * copy = lv_strdup((const char *)src);
            image_free_src(img);
            img->src = copy;
        }
    }
    else {
        image_free_src(img);
        img->src = src;
    }
    img->src_type = type;
    img->w = header.w;
    img->h = header.h;
    img->cf = header.cf;
    lv_obj_refresh_self_size(obj);
    lv_obj_invalidate(obj);
}

const void * lv_image_get_src(lv_obj_t * obj) { return ((lv_image_t *)obj)->src; }
void lv_image_set_inner_align(lv_obj_t * obj, lv_image_align_t align)
{
    ((lv_image_t *)obj)->align = align;
    lv_obj_invalidate(obj);
}
void lv_image_set_offset_x(lv_obj_t * obj, int32_t x)
{
    ((lv_image_t *)obj)->offset.x = x;
    lv_obj_invalidate(obj);
}
void lv_image_set_offset_y(lv_obj_t * obj, int32_t y)
{
    ((lv_image_t *)obj)->offset.y = y;
    lv_obj_invalidate(obj);
}
int32_t lv_image_get_src_width(lv_obj_t * obj) { return ((lv_image_t *)obj)->w; }
int32_t lv_image_get_src_height(lv_obj_t * obj) { return ((lv_image_t *)obj)->h; }

static void lv_image_event(const lv_obj_class_t * class_p, lv_event_t * e)
{
    LV_UNUSED(class_p);
    if(lv_obj_event_base(&lv_image_class, e) != LV_RESULT_OK) return;
    lv_obj_t * obj = (lv_obj_t *)e->current_target;
    lv_image_t * img = (lv_image_t *)obj;
    if(e->code == LV_EVENT_GET_SELF_SIZE) {
        lv_point_t * p = (lv_point_t *)e->param;
        p->x = LV_MAX(p->x, img->w);
        p->y = LV_MAX(p->y, img->h);
    }
    else if(e->code == LV_EVENT_DRAW_MAIN && img->src && img->w > 0 && img->h > 0) {
        lv_layer_t * layer = (lv_layer_t *)e->param;
        lv_area_t c;
        lv_obj_get_content_coords(obj, &c);
        int32_t cw = lv_area_get_width(&c), ch = lv_area_get_height(&c);
        int32_t x = c.x1, y = c.y1;
        switch(img->align) {
            case LV_IMAGE_ALIGN_TOP_MID: x += (cw - img->w) / 2; break;
            case LV_IMAGE_ALIGN_TOP_RIGHT: x += cw - img->w; break;
            case LV_IMAGE_ALIGN_BOTTOM_LEFT: y += ch - img->h; break;
            case LV_IMAGE_ALIGN_BOTTOM_MID: x += (cw - img->w) / 2; y += ch - img->h; break;
            case LV_IMAGE_ALIGN_BOTTOM_RIGHT: x += cw - img->w; y += ch - img->h; break;
            case LV_IMAGE_ALIGN_LEFT_MID: y += (ch - img->h) / 2; break;
            case LV_IMAGE_ALIGN_RIGHT_MID: x += cw - img->w; y += (ch - img->h) / 2; break;
            case LV_IMAGE_ALIGN_TOP_LEFT: break;
            default: x += (cw - img->w) / 2; y += (ch - img->h) / 2; break;
        }
        x += img->offset.x;
        y += img->offset.y;
        lv_area_t a;
        lv_area_set(&a, x, y, x + img->w - 1, y + img->h - 1);
        lv_draw_image_dsc_t d;
        lv_draw_image_dsc_init(&d);
        lv_obj_init_draw_image_dsc(obj, LV_PART_MAIN, &d);
        d.src = img->src;
        lv_area_t saved = layer->_clip_area;
        lv_area_t clip;
        if(lv_area_intersect(&clip, &saved, &obj->coords)) {
            layer->_clip_area = clip;
            lv_draw_image(layer, &d, &a);
            layer->_clip_area = saved;
        }
    }
}

/* ---------------- canvas ---------------- */

static void lv_canvas_constructor(const lv_obj_class_t * class_p, lv_obj_t * obj);

const lv_obj_class_t lv_canvas_class = {
    &lv_image_class, lv_canvas_constructor, NULL, NULL, NULL, "lv_canvas", 0, 0, 0, 0, sizeof(lv_canvas_t), 0,
};

lv_obj_t * lv_canvas_create(lv_obj_t * parent)
{
    lv_obj_t * obj = lv_obj_class_create_obj(&lv_canvas_class, parent);
    lv_obj_class_init_obj(obj);
    return obj;
}

static void lv_canvas_constructor(const lv_obj_class_t * class_p, lv_obj_t * obj)
{
    LV_UNUSED(class_p);
    ((lv_canvas_t *)obj)->draw_buf = NULL;
}

void lv_canvas_set_buffer(lv_obj_t * obj, void * buf, int32_t w, int32_t h, lv_color_format_t cf)
{
    lv_canvas_t * canvas = (lv_canvas_t *)obj;
    uint32_t stride = lv_draw_buf_width_to_stride((uint32_t)w, cf);
    uint32_t size = stride * (uint32_t)h + (LV_COLOR_FORMAT_IS_INDEXED(cf) ? LV_COLOR_INDEXED_PALETTE_SIZE(cf) * 4 : 0);
    lv_draw_buf_init(&canvas->static_buf, (uint32_t)w, (uint32_t)h, cf, stride, buf, size);
    canvas->draw_buf = &canvas->static_buf;
    lv_image_set_src(obj, NULL);
    lv_image_set_src(obj, canvas->draw_buf);
}

void lv_canvas_set_draw_buf(lv_obj_t * obj, lv_draw_buf_t * draw_buf)
{
    lv_canvas_t * canvas = (lv_canvas_t *)obj;
    canvas->draw_buf = draw_buf;
    lv_image_set_src(obj, NULL);
    if(draw_buf) lv_image_set_src(obj, draw_buf);
}

lv_draw_buf_t * lv_canvas_get_draw_buf(lv_obj_t * obj) { return ((lv_canvas_t *)obj)->draw_buf; }
const void * lv_canvas_get_buf(lv_obj_t * obj)
{
    lv_draw_buf_t * b = ((lv_canvas_t *)obj)->draw_buf;
    return b ? b->data : NULL;
}

void lv_canvas_set_px(lv_obj_t * obj, int32_t x, int32_t y, lv_color_t c, lv_opa_t opa)
{
    lv_draw_buf_t * b = ((lv_canvas_t *)obj)->draw_buf;
    if(b == NULL || x < 0 || y < 0 || x >= (int32_t)b->header.w || y >= (int32_t)b->header.h) return;
    lv_color_format_t cf = (lv_color_format_t)b->header.cf;
    uint8_t * p = (uint8_t *)lv_draw_buf_goto_xy(b, (uint32_t)x, (uint32_t)y);
    if(LV_COLOR_FORMAT_IS_INDEXED(cf) || LV_COLOR_FORMAT_IS_ALPHA_ONLY(cf)) {
        /* Indexed canvases take the palette index from the colour's blue channel; alpha-only from opa. */
        uint32_t bpp = lv_color_format_get_bpp(cf);
        uint32_t v = LV_COLOR_FORMAT_IS_INDEXED(cf) ? c.blue : (uint32_t)opa >> (8 - bpp);
        uint32_t bit = (uint32_t)x * bpp;
        uint32_t shift = 8 - bpp - (bit & 7);
        uint32_t mask = ((1U << bpp) - 1) << shift;
        *p = (uint8_t)((*p & ~mask) | ((v << shift) & mask));
    }
    else if(cf == LV_COLOR_FORMAT_RGB888) {
        p[0] = c.blue;
        p[1] = c.green;
        p[2] = c.red;
    }
    else if(cf == LV_COLOR_FORMAT_ARGB8888 || cf == LV_COLOR_FORMAT_XRGB8888) {
        p[0] = c.blue;
        p[1] = c.green;
        p[2] = c.red;
        p[3] = cf == LV_COLOR_FORMAT_ARGB8888 ? opa : 0xFF;
    }
    else if(cf == LV_COLOR_FORMAT_L8) p[0] = lv_color_luminance(c);
    lv_obj_invalidate(obj);
}

lv_color32_t lv_canvas_get_px(lv_obj_t * obj, int32_t x, int32_t y)
{
    lv_color32_t r = {0, 0, 0, 0};
    lv_draw_buf_t * b = ((lv_canvas_t *)obj)->draw_buf;
    if(b == NULL || x < 0 || y < 0 || x >= (int32_t)b->header.w || y >= (int32_t)b->header.h) return r;
    lv_color_format_t cf = (lv_color_format_t)b->header.cf;
    const uint8_t * p = (const uint8_t *)lv_draw_buf_goto_xy(b, (uint32_t)x, (uint32_t)y);
    if(LV_COLOR_FORMAT_IS_INDEXED(cf)) {
        uint32_t bpp = lv_color_format_get_bpp(cf);
        uint32_t bit = (uint32_t)x * bpp;
        uint32_t idx = (*p >> (8 - bpp - (bit & 7))) & ((1U << bpp) - 1);
        return ((const lv_color32_t *)b->data)[idx];
    }
    if(cf == LV_COLOR_FORMAT_RGB888) return lv_color32_make(p[2], p[1], p[0], 0xFF);
    if(cf == LV_COLOR_FORMAT_ARGB8888) return lv_color32_make(p[2], p[1], p[0], p[3]);
    if(cf == LV_COLOR_FORMAT_XRGB8888) return lv_color32_make(p[2], p[1], p[0], 0xFF);
    if(cf == LV_COLOR_FORMAT_L8) return lv_color32_make(p[0], p[0], p[0], 0xFF);
    return r;
}

void lv_canvas_set_palette(lv_obj_t * obj, uint8_t index, lv_color32_t color)
{
    lv_draw_buf_t * b = ((lv_canvas_t *)obj)->draw_buf;
    if(b == NULL || !LV_COLOR_FORMAT_IS_INDEXED(b->header.cf)) return;
    if(index >= LV_COLOR_INDEXED_PALETTE_SIZE(b->header.cf)) return;
    ((lv_color32_t *)b->data)[index] = color;
    lv_obj_invalidate(obj);
}

void lv_canvas_fill_bg(lv_obj_t * obj, lv_color_t color, lv_opa_t opa)
{
    lv_draw_buf_t * b = ((lv_canvas_t *)obj)->draw_buf;
    if(b == NULL) return;
    for(uint32_t y = 0; y < b->header.h; y++)
        for(uint32_t x = 0; x < b->header.w; x++) {
            lv_color_format_t cf = (lv_color_format_t)b->header.cf;
            if(LV_COLOR_FORMAT_IS_INDEXED(cf)) continue;
            uint8_t * p = (uint8_t *)lv_draw_buf_goto_xy(b, x, y);
            if(cf == LV_COLOR_FORMAT_RGB888) {
                p[0] = color.blue;
                p[1] = color.green;
                p[2] = color.red;
            }
            else if(cf == LV_COLOR_FORMAT_ARGB8888 || cf == LV_COLOR_FORMAT_XRGB8888) {
                p[0] = color.blue;
                p[1] = color.green;
                p[2] = color.red;
                p[3] = cf == LV_COLOR_FORMAT_ARGB8888 ? opa : 0xFF;
            }
            else if(cf == LV_COLOR_FORMAT_L8) p[0] = lv_color_luminance(color);
            else if(cf == LV_COLOR_FORMAT_A8) p[0] = opa;
        }
    lv_obj_invalidate(obj);
}

void lv_canvas_init_layer(lv_obj_t * obj, lv_layer_t * layer)
{
    lv_draw_buf_t * b = ((lv_canvas_t *)obj)->draw_buf;
    lv_layer_init(layer);
    if(b == NULL) return;
    layer->draw_buf = b;
    layer->color_format = (lv_color_format_t)b->header.cf;
    lv_area_set(&layer->buf_area, 0, 0, (int32_t)b->header.w - 1, (int32_t)b->header.h - 1);
    layer->_clip_area = layer->buf_area;
}

void lv_canvas_finish_layer(lv_obj_t * obj, lv_layer_t * layer)
{
    lv_draw_dispatch_wait_layer_(layer);
    lv_obj_invalidate(obj);
}

/* ---------------- bar ---------------- */

static void lv_bar_constructor(const lv_obj_class_t * class_p, lv_obj_t * obj);
static void lv_bar_event(const lv_obj_class_t * class_p, lv_event_t * e);

const lv_obj_class_t lv_bar_class = {
    &lv_obj_class, lv_bar_constructor, NULL, lv_bar_event, NULL, "lv_bar", LV_DPI_DEF * 2, LV_DPI_DEF / 10, 0, 0,
    sizeof(lv_bar_t), 0,
};

lv_obj_t * lv_bar_create(lv_obj_t * parent)
{
    lv_obj_t * obj = lv_obj_class_create_obj(&lv_bar_class, parent);
    lv_obj_class_init_obj(obj);
    return obj;
}

static void lv_bar_constructor(const lv_obj_class_t * class_p, lv_obj_t * obj)
{
    LV_UNUSED(class_p);
    lv_bar_t * bar = (lv_bar_t *)obj;
    bar->min_value = 0;
    bar->max_value = 100;
    bar->cur_value = 0;
    bar->start_value = 0;
    bar->mode = LV_BAR_MODE_NORMAL;
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_CHECKABLE);
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_SCROLLABLE);
}

static void lv_bar_event(const lv_obj_class_t * class_p, lv_event_t * e)
{
    LV_UNUSED(class_p);
    if(lv_obj_event_base(&lv_bar_class, e) != LV_RESULT_OK) return;
    if(e->code != LV_EVENT_DRAW_MAIN) return;
    lv_obj_t * obj = (lv_obj_t *)e->current_target;
    lv_bar_t * bar = (lv_bar_t *)obj;
    lv_area_t ind;
    lv_obj_get_content_coords(obj, &ind);
    int32_t range = bar->max_value - bar->min_value;
    if(range <= 0) return;
    int32_t from = bar->mode == LV_BAR_MODE_RANGE ? bar->start_value : bar->min_value;
    bool hor = lv_area_get_width(&ind) >= lv_area_get_height(&ind);
    int32_t len = hor ? lv_area_get_width(&ind) : lv_area_get_height(&ind);
    int32_t a = (int32_t)((int64_t)len * (from - bar->min_value) / range);
    int32_t b = (int32_t)((int64_t)len * (bar->cur_value - bar->min_value) / range);
    if(b <= a) return;
    if(hor) {
        ind.x2 = ind.x1 + b - 1;
        ind.x1 += a;
    }
    else {
        ind.y1 = ind.y2 - b + 1;
        ind.y2 -= a;
    }
    lv_draw_rect_dsc_t d;
    lv_draw_rect_dsc_init(&d);
    lv_obj_init_draw_rect_dsc(obj, LV_PART_INDICATOR, &d);
    lv_draw_rect((lv_layer_t *)e->param, &d, &ind);
}

void lv_bar_set_value(lv_obj_t * obj, int32_t value, lv_anim_enable_t anim)
{
    LV_UNUSED(anim);
    lv_bar_t * bar = (lv_bar_t *)obj;
    value = LV_CLAMP(bar->min_value, value, bar->max_value);
    if(value == bar->cur_value) return;
    bar->cur_value = value;
    lv_obj_invalidate(obj);
}
void lv_bar_set_start_value(lv_obj_t * obj, int32_t start_value, lv_anim_enable_t anim)
{
    LV_UNUSED(anim);
    lv_bar_t * bar = (lv_bar_t *)obj;
    bar->start_value = LV_CLAMP(bar->min_value, start_value, bar->cur_value);
    lv_obj_invalidate(obj);
}
void lv_bar_set_range(lv_obj_t * obj, int32_t min, int32_t max)
{
    lv_bar_t * bar = (lv_bar_t *)obj;
    if(min > max) {
        int32_t t = min;
        min = max;
        max = t;
    }
    bar->min_value = min;
    bar->max_value = max;
    bar->cur_value = LV_CLAMP(min, bar->cur_value, max);
    bar->start_value = LV_CLAMP(min, bar->start_value, bar->cur_value);
    lv_obj_invalidate(obj);
}
void lv_bar_set_mode(lv_obj_t * obj, lv_bar_mode_t mode)
{
    ((lv_bar_t *)obj)->mode = mode;
    lv_obj_invalidate(obj);
}
int32_t lv_bar_get_value(const lv_obj_t * obj) { return ((const lv_bar_t *)obj)->cur_value; }
int32_t lv_bar_get_min_value(const lv_obj_t * obj) { return ((const lv_bar_t *)obj)->min_value; }
int32_t lv_bar_get_max_value(const lv_obj_t * obj) { return ((const lv_bar_t *)obj)->max_value; }
