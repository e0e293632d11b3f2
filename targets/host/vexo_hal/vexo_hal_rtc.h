#pragma once
// Real-time clock: calendar time with milliseconds on the 32.768 kHz crystal.
#include <stdint.h>
#include <time.h>

#include <datetime/datetime.h>

#ifdef __cplusplus
extern "C" {
#endif

/** Backup register 0 holds this once the clock has been given its initial date. */
#define VEXO_HAL_RTC_SET_MARKER 4337U

typedef struct {
    DateTime dt;
    uint16_t millis; /**< 0 to 999 */
} DateTimeMs;

/** Clock source (starting the crystal with a backup-domain reset when needed) and bus clocks. */
void vexo_hal_rtc_init_early(void);

/** Does nothing. */
void vexo_hal_rtc_deinit_early(void);

/** The RTC kernel clock and its bus clock, the latter also in autonomous mode. */
void vexo_hal_rtc_clock_enable(void);

/** Prescalers, access rights and, on a reset backup domain, 2026-01-01 00:00:00.000. */
void vexo_hal_rtc_init(void);

/** Current calendar time; not from an interrupt. */
DateTimeMs vexo_hal_rtc_get_datetime(void);

/** Sets calendar time and sub-second position; not from an interrupt. */
void vexo_hal_rtc_set_datetime(const DateTimeMs* datetime);

/** Seconds since 1970 of the current calendar time, milliseconds dropped. */
time_t vexo_hal_rtc_get_timestamp(void);

#ifdef __cplusplus
}
#endif
