#include "power_record_fixture.h"

#include <vexo/core/record.h>

#include <cstdlib>

struct Power {
    VexoPubSub* event_pubsub;
};

namespace {
Power* g_power = nullptr;
}

VexoPubSub* power_get_pubsub(Power* power) {
    return power->event_pubsub;
}

void power_record_fixture_publish() {
    g_power = static_cast<Power*>(malloc(sizeof(Power)));
    g_power->event_pubsub = vexo_pubsub_alloc();
    vexo_record_create(RECORD_POWER, g_power);
}

void power_record_fixture_send(PowerEventType type) {
    PowerEvent event{type};
    vexo_pubsub_publish(g_power->event_pubsub, &event);
}
