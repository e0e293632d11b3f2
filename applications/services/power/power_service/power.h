/**
 * Power service: the record "power" and its event channel.
 *
 * Only the part other services rely on so far: the channel of PowerEvent and its event types.
 */
#pragma once

#include <stdint.h>

#include <vexo/core/pubsub.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_POWER "power"

typedef struct Power Power;

typedef enum : uint8_t {
    PowerEventBatteryNormalStart = 0,
    PowerEventBatteryNormalStop = 1,
    PowerEventBatteryLowStart = 2,
    PowerEventBatteryLowStop = 3,
    PowerEventBatteryCriticalStart = 4,
    PowerEventBatteryCriticalStop = 5,
    PowerEventBatteryNotPresent = 6,
    PowerEventBatteryPresent = 7,
    PowerEventChargingStateUpdate = 8,
    PowerEventChargeAmountUpdate = 9,
    PowerEventUsbConnectionStateUpdate = 10,
    /** Before any shutdown, power-off or reboot; subscribers finish before the service goes on. */
    PowerEventShutdown = 11,
} PowerEventType;

typedef struct {
    PowerEventType type;
} PowerEvent;

/** The channel of PowerEvent; `power` must not be null. */
VexoPubSub* power_get_pubsub(Power* power);

#ifdef __cplusplus
}
#endif
