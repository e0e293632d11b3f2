#include "vexo_hal_os.h"

#include <FreeRTOS.h>
#include <task.h>

#include <vexo/core/log.h>

// The system tick vector; the host port drives the kernel tick itself and never calls it.
extern "C" void SysTick_Handler(void) {
    vexo_hal_os_tick();
}

#define TAG "VexoHalOs"

void vexo_hal_os_init(void) {
    VEXO_LOG_I(TAG, "Init OK");
}

void vexo_hal_os_tick(void) {
    if(xTaskGetSchedulerState() != taskSCHEDULER_NOT_STARTED) {
        portYIELD_FROM_ISR(xTaskIncrementTick());
    }
}
