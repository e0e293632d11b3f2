#pragma once
#include "lv_types.h"
#include "lv_color.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Plain constants rather than enumerations, so that C++ code may combine parts and states. */
#define LV_STATE_DEFAULT 0x0000u
#define LV_STATE_CHECKED 0x0001u
#define LV_STATE_FOCUSED 0x0002u
#define LV_STATE_FOCUS_KEY 0x0004u
#define LV_STATE_EDITED 0x0008u
#define LV_STATE_HOVERED 0x0010u
#define LV_STATE_PRESSED 0x0020u
#define LV_STATE_SCROLLED 0x0040u
#define LV_STATE_DISABLED 0x0080u
#define LV_STATE_USER_1 0x1000u
#define LV_STATE_USER_2 0x2000u
#define LV_STATE_USER_3 0x4000u
#define LV_STATE_USER_4 0x8000u
#define LV_STATE_ANY 0xFFFFu

#define LV_PART_MAIN 0x000000u
#define LV_PART_SCROLLBAR 0x010000u
#define LV_PART_INDICATOR 0x020000u
#define LV_PART_KNOB 0x030000u
#define LV_PART_SELECTED 0x040000u
#define LV_PART_ITEMS 0x050000u
#define LV_PART_CURSOR 0x060000u
#define LV_PART_CUSTOM_FIRST 0x080000u
#define LV_PART_ANY 0x0F0000u

typedef enum {
    LV_GRAD_DIR_NONE = 0,
    LV_GRAD_DIR_VER = 1,
    LV_GRAD_DIR_HOR = 2,
} lv_grad_dir_t;

typedef enum {
    LV_BLEND_MODE_NORMAL,
    LV_BLEND_MODE_ADDITIVE,
    LV_BLEND_MODE_SUBTRACTIVE,
    LV_BLEND_MODE_MULTIPLY,
} lv_blend_mode_t;

typedef enum {
    LV_TEXT_DECOR_NONE = 0x00,
    LV_TEXT_DECOR_UNDERLINE = 0x01,
    LV_TEXT_DECOR_STRIKETHROUGH = 0x02,
} lv_text_decor_t;

typedef enum {
    LV_BORDER_SIDE_NONE = 0x00,
    LV_BORDER_SIDE_BOTTOM = 0x01,
    LV_BORDER_SIDE_TOP = 0x02,
    LV_BORDER_SIDE_LEFT = 0x04,
    LV_BORDER_SIDE_RIGHT = 0x08,
    LV_BORDER_SIDE_FULL = 0x0F,
    LV_BORDER_SIDE_INTERNAL = 0x10,
} lv_border_side_t;

typedef enum {
    LV_TEXT_ALIGN_AUTO,
    LV_TEXT_ALIGN_LEFT,
    LV_TEXT_ALIGN_CENTER,
    LV_TEXT_ALIGN_RIGHT,
} lv_text_align_t;

typedef enum {
    LV_BASE_DIR_LTR = 0x00,
    LV_BASE_DIR_RTL = 0x01,
    LV_BASE_DIR_AUTO = 0x02,
} lv_base_dir_t;

typedef enum {
    LV_LAYOUT_NONE = 0,
    LV_LAYOUT_FLEX,
    LV_LAYOUT_GRID,
} lv_layout_t;

#define _LV_FLEX_COLUMN (1 << 0)
#define _LV_FLEX_WRAP (1 << 2)
#define _LV_FLEX_REVERSE (1 << 3)

typedef enum {
    LV_FLEX_ALIGN_START,
    LV_FLEX_ALIGN_END,
    LV_FLEX_ALIGN_CENTER,
    LV_FLEX_ALIGN_SPACE_EVENLY,
    LV_FLEX_ALIGN_SPACE_AROUND,
    LV_FLEX_ALIGN_SPACE_BETWEEN,
} lv_flex_align_t;

