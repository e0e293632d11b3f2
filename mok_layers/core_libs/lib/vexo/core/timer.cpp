#include <vexo/core/timer.h>

#include <vexo/core/check.h>
#include <vexo/core/kernel.h>

#include <FreeRTOS.h>
#include <stdlib.h>
#include <timers.h>

struct VexoTimer {
    StaticTimer_t container;
    VexoTimerCallback cb_func;
    void* cb_context;
};

// A period no caller uses; vexo_timer_start always sets the real one.
#define VEXO_TIMER_PLACEHOLDER_PERIOD 0xFFFFFFFFU

static void vexo_timer_callback(TimerHandle_t handle) {
    VexoTimer* timer = (VexoTimer*)pvTimerGetTimerID(handle);
    vexo_check(timer);
    timer->cb_func(timer->cb_context);
}

VexoTimer* vexo_timer_alloc(VexoTimerCallback func, VexoTimerType type, void* context) {
    vexo_check(!vexo_kernel_is_irq_or_masked());
    vexo_check(func);
    VexoTimer* timer = (VexoTimer*)malloc(sizeof(VexoTimer));
    timer->cb_func = func;
    timer->cb_context = context;
    TimerHandle_t handle = xTimerCreateStatic(
        NULL,
        VEXO_TIMER_PLACEHOLDER_PERIOD,
        type == VexoTimerTypePeriodic ? pdTRUE : pdFALSE,
        timer,
        vexo_timer_callback,
        &timer->container);
    vexo_check(handle == (TimerHandle_t)timer);
    return timer;
}

static void vexo_timer_release(void* record, uint32_t unused) {
    (void)unused;
    free(record);
}

void vexo_timer_free(VexoTimer* timer) {
    vexo_check(timer);
    vexo_check(!vexo_kernel_is_irq_or_masked());
    TimerHandle_t handle = (TimerHandle_t)timer;
    vexo_check(xTimerDelete(handle, portMAX_DELAY) == pdPASS);
    // The timer service still holds commands naming this record; it releases the record itself
    // once it has processed them, so that none of them reaches freed memory.
    vexo_check(xTimerPendFunctionCall(vexo_timer_release, timer, 0, portMAX_DELAY) == pdPASS);
}

VexoStatus vexo_timer_start(VexoTimer* timer, uint32_t ticks) {
    vexo_check(timer);
    vexo_check(!vexo_kernel_is_irq_or_masked());
    vexo_check(ticks != VEXO_TIMER_PLACEHOLDER_PERIOD);
    if(xTimerChangePeriod((TimerHandle_t)timer, ticks, portMAX_DELAY) != pdPASS) {
        return VexoStatusErrorResource;
    }
    return VexoStatusOk;
}

VexoStatus vexo_timer_stop(VexoTimer* timer) {
    vexo_check(timer);
    vexo_check(!vexo_kernel_is_irq_or_masked());
    vexo_check(xTimerStop((TimerHandle_t)timer, portMAX_DELAY) == pdPASS);
    return VexoStatusOk;
}

bool vexo_timer_is_running(VexoTimer* timer) {
    vexo_check(timer);
    return xTimerIsTimerActive((TimerHandle_t)timer) != pdFALSE;
}
