#pragma once
// Runs a test body inside a fresh simulated system: kernel started, core runtime initialised, a
// console capture installed, the scrubber running, the body running as a VexoThread "TestBody".
//
// Every run gets a fresh device (in-memory HAL device), a fresh heap and virtual time from 0. The
// core initialisation is the one of vexo_init, step by step (thread scrub queue, log, records),
// because the helper must not depend on the start-up module. A body that returns ends the run as
// Finished; a crash ends it as Reset (or Halted with nvm_debug) with its message kept.
//
// Code in a body runs as firmware: its allocations come from the device heap. Host containers that
// a body or an interrupt function fills should be touched under a HostAllocScope
// (<host_memory.h>); an interrupt function must not allocate from the device heap at all, so it
// should store what it saw and let the test check it after the run.
#include <port_host.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct SystemRunOptions {
    size_t heap_size = 0;        // 0: the device's heap size
    uint64_t time_limit_us = 0;  // 0: no limit
    bool nvm_debug = false;      // crash halts instead of rebooting
    uint32_t body_priority = 16; // VexoThreadPriorityNormal; the scrubber "Init" runs at 18
    size_t body_stack_size = 8192;
};

struct SystemRun {
    port_host::End end;               // Finished when the body returned
    int32_t result = 0;               // the body's return value
    std::string crash_message;        // empty when it did not crash
    std::string console;              // every byte the log handlers received
    std::vector<std::string> lines;   // console split at "\r\n", escapes kept
    uint64_t time_us = 0;             // virtual time at the end of the run

    bool crashed() const { return !crash_message.empty(); }
    // True when some console line contains `text`.
    bool has_line(const std::string& text) const;
};

// A fresh system per call; many runs per process.
SystemRun vexo_test_run(std::function<int32_t()> body, const SystemRunOptions& options = {});

// Runs `body` before the scheduler starts (in main's context, after core initialisation), then
// starts the system as vexo_test_run does with `after_start` as the body.
SystemRun vexo_test_run_before_scheduler(std::function<void()> before, std::function<int32_t()> after_start,
                                         const SystemRunOptions& options = {});

// From a test body: runs `fn` in interrupt context (interrupt line kIrqCount - 1) at once, or, when
// interrupts are masked, as soon as they are unmasked; returns after it ran in the first case.
void vexo_test_run_in_isr(std::function<void()> fn);

// From a test body: runs `fn` in interrupt context `delay_us` of virtual time from now, without
// waiting for it.
void vexo_test_schedule_isr(uint64_t delay_us, std::function<void()> fn);
