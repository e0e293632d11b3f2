#include "vexo_hal_power.h"

#include <vexo/core/kernel.h>

#include "vexo_hal_cortex.h"
#include "vexo_hal_hw.h"
#include "vexo_hal_resources.h"

// Nothing in this system raises it; kept so that sleep policy has one place to look.
static uint32_t vexo_hal_power_insomnia = 0;

void vexo_hal_power_reset(void) {
    vexo_hal_cortex_system_reset();
}

void vexo_hal_power_reset_917(bool to_dfu) {
    vexo_hal_gpio_write(&gpio_917_swo, true);
    vexo_hal_gpio_write(&gpio_917_rst, true);
    vexo_hal_gpio_init_simple(&gpio_917_swo, GpioModeOutputPushPull);
    vexo_hal_gpio_init_simple(&gpio_917_rst, GpioModeOutputPushPull);
    if(to_dfu) {
        vexo_hal_gpio_write(&gpio_917_swo, false);
    }
    vexo_hal_gpio_write(&gpio_917_rst, false);
    vexo_delay_ms(20);
    vexo_hal_gpio_write(&gpio_917_rst, true);
    if(to_dfu) {
        // The co-processor samples its boot-mode line while it starts.
        vexo_delay_ms(150);
    }
    vexo_hal_gpio_init_simple(&gpio_917_swo, GpioModeAnalog);
    vexo_hal_gpio_init_simple(&gpio_917_rst, GpioModeAnalog);
}

bool vexo_hal_power_sleep_available(void) {
    return vexo_hal_power_insomnia == 0;
}

void vexo_hal_power_idle_sleep(void) {
    vexo_hal_hw_wfi();
}