typedef enum {
    LV_FLEX_FLOW_ROW = 0x00,
    LV_FLEX_FLOW_COLUMN = _LV_FLEX_COLUMN,
    LV_FLEX_FLOW_ROW_WRAP = LV_FLEX_FLOW_ROW | _LV_FLEX_WRAP,
    LV_FLEX_FLOW_ROW_REVERSE = LV_FLEX_FLOW_ROW | _LV_FLEX_REVERSE,
    LV_FLEX_FLOW_ROW_WRAP_REVERSE = LV_FLEX_FLOW_ROW | _LV_FLEX_WRAP | _LV_FLEX_REVERSE,
    LV_FLEX_FLOW_COLUMN_WRAP = LV_FLEX_FLOW_COLUMN | _LV_FLEX_WRAP,
    LV_FLEX_FLOW_COLUMN_REVERSE = LV_FLEX_FLOW_COLUMN | _LV_FLEX_REVERSE,
    LV_FLEX_FLOW_COLUMN_WRAP_REVERSE = LV_FLEX_FLOW_COLUMN | _LV_FLEX_WRAP | _LV_FLEX_REVERSE,
} lv_flex_flow_t;

typedef struct {
    lv_color_t color;
    lv_opa_t opa;
    uint8_t frac; /* 0..255 along the object */
} lv_gradient_stop_t;

typedef struct {
    lv_gradient_stop_t stops[LV_GRADIENT_MAX_STOPS];
    uint8_t stops_count;
    lv_grad_dir_t dir : 3;
} lv_grad_dsc_t;

/** Fills the first `num_stops` stops (at most LV_GRADIENT_MAX_STOPS); opa and fracs may be null. */
void lv_grad_init_stops(lv_grad_dsc_t * grad, const lv_color_t colors[], const lv_opa_t opa[], const uint8_t fracs[],
                        int num_stops);
static inline void lv_grad_horizontal_init(lv_grad_dsc_t * grad) { grad->dir = LV_GRAD_DIR_HOR; }
static inline void lv_grad_vertical_init(lv_grad_dsc_t * grad) { grad->dir = LV_GRAD_DIR_VER; }

typedef union {
    int32_t num;
    const void * ptr;
    lv_color_t color;
} lv_style_value_t;

typedef uint8_t lv_style_prop_t;

