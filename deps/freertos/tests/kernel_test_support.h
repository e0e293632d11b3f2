// A fresh simulated system per test: tasks run test-supplied bodies; a trace records what happened.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "FreeRTOS.h"
#include "port_host.h"
#include "task.h"

namespace kernel_test {

// The last kernel assertion of the run ("file:line"), empty when none failed; a failed assertion
// ends the run as Halted.
const std::string& last_assertion();

class System {
public:
    System();
    ~System();

    // Creates a task; legal before and after the scheduler starts.
    TaskHandle_t spawn(const char* name, UBaseType_t priority, std::function<void()> body);
    // Records "<tick> <text>" in the trace.
    void log(const std::string& text);
    const std::vector<std::string>& trace() const { return trace_; }

    // Runs `setup` as main(), then starts the scheduler. The run ends when a task calls finish().
    port_host::RunResult run(std::function<void()> setup = {}, port_host::RunOptions options = {});
    static void finish();

private:
    struct Task {
        StaticTask_t tcb;
        StackType_t stack[512];
        std::function<void()> body;
    };
    static void entry(void* param);
    std::deque<Task> tasks_;
    std::vector<std::string> trace_;
};

}  // namespace kernel_test
