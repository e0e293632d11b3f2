/* The LVGL 9 API subset of the updater image (see README.md). */
#pragma once
#ifndef LVGL_H
#define LVGL_H
#define LV_LVGL_H_INCLUDE_SIMPLE 1

#include "src/misc/lv_types.h"
#include "src/misc/lv_color.h"
#include "src/stdlib/lv_mem.h"
#include "src/misc/lv_log.h"
#include "src/tick/lv_tick.h"
#include "src/osal/lv_os.h"
#include "src/misc/lv_timer.h"
#include "src/misc/lv_anim.h"
#include "src/misc/lv_fs.h"
#include "src/misc/lv_style.h"
#include "src/font/lv_font.h"
#include "src/draw/lv_draw.h"
#include "src/core/lv_obj.h"
#include "src/display/lv_display.h"
#include "src/themes/lv_theme.h"
#include "src/widgets/lv_label.h"
#include "src/widgets/lv_image.h"
#include "src/widgets/lv_canvas.h"
#include "src/widgets/lv_bar.h"

#ifdef __cplusplus
extern "C" {
#endif

/** Initialises the library: lock, timers, file systems, decoders and the "swdraw" render thread. */
void lv_init(void);
/** Deletes every display and stops the render thread; lv_init may be called again. */
void lv_deinit(void);
bool lv_is_initialized(void);

#ifdef __cplusplus
}
#endif
#endif
