#include "precise_timer.h"

#include <vexo/core/check.h>

#include <vexo_hal_cpu.h>

PreciseTimer precise_timer_create(uint32_t timeout_us) {
    uint32_t cycles_per_us = vexo_hal_cpu_get_cycles_per_us();
    vexo_check(cycles_per_us == 0 || timeout_us <= UINT32_MAX / cycles_per_us);
    PreciseTimer timer;
    timer.data[TimerDataIdxStart] = vexo_hal_cpu_get_cycle_count();
    timer.data[TimerDataIdxValue] = timeout_us * cycles_per_us;
    return timer;
}

bool precise_timer_is_expired(PreciseTimer timer) {
    return vexo_hal_cpu_get_cycle_count() - timer.data[TimerDataIdxStart] >= timer.data[TimerDataIdxValue];
}

bool precise_timer_wait_for(PreciseTimer timer, TimerConditionCallback condition, void* context) {
    vexo_check(condition);
    for(;;) {
        bool held = condition(context);
        bool expired = precise_timer_is_expired(timer);
        if(held || expired) {
            return held && !expired;
        }
    }
}

float dsp_low_pass(float input, float prev_output, float alpha) {
    return alpha * prev_output + (1.0f - alpha) * input;
}
