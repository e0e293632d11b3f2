#include <vexo/core/crash.h>

#include <vexo_hal_nvm.h>

// A debugger that is already attached gets the halted core; so does a device whose NVM asks for
// debugging. Everything else reboots.
bool vexo_crash_handler(bool dap_debug) {
    if(dap_debug) {
        return false;
    }
    return !vexo_hal_nvm_is_flag_set(VexoHalNvmFlagDebug);
}
