#pragma once
#include "lv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define LV_NO_TIMER_READY 0xFFFFFFFF

typedef void (*lv_timer_cb_t)(lv_timer_t *);

struct _lv_timer_t {
    uint32_t period;
    uint32_t last_run;
    lv_timer_cb_t timer_cb;
    void * user_data;
    int32_t repeat_count; /* -1: forever */
    volatile int paused;
    uint32_t auto_delete : 1;
    lv_timer_t * next_;
    bool deleted_;
};

/** Runs every timer that is due; takes and releases the global lock itself.
 *  Returns the time in ms until the next timer is due. */
uint32_t lv_timer_handler(void);
lv_timer_t * lv_timer_create_basic(void);
lv_timer_t * lv_timer_create(lv_timer_cb_t timer_xcb, uint32_t period, void * user_data);
void lv_timer_delete(lv_timer_t * timer);
void lv_timer_pause(lv_timer_t * timer);
void lv_timer_resume(lv_timer_t * timer);
void lv_timer_set_cb(lv_timer_t * timer, lv_timer_cb_t timer_cb);
void lv_timer_set_period(lv_timer_t * timer, uint32_t period);
/** Makes the timer run on the next call of lv_timer_handler. */
void lv_timer_ready(lv_timer_t * timer);
void lv_timer_set_repeat_count(lv_timer_t * timer, int32_t repeat_count);
void lv_timer_set_auto_delete(lv_timer_t * timer, bool auto_delete);
void lv_timer_set_user_data(lv_timer_t * timer, void * user_data);
void lv_timer_reset(lv_timer_t * timer);
void lv_timer_enable(bool en);
lv_timer_t * lv_timer_get_next(lv_timer_t * timer);
static inline void * lv_timer_get_user_data(lv_timer_t * timer) { return timer->user_data; }
static inline bool lv_timer_get_paused(lv_timer_t * timer) { return timer->paused != 0; }

#ifdef __cplusplus
}
#endif
