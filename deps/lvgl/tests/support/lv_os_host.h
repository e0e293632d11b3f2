#pragma once
// Observations of the host OS layer, for tests.
#include <cstddef>
#include <string>

#include "lvgl.h"

namespace lv_os_host {
int threads_created_count();
int threads_alive_count();
std::string last_name();
lv_thread_prio_t last_prio();
size_t last_stack_size();
}  // namespace lv_os_host
