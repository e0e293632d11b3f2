#pragma once
// Calendar conversion between Unix timestamps and date-time records (Gregorian, from 1970).
#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    UTZ_MONDAY = 1,
    UTZ_TUESDAY = 2,
    UTZ_WEDNESDAY = 3,
    UTZ_THURSDAY = 4,
    UTZ_FRIDAY = 5,
    UTZ_SATURDAY = 6,
    UTZ_SUNDAY = 7,
} utz_dayofweek_t;

typedef struct {
    uint16_t year;
    uint8_t month;      /**< 1 to 12 */
    uint8_t dayofmonth; /**< from 1 */
    uint8_t dayofweek;  /**< utz_dayofweek_t */
} udate_t;

typedef struct {
    // date
    uint16_t year;
    uint8_t month;
    uint8_t dayofmonth;
    uint8_t dayofweek;
    // time
    uint8_t hour;
    uint8_t minute;
    uint8_t second;
} DateTime;

extern const uint16_t datetime_days_per_year[2];
extern const uint8_t datetime_days_per_month[2][12];

bool datetime_is_leap_year(uint16_t year);
uint16_t datetime_get_days_per_year(uint16_t year);
/** Days of `month` (1 to 12). */
uint8_t datetime_get_days_per_month(bool leap_year, uint8_t month);
/** Seconds since 1970-01-01 00:00:00; the weekday is ignored. */
uint64_t datetime_datetime_to_timestamp(const DateTime* datetime);
DateTime datetime_timestamp_to_datetime(uint64_t timestamp);

/** The date with its weekday. */
udate_t utz_date_init(uint16_t year, uint8_t month, uint8_t day);
/** 1 (Monday) to 7 (Sunday); right from 2000-03-01 to 2400-02-28. */
uint8_t utz_dayofweek(uint16_t year, uint8_t month, uint8_t day);

#ifdef __cplusplus
}
#endif
