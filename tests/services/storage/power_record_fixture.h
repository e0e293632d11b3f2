// Test fixture standing in for the power service's record: a "power" record that carries only the
// event channel the storage service subscribes to. It is not a power service; it lets a test
// publish PowerEventShutdown the way the power service will.
#pragma once

#include <power/power_service/power.h>

// Publishes the record "power" (once per run; call from a test body).
void power_record_fixture_publish();

// Publishes `type` on the fixture's channel, synchronously, as the power service does.
void power_record_fixture_send(PowerEventType type);
