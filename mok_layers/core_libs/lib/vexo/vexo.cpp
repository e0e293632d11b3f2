#include "vexo.h"

#include <FreeRTOS.h>
#include <task.h>
#include <vexo/core/check.h>
#include <vexo/core/crash.h>
#include <vexo/core/kernel.h>
#include <vexo/core/log.h>
#include <vexo/core/record.h>
#include <vexo/core/thread.h>

static void vexo_check_startup_context(void) {
    vexo_check(!vexo_kernel_is_irq_or_masked());
    vexo_check(!vexo_kernel_is_running());
}

void vexo_init(void) {
    vexo_check_startup_context();
    vexo_thread_init();
    vexo_log_init();
    vexo_record_init();
}

void vexo_run(void) {
    vexo_check_startup_context();
    vTaskStartScheduler();
}

void vexo_background(void) {
    vexo_thread_scrub();
    vexo_crash("vexo_thread_scrub returned");
}
