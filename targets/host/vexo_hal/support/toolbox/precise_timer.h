#pragma once
// Polling time-out on the processor's cycle counter.
#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    TimerDataIdxStart = 0,
    TimerDataIdxValue = 1,
} TimerDataIdx;

/** Cycle count at creation and the time-out in cycles; passed by value. */
typedef struct {
    uint32_t data[2];
} PreciseTimer;

typedef bool (*TimerConditionCallback)(void* context);

/** Starts a time-out of `timeout_us`; one that overflows 32 bits of cycles is a fatal check. */
PreciseTimer precise_timer_create(uint32_t timeout_us);

/** At least the time-out has elapsed since creation (wrap-around safe). */
bool precise_timer_is_expired(PreciseTimer timer);

/** Polls `condition` until it holds or the timer expires; true only when it held before expiry. */
bool precise_timer_wait_for(PreciseTimer timer, TimerConditionCallback condition, void* context);

/** One-pole low-pass: alpha * prev_output + (1 - alpha) * input. */
float dsp_low_pass(float input, float prev_output, float alpha);

#ifdef __cplusplus
}
#endif
