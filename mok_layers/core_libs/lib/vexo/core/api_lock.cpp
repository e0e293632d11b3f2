#include <vexo/core/api_lock.h>

#include <vexo/core/check.h>

VexoApiLock vexo_api_lock_alloc_locked(void) {
    return vexo_event_flag_alloc();
}

void vexo_api_lock_unlock(VexoApiLock lock) {
    if(lock) {
        vexo_event_flag_set(lock, VEXO_API_LOCK_EVENT);
    }
}

void vexo_api_lock_wait_unlock(VexoApiLock lock) {
    vexo_check(lock);
    uint32_t result = vexo_event_flag_wait(lock, VEXO_API_LOCK_EVENT, VexoFlagWaitAny, VexoWaitForever);
    vexo_check((result & VexoFlagError) == 0U);
}

void vexo_api_lock_wait_unlock_and_free(VexoApiLock lock) {
    vexo_api_lock_wait_unlock(lock);
    vexo_event_flag_free(lock);
}