/* Every property: lower name, upper name, C type, union member. Inheritable: the text ones. */
#define LV_STYLE_PROPS(PROP_)                                                  \
    PROP_(width, WIDTH, int32_t, num)                                          \
    PROP_(min_width, MIN_WIDTH, int32_t, num)                                  \
    PROP_(max_width, MAX_WIDTH, int32_t, num)                                  \
    PROP_(height, HEIGHT, int32_t, num)                                        \
    PROP_(min_height, MIN_HEIGHT, int32_t, num)                                \
    PROP_(max_height, MAX_HEIGHT, int32_t, num)                                \
    PROP_(length, LENGTH, int32_t, num)                                        \
    PROP_(x, X, int32_t, num)                                                  \
    PROP_(y, Y, int32_t, num)                                                  \
    PROP_(align, ALIGN, lv_align_t, num)                                       \
    PROP_(radius, RADIUS, int32_t, num)                                        \
    PROP_(pad_top, PAD_TOP, int32_t, num)                                      \
    PROP_(pad_bottom, PAD_BOTTOM, int32_t, num)                                \
    PROP_(pad_left, PAD_LEFT, int32_t, num)                                    \
    PROP_(pad_right, PAD_RIGHT, int32_t, num)                                  \
    PROP_(pad_row, PAD_ROW, int32_t, num)                                      \
    PROP_(pad_column, PAD_COLUMN, int32_t, num)                                \
    PROP_(margin_top, MARGIN_TOP, int32_t, num)                                \
    PROP_(margin_bottom, MARGIN_BOTTOM, int32_t, num)                          \
    PROP_(margin_left, MARGIN_LEFT, int32_t, num)                              \
    PROP_(margin_right, MARGIN_RIGHT, int32_t, num)                            \
    PROP_(bg_color, BG_COLOR, lv_color_t, color)                               \
    PROP_(bg_opa, BG_OPA, lv_opa_t, num)                                       \
    PROP_(bg_grad_color, BG_GRAD_COLOR, lv_color_t, color)                     \
    PROP_(bg_grad_dir, BG_GRAD_DIR, lv_grad_dir_t, num)                        \
    PROP_(bg_main_stop, BG_MAIN_STOP, int32_t, num)                            \
    PROP_(bg_grad_stop, BG_GRAD_STOP, int32_t, num)                            \
    PROP_(bg_main_opa, BG_MAIN_OPA, lv_opa_t, num)                             \
    PROP_(bg_grad_opa, BG_GRAD_OPA, lv_opa_t, num)                             \
    PROP_(bg_grad, BG_GRAD, const lv_grad_dsc_t *, ptr)                        \
    PROP_(border_color, BORDER_COLOR, lv_color_t, color)                       \
    PROP_(border_opa, BORDER_OPA, lv_opa_t, num)                               \
    PROP_(border_width, BORDER_WIDTH, int32_t, num)                            \
    PROP_(border_side, BORDER_SIDE, lv_border_side_t, num)                     \
    PROP_(outline_width, OUTLINE_WIDTH, int32_t, num)                          \
    PROP_(outline_color, OUTLINE_COLOR, lv_color_t, color)                     \
    PROP_(outline_opa, OUTLINE_OPA, lv_opa_t, num)                             \
    PROP_(outline_pad, OUTLINE_PAD, int32_t, num)                              \
    PROP_(image_opa, IMAGE_OPA, lv_opa_t, num)                                 \
    PROP_(image_recolor, IMAGE_RECOLOR, lv_color_t, color)                     \
    PROP_(image_recolor_opa, IMAGE_RECOLOR_OPA, lv_opa_t, num)                 \
    PROP_(text_color, TEXT_COLOR, lv_color_t, color)                           \
    PROP_(text_opa, TEXT_OPA, lv_opa_t, num)                                   \
    PROP_(text_font, TEXT_FONT, const lv_font_t *, ptr)                        \
    PROP_(text_letter_space, TEXT_LETTER_SPACE, int32_t, num)                  \
    PROP_(text_line_space, TEXT_LINE_SPACE, int32_t, num)                      \
    PROP_(text_decor, TEXT_DECOR, lv_text_decor_t, num)                        \
    PROP_(text_align, TEXT_ALIGN, lv_text_align_t, num)                        \
    PROP_(opa, OPA, lv_opa_t, num)                                             \
    PROP_(clip_corner, CLIP_CORNER, bool, num)                                 \
    PROP_(blend_mode, BLEND_MODE, lv_blend_mode_t, num)                        \
    PROP_(anim, ANIM, const lv_anim_t *, ptr)                                  \
    PROP_(anim_duration, ANIM_DURATION, uint32_t, num)                         \
    PROP_(base_dir, BASE_DIR, lv_base_dir_t, num)                              \
    PROP_(layout, LAYOUT, uint16_t, num)                                       \
    PROP_(flex_flow, FLEX_FLOW, lv_flex_flow_t, num)                           \
    PROP_(flex_main_place, FLEX_MAIN_PLACE, lv_flex_align_t, num)              \
    PROP_(flex_cross_place, FLEX_CROSS_PLACE, lv_flex_align_t, num)            \
    PROP_(flex_track_place, FLEX_TRACK_PLACE, lv_flex_align_t, num)            \
    PROP_(flex_grow, FLEX_GROW, uint8_t, num)

enum {
    LV_STYLE_PROP_INV = 0,
#define LV_STYLE_ENUM_(l, U, t, f) LV_STYLE_##U,
    LV_STYLE_PROPS(LV_STYLE_ENUM_)
#undef LV_STYLE_ENUM_
    LV_STYLE_LAST_BUILT_IN_PROP,
    LV_STYLE_PROP_ANY = 0xFF,
};

