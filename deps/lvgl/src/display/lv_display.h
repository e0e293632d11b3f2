#pragma once
#include "../core/lv_obj.h"
#include "../misc/lv_timer.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    LV_DISPLAY_RENDER_MODE_PARTIAL,
    LV_DISPLAY_RENDER_MODE_DIRECT,
    LV_DISPLAY_RENDER_MODE_FULL,
} lv_display_render_mode_t;

typedef enum {
    LV_DISPLAY_ROTATION_0 = 0,
    LV_DISPLAY_ROTATION_90,
    LV_DISPLAY_ROTATION_180,
    LV_DISPLAY_ROTATION_270,
} lv_display_rotation_t;

typedef enum {
    LV_SCR_LOAD_ANIM_NONE,
} lv_screen_load_anim_t;

typedef void (*lv_display_flush_cb_t)(lv_display_t * disp, const lv_area_t * area, uint8_t * px_map);

struct _lv_display_t {
    int32_t hor_res;
    int32_t ver_res;
    lv_color_format_t color_format;
    lv_display_render_mode_t render_mode;
    uint8_t * buf_1;
    uint8_t * buf_2;
    uint32_t buf_size;
    lv_draw_buf_t draw_buf_;
    lv_display_flush_cb_t flush_cb;
    volatile int flushing;
    int flushing_last;
    lv_obj_t ** screens;
    uint32_t screen_cnt;
    lv_obj_t * act_scr;
    lv_obj_t * bottom_layer;
    lv_obj_t * top_layer;
    lv_obj_t * sys_layer;
    lv_theme_t * theme;
    lv_timer_t * refr_timer;
    lv_area_t inv_areas[LV_INV_BUF_SIZE];
    uint32_t inv_p;
    int32_t inv_en_cnt;
    bool layout_dirty_;
    bool rendering_in_progress;
    lv_event_list_t event_list_;
    void * user_data;
    void * driver_data;
    lv_display_t * next_;
};

/** Creates a display with its screen and its bottom, top and system layers; the first is the default. */
lv_display_t * lv_display_create(int32_t hor_res, int32_t ver_res);
void lv_display_delete(lv_display_t * disp);
void lv_display_set_default(lv_display_t * disp);
lv_display_t * lv_display_get_default(void);
lv_display_t * lv_display_get_next(lv_display_t * disp);
void lv_display_set_resolution(lv_display_t * disp, int32_t hor_res, int32_t ver_res);
int32_t lv_display_get_horizontal_resolution(const lv_display_t * disp);
int32_t lv_display_get_vertical_resolution(const lv_display_t * disp);
/** Direct and full modes need a buffer of the whole screen (width x height x pixel size bytes). */
void lv_display_set_buffers(lv_display_t * disp, void * buf1, void * buf2, uint32_t buf_size,
                            lv_display_render_mode_t render_mode);
void lv_display_set_flush_cb(lv_display_t * disp, lv_display_flush_cb_t flush_cb);
void lv_display_set_color_format(lv_display_t * disp, lv_color_format_t color_format);
lv_color_format_t lv_display_get_color_format(lv_display_t * disp);
/** Tells the library the flush callback is done with the buffer. */
void lv_display_flush_ready(lv_display_t * disp);
bool lv_display_flush_is_last(lv_display_t * disp);
static inline void lv_display_set_user_data(lv_display_t * disp, void * user_data) { disp->user_data = user_data; }
static inline void * lv_display_get_user_data(lv_display_t * disp) { return disp->user_data; }
static inline void lv_display_set_driver_data(lv_display_t * disp, void * d) { disp->driver_data = d; }
static inline void * lv_display_get_driver_data(lv_display_t * disp) { return disp->driver_data; }
void lv_display_set_theme(lv_display_t * disp, lv_theme_t * th);
lv_theme_t * lv_display_get_theme(lv_display_t * disp);
void lv_display_add_event_cb(lv_display_t * disp, lv_event_cb_t event_cb, lv_event_code_t filter, void * user_data);
uint32_t lv_display_get_event_count(lv_display_t * disp);
lv_event_dsc_t * lv_display_get_event_dsc(lv_display_t * disp, uint32_t index);
bool lv_display_delete_event(lv_display_t * disp, uint32_t index);
uint32_t lv_display_remove_event_cb_with_user_data(lv_display_t * disp, lv_event_cb_t event_cb, void * user_data);
lv_result_t lv_display_send_event(lv_display_t * disp, lv_event_code_t code, void * param);
lv_display_t * lv_event_get_display(lv_event_t * e);
lv_obj_t * lv_display_get_screen_active(lv_display_t * disp);
lv_obj_t * lv_display_get_layer_top(lv_display_t * disp);
lv_obj_t * lv_display_get_layer_sys(lv_display_t * disp);
lv_obj_t * lv_display_get_layer_bottom(lv_display_t * disp);
void lv_screen_load(lv_obj_t * scr);
static inline lv_obj_t * lv_screen_active(void) { return lv_display_get_screen_active(lv_display_get_default()); }
static inline lv_obj_t * lv_layer_top(void) { return lv_display_get_layer_top(lv_display_get_default()); }
static inline lv_obj_t * lv_layer_sys(void) { return lv_display_get_layer_sys(lv_display_get_default()); }
static inline lv_obj_t * lv_layer_bottom(void) { return lv_display_get_layer_bottom(lv_display_get_default()); }
lv_timer_t * lv_display_get_refr_timer(lv_display_t * disp);
void lv_display_delete_refr_timer(lv_display_t * disp);
void lv_display_enable_invalidation(lv_display_t * disp, bool en);
bool lv_display_is_invalidation_enabled(lv_display_t * disp);
int32_t lv_display_get_dpi(const lv_display_t * disp);
int32_t lv_dpx(int32_t n);
/** Adds an area to redraw at the next refresh. */
void lv_inv_area(lv_display_t * disp, const lv_area_t * area_p);
/** Renders and flushes what is invalid on `disp` (null: every display) now. */
void lv_refr_now(lv_display_t * disp);
/** The refresh timer's callback (period LV_DEF_REFR_PERIOD). */
void lv_display_refr_timer(lv_timer_t * timer);

#ifdef __cplusplus
}
#endif
