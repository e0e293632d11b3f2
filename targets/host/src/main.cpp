#include "firmware_main.h"

#include <vexo/core/check.h>
#include <vexo/core/thread.h>
#include <vexo/vandrel.h>
#include <vexo/vexo.h>
#include <vexo_hal.h>

static int32_t init_task(void* context) {
    vexo_hal_init();
    vandrel_init();
    vexo_thread_set_current_priority(VexoThreadPriorityHighest);
    vexo_background();
}

void vandrel_main(void) {
    vexo_init();
    vexo_hal_init_early();

    VexoThread* init_thread = vexo_thread_alloc_ex("Init", 4096, init_task, NULL);
    vexo_thread_set_priority(init_thread, VexoThreadPriorityInit);
    vexo_thread_start(init_thread);

    vexo_run();
    vexo_crash("Kernel is Dead");
}