typedef struct {
    lv_style_prop_t prop;
    lv_style_value_t value;
} lv_style_const_prop_t;

/** A set of properties shared by objects; init before use, reset to free. */
typedef struct {
    lv_style_const_prop_t * props_;
    uint8_t prop_cnt;
} lv_style_t;

void lv_style_init(lv_style_t * style);
void lv_style_reset(lv_style_t * style);
void lv_style_set_prop(lv_style_t * style, lv_style_prop_t prop, lv_style_value_t value);
/** LV_RESULT_OK and the value if the style has the property. */
lv_result_t lv_style_get_prop(const lv_style_t * style, lv_style_prop_t prop, lv_style_value_t * value);
bool lv_style_remove_prop(lv_style_t * style, lv_style_prop_t prop);
bool lv_style_is_empty(const lv_style_t * style);
bool lv_style_prop_is_inheritable(lv_style_prop_t prop);
bool lv_style_prop_affects_layout(lv_style_prop_t prop);
lv_style_value_t lv_style_prop_get_default(lv_style_prop_t prop);

static inline lv_style_value_t lv_style_value_num_(int32_t v)
{
    lv_style_value_t r;
    r.ptr = NULL;
    r.num = v;
    return r;
}
static inline lv_style_value_t lv_style_value_ptr_(const void * v)
{
    lv_style_value_t r;
    r.ptr = v;
    return r;
}
static inline lv_style_value_t lv_style_value_color_(lv_color_t v)
{
    lv_style_value_t r;
    r.ptr = NULL;
    r.color = v;
    return r;
}
#define lv_style_value_int32_t_(v) lv_style_value_num_((int32_t)(v))
#define LV_STYLE_WRAP_num(v) lv_style_value_num_((int32_t)(v))
#define LV_STYLE_WRAP_ptr(v) lv_style_value_ptr_((const void *)(v))
#define LV_STYLE_WRAP_color(v) lv_style_value_color_(v)

#define LV_STYLE_SETTER_(l, U, t, f) \
    static inline void lv_style_set_##l(lv_style_t * style, t value) { lv_style_set_prop(style, LV_STYLE_##U, LV_STYLE_WRAP_##f(value)); }
LV_STYLE_PROPS(LV_STYLE_SETTER_)
#undef LV_STYLE_SETTER_

static inline void lv_style_set_size(lv_style_t * style, int32_t width, int32_t height)
{
    lv_style_set_width(style, width);
    lv_style_set_height(style, height);
}
static inline void lv_style_set_pad_all(lv_style_t * style, int32_t value)
{
    lv_style_set_pad_left(style, value);
    lv_style_set_pad_right(style, value);
    lv_style_set_pad_top(style, value);
    lv_style_set_pad_bottom(style, value);
}
static inline void lv_style_set_pad_hor(lv_style_t * style, int32_t value)
{
    lv_style_set_pad_left(style, value);
    lv_style_set_pad_right(style, value);
}
static inline void lv_style_set_pad_ver(lv_style_t * style, int32_t value)
{
    lv_style_set_pad_top(style, value);
    lv_style_set_pad_bottom(style, value);
}
static inline void lv_style_set_pad_gap(lv_style_t * style, int32_t value)
{
    lv_style_set_pad_row(style, value);
    lv_style_set_pad_column(style, value);
}
static inline void lv_style_set_margin_all(lv_style_t * style, int32_t value)
{
    lv_style_set_margin_left(style, value);
    lv_style_set_margin_right(style, value);
    lv_style_set_margin_top(style, value);
    lv_style_set_margin_bottom(style, value);
}
static inline void lv_style_set_margin_hor(lv_style_t * style, int32_t value)
{
    lv_style_set_margin_left(style, value);
    lv_style_set_margin_right(style, value);
}
static inline void lv_style_set_margin_ver(lv_style_t * style, int32_t value)
{
    lv_style_set_margin_top(style, value);
    lv_style_set_margin_bottom(style, value);
}

#ifdef __cplusplus
}
#endif
