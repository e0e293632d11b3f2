#include <vexo/core/event_flag.h>

#include <vexo/core/check.h>
#include <vexo/core/event_loop_link.h>
#include <vexo/core/kernel.h>

#include "kernel_i.h"

#include <FreeRTOS.h>
#include <event_groups.h>
#include <stdlib.h>

#define VEXO_EVENT_FLAG_MASK 0x00FFFFFFU

struct VexoEventFlag {
    StaticEventGroup_t container;
    VexoEventLoopLink event_loop_link;
};

VexoEventFlag* vexo_event_flag_alloc(void) {
    vexo_check(!vexo_kernel_is_isr());
    VexoEventFlag* flag = (VexoEventFlag*)malloc(sizeof(VexoEventFlag));
    EventGroupHandle_t handle = xEventGroupCreateStatic(&flag->container);
    vexo_check(handle == (EventGroupHandle_t)flag);
    return flag;
}

void vexo_event_flag_free(VexoEventFlag* flag) {
    vexo_check(flag);
    vexo_check(!vexo_kernel_is_isr());
    vexo_check(flag->event_loop_link.item_in == NULL);
    vexo_check(flag->event_loop_link.item_out == NULL);
    vEventGroupDelete((EventGroupHandle_t)flag);
    free(flag);
}

// An error result has bit 31 set and must not count as bits that changed.
static bool vexo_event_flag_changed(uint32_t result, uint32_t flags) {
    return (result & VexoFlagError) == 0U && (result & flags) != 0U;
}

uint32_t vexo_event_flag_set(VexoEventFlag* flag, uint32_t flags) {
    vexo_check(flag);
    vexo_check((flags & ~VEXO_EVENT_FLAG_MASK) == 0U);
    EventGroupHandle_t handle = (EventGroupHandle_t)flag;
    uint32_t result;
    // The notification stays inside the section: a woken waiter may free the flag as soon as it runs.
    VEXO_CRITICAL_ENTER();
    if(vexo_kernel_is_isr()) {
        BaseType_t woken = pdFALSE;
        if(xEventGroupSetBitsFromISR(handle, flags, &woken) != pdPASS) {
            result = VexoFlagErrorResource;
        } else {
            result = flags;
            portYIELD_FROM_ISR(woken);
        }
    } else {
        result = (uint32_t)xEventGroupSetBits(handle, flags);
    }
    if(vexo_event_flag_changed(result, flags)) {
        vexo_event_loop_link_notify(&flag->event_loop_link, VexoEventLoopEventIn);
    }
    VEXO_CRITICAL_EXIT();
    return result;
}

uint32_t vexo_event_flag_clear(VexoEventFlag* flag, uint32_t flags) {
    vexo_check(flag);
    vexo_check((flags & ~VEXO_EVENT_FLAG_MASK) == 0U);
    EventGroupHandle_t handle = (EventGroupHandle_t)flag;
    uint32_t result;
    VEXO_CRITICAL_ENTER();
    if(vexo_kernel_is_isr()) {
        result = (uint32_t)xEventGroupGetBitsFromISR(handle);
        if(xEventGroupClearBitsFromISR(handle, flags) != pdPASS) {
            result = VexoFlagErrorResource;
        }
    } else {
        result = (uint32_t)xEventGroupClearBits(handle, flags);
    }
    if(vexo_event_flag_changed(result, flags)) {
        vexo_event_loop_link_notify(&flag->event_loop_link, VexoEventLoopEventOut);
    }
    VEXO_CRITICAL_EXIT();
    return result;
}

uint32_t vexo_event_flag_get(VexoEventFlag* flag) {
    vexo_check(flag);
    EventGroupHandle_t handle = (EventGroupHandle_t)flag;
    if(vexo_kernel_is_isr()) {
        return (uint32_t)xEventGroupGetBitsFromISR(handle);
    }
    return (uint32_t)xEventGroupGetBits(handle);
}

uint32_t vexo_event_flag_wait(VexoEventFlag* flag, uint32_t flags, uint32_t options, uint32_t timeout) {
    vexo_check(flag);
    vexo_check(!vexo_kernel_is_isr());
    vexo_check((flags & ~VEXO_EVENT_FLAG_MASK) == 0U);
    bool wait_all = (options & VexoFlagWaitAll) != 0U;
    bool clear = (options & VexoFlagNoClear) == 0U;
    uint32_t result = (uint32_t)xEventGroupWaitBits(
        (EventGroupHandle_t)flag, flags, clear ? pdTRUE : pdFALSE, wait_all ? pdTRUE : pdFALSE, timeout);
    bool met = wait_all ? ((result & flags) == flags) : ((result & flags) != 0U);
    if(!met) {
        return timeout ? VexoFlagErrorTimeout : VexoFlagErrorResource;
    }
    vexo_event_loop_link_notify(&flag->event_loop_link, VexoEventLoopEventOut);
    return result;
}
