// Host side of the headless update runner, for the simulator's front end and tests.
#pragma once

#include <cstdint>
#include <filesystem>

namespace update_task_headless {

// Serves the device directory's card/ (bkp/ and ext/) to the storage service. Between runs.
void attach_card(const std::filesystem::path& device);

// From the run's main body, before update_task_headless_main: ends the run with End::Stopped
// `linger_us` of virtual time after the update has failed, so that a headless run does not stay
// for ever (the device itself would keep showing its failure screen).
void stop_after_failure(uint64_t linger_us);

}  // namespace update_task_headless
