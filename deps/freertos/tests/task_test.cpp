#include <gtest/gtest.h>

#include <chrono>

#include "kernel_test_support.h"
#include "task.h"
#include "timers.h"
#include "queue.h"

using kernel_test::System;
using port_host::End;

namespace {

TEST(Tasks, HigherPriorityTaskReadiedByLowerRunsBeforeTheCallReturns) {
    System sys;
    TaskHandle_t high = nullptr;
    sys.run([&] {
        high = sys.spawn("high", 5, [&] {
            sys.log("high waits");
            ulTaskNotifyTake(pdTRUE, portMAX_DELAY);
            sys.log("high woken");
        });
        sys.spawn("low", 3, [&] {
            sys.log("low notifies");
            xTaskNotifyGive(high);
            sys.log("low continues");
            System::finish();
        });
    });
    EXPECT_EQ(sys.trace(), (std::vector<std::string>{"0 high waits", "0 low notifies", "0 high woken", "0 low continues"}));
}

TEST(Tasks, EqualPrioritiesShareTheCpuRoundRobinOnTheTick) {
    System sys;
    auto spinner = [&](const char* name) {
        return [&sys, name] {
            for(int i = 0; i < 3; i++) {
                sys.log(name);
                port_host::advance_us(1000);  // busy for one tick
            }
        };
    };
    sys.run([&] {
        sys.spawn("a", 4, spinner("a"));
        sys.spawn("b", 4, spinner("b"));
        sys.spawn("end", 1, [] { System::finish(); });
    });
    // b was created last, so it starts; each tick hands the CPU to the other.
    EXPECT_EQ(sys.trace(), (std::vector<std::string>{"0 b", "1 a", "2 b", "3 a", "4 b", "5 a"}));
}

TEST(Tasks, YieldRotatesEqualPrioritiesOnly) {
    System sys;
    sys.run([&] {
        sys.spawn("a", 4, [&] {
            for(int i = 0; i < 2; i++) {
                sys.log("a");
                taskYIELD();
            }
        });
        sys.spawn("b", 4, [&] {
            for(int i = 0; i < 2; i++) {
                sys.log("b");
                taskYIELD();
            }
        });
        sys.spawn("low", 3, [&] {
            sys.log("low");
            System::finish();
        });
    });
    EXPECT_EQ(sys.trace(), (std::vector<std::string>{"0 b", "0 a", "0 b", "0 a", "0 low"}));
}

TEST(Tasks, LongDelayCostsVirtualTimeNotWallTime) {
    System sys;
    TickType_t woke = 0;
    const auto wall_start = std::chrono::steady_clock::now();
    auto result = sys.run([&] {
        sys.spawn("sleeper", 5, [&] {
            vTaskDelay(3000);
            woke = xTaskGetTickCount();
            System::finish();
        });
    });
    const auto wall = std::chrono::steady_clock::now() - wall_start;
    EXPECT_EQ(woke, 3000u);
    EXPECT_EQ(result.end, End::Finished);
    EXPECT_EQ(result.time_us, 3000000u);
    // Not a timing assertion: a wall-clock sleep of 3 s would show as seconds here.
    EXPECT_LT(std::chrono::duration_cast<std::chrono::seconds>(wall).count(), 2);
}

TEST(Tasks, DelayUntilKeepsAFixedPeriod) {
    System sys;
    sys.run([&] {
        sys.spawn("periodic", 5, [&] {
            TickType_t last = xTaskGetTickCount();
            for(int i = 0; i < 3; i++) {
                port_host::advance_us(3500);  // work of 3.5 ticks inside a 10-tick period
                BaseType_t delayed = xTaskDelayUntil(&last, 10);
                sys.log(delayed ? "delayed" : "late");
            }
            port_host::advance_us(12000);
            sys.log(xTaskDelayUntil(&last, 10) ? "delayed" : "late");
            System::finish();
        });
    });
    EXPECT_EQ(sys.trace(), (std::vector<std::string>{"10 delayed", "20 delayed", "30 delayed", "42 late"}));
}

TEST(Tasks, PrioritySetPreemptsAndGetReportsIt) {
    System sys;
    TaskHandle_t other = nullptr;
    sys.run([&] {
        other = sys.spawn("other", 2, [&] { sys.log("other runs"); });
        sys.spawn("main", 4, [&] {
            EXPECT_EQ(uxTaskPriorityGet(other), 2u);
            vTaskPrioritySet(other, 6);
            sys.log("main back");
            EXPECT_EQ(uxTaskPriorityGet(nullptr), 4u);
            vTaskPrioritySet(nullptr, 31);
            EXPECT_EQ(uxTaskPriorityGet(nullptr), 31u);
            System::finish();
        });
    });
    EXPECT_EQ(sys.trace(), (std::vector<std::string>{"0 other runs", "0 main back"}));
}

TEST(Tasks, SuspendedTaskRunsOnlyAfterResume) {
    System sys;
    TaskHandle_t worker = nullptr;
    sys.run([&] {
        worker = sys.spawn("worker", 5, [&] {
            for(;;) {
                sys.log("worker");
                vTaskSuspend(nullptr);
            }
        });
        sys.spawn("ctl", 4, [&] {
            EXPECT_EQ(eTaskGetState(worker), eSuspended);
            vTaskDelay(5);
            sys.log("resume");
            vTaskResume(worker);
            sys.log("after resume");
            System::finish();
        });
    });
    EXPECT_EQ(sys.trace(), (std::vector<std::string>{"0 worker", "5 resume", "5 worker", "5 after resume"}));
}

TEST(Tasks, QueriesReportNameStateStackAndLocalStorage) {
    System sys;
    sys.run([&] {
        EXPECT_EQ(xTaskGetSchedulerState(), taskSCHEDULER_NOT_STARTED);
        sys.spawn("query", 5, [&] {
            TaskHandle_t self = xTaskGetCurrentTaskHandle();
            EXPECT_STREQ(pcTaskGetName(nullptr), "query");
            EXPECT_STREQ(pcTaskGetName(xTaskGetIdleTaskHandle()), "(-_-)");
            EXPECT_STREQ(pcTaskGetName(xTimerGetTimerDaemonTaskHandle()), "TimersSrv");
            EXPECT_EQ(uxTaskPriorityGet(xTimerGetTimerDaemonTaskHandle()), 2u);
            EXPECT_EQ(eTaskGetState(self), eRunning);
            EXPECT_EQ(xTaskGetSchedulerState(), taskSCHEDULER_RUNNING);
            vTaskSuspendAll();
            EXPECT_EQ(xTaskGetSchedulerState(), taskSCHEDULER_SUSPENDED);
            xTaskResumeAll();
            // Host execution does not use the buffer: the whole painted stack is reported free.
            EXPECT_EQ(uxTaskGetStackHighWaterMark(nullptr), 512u);
            int marker = 0;
            EXPECT_EQ(pvTaskGetThreadLocalStoragePointer(nullptr, 1), nullptr);
            vTaskSetThreadLocalStoragePointer(nullptr, 1, &marker);
            EXPECT_EQ(pvTaskGetThreadLocalStoragePointer(self, 1), &marker);
            EXPECT_EQ(uxTaskGetNumberOfTasks(), 3u);
            System::finish();
        });
    });
}

TEST(Tasks, SchedulerSuspensionDefersASwitchUntilResume) {
    System sys;
    TaskHandle_t high = nullptr;
    sys.run([&] {
        high = sys.spawn("high", 6, [&] {
            ulTaskNotifyTake(pdTRUE, portMAX_DELAY);
            sys.log("high");
        });
        sys.spawn("low", 3, [&] {
            vTaskSuspendAll();
            xTaskNotifyGive(high);
            sys.log("still low");
            port_host::advance_us(3000);  // ticks while suspended are held back
            EXPECT_EQ(xTaskGetTickCount(), 0u);
            EXPECT_EQ(xTaskResumeAll(), pdTRUE);
            EXPECT_EQ(xTaskGetTickCount(), 3u);
            sys.log("low again");
            System::finish();
        });
    });
    EXPECT_EQ(sys.trace(), (std::vector<std::string>{"0 still low", "3 high", "3 low again"}));
}

TEST(Tasks, DeletedTasksStopAndTheirMemoryCanBeReused) {
    System sys;
    sys.run([&] {
        sys.spawn("ctl", 5, [&] {
            TaskHandle_t victim = sys.spawn("victim", 4, [&] {
                for(;;) {
                    sys.log("victim");
                    vTaskDelay(1);
                }
            });
            vTaskDelay(2);
            EXPECT_EQ(eTaskGetState(victim), eReady);  // woke on this tick, outranked by ctl
            vTaskDelete(victim);
            EXPECT_EQ(uxTaskGetNumberOfTasks(), 3u);
            for(int i = 0; i < 20; i++) {
                sys.spawn("short", 6, [] {});  // deletes itself at once
            }
            EXPECT_EQ(uxTaskGetNumberOfTasks(), 3u);
            vTaskDelay(3);
            System::finish();
        });
    });
    EXPECT_EQ(sys.trace(), (std::vector<std::string>{"0 victim", "1 victim"}));
}

TEST(Tasks, AbortDelayWakesABlockedTaskEarly) {
    System sys;
    TaskHandle_t sleeper = nullptr;
    sys.run([&] {
        sleeper = sys.spawn("sleeper", 5, [&] {
            EXPECT_EQ(ulTaskNotifyTake(pdTRUE, 1000), 0u);
            sys.log("awake");
        });
        sys.spawn("ctl", 4, [&] {
            vTaskDelay(7);
            EXPECT_EQ(xTaskAbortDelay(sleeper), pdPASS);
            EXPECT_EQ(xTaskAbortDelay(sleeper), pdFAIL);
            System::finish();
        });
    });
    EXPECT_EQ(sys.trace(), (std::vector<std::string>{"7 awake"}));
}

TEST(Tasks, DelaysAndTimeoutsCrossTheTickCountWrap) {
    System sys;
    sys.run([&] {
        sys.spawn("t", 5, [&] {
            // Nothing waits with a timeout yet, so the count may jump close to the wrap.
            vTaskStepTick(0xFFFFFFF0u);
            const uint64_t start_us = port_host::now_us();
            vTaskDelay(32);
            EXPECT_EQ(xTaskGetTickCount(), 0x10u);
            EXPECT_EQ(port_host::now_us() - start_us, 32000u);
            TickType_t last = 0xFFFFFFF8u;  // a period that started before the wrap
            EXPECT_EQ(xTaskDelayUntil(&last, 0x20), pdTRUE);
            EXPECT_EQ(xTaskGetTickCount(), 0x18u);
            uint32_t value = 0;
            EXPECT_EQ(xTaskNotifyWait(0, 0, &value, 100), pdFALSE);
            EXPECT_EQ(xTaskGetTickCount(), 0x18u + 100u);
            System::finish();
        });
    });
}

TEST(Tasks, TimeoutStartedBeforeTheWrapExpiresAfterIt) {
    System sys;
    sys.run([&] {
        sys.spawn("t", 5, [&] {
            vTaskStepTick(0xFFFFFFFAu);
            StaticQueue_t buffer;
            uint32_t storage[1];
            QueueHandle_t q = xQueueCreateStatic(1, sizeof(uint32_t), reinterpret_cast<uint8_t*>(storage), &buffer);
            uint32_t v;
            EXPECT_EQ(xQueueReceive(q, &v, 20), errQUEUE_EMPTY);
            EXPECT_EQ(xTaskGetTickCount(), 14u);
            System::finish();
        });
    });
}

// Notifications

struct NotifyCase {
    eNotifyAction action;
    uint32_t initial;  // value already pending
    uint32_t value;
    BaseType_t result;
    uint32_t after;
};

TEST(Notifications, EveryActionOnAPendingValue) {
    const NotifyCase cases[] = {
        {eNoAction, 0x5, 0xF0, pdPASS, 0x5},
        {eSetBits, 0x5, 0xF0, pdPASS, 0xF5},
        {eIncrement, 0x5, 0, pdPASS, 0x6},
        {eSetValueWithOverwrite, 0x5, 0xF0, pdPASS, 0xF0},
        {eSetValueWithoutOverwrite, 0x5, 0xF0, pdFAIL, 0x5},  // a value is pending: kept
    };
    for(const NotifyCase& c : cases) {
        System sys;
        sys.run([&] {
            sys.spawn("t", 5, [&] {
                TaskHandle_t self = xTaskGetCurrentTaskHandle();
                xTaskNotifyIndexed(self, 2, c.initial, eSetValueWithOverwrite);
                uint32_t previous = 0;
                EXPECT_EQ(xTaskNotifyAndQueryIndexed(self, 2, c.value, c.action, &previous), c.result) << c.action;
                EXPECT_EQ(previous, c.initial);
                uint32_t value = 0;
                EXPECT_EQ(xTaskNotifyWaitIndexed(2, 0, 0, &value, 0), pdTRUE);
                EXPECT_EQ(value, c.after) << c.action;
                System::finish();
            });
        });
    }
}

TEST(Notifications, WithoutOverwriteSetsWhenNothingIsPending) {
    System sys;
    sys.run([&] {
        sys.spawn("t", 5, [&] {
            TaskHandle_t self = xTaskGetCurrentTaskHandle();
            EXPECT_EQ(xTaskNotify(self, 7, eSetValueWithoutOverwrite), pdPASS);
            uint32_t value = 0;
            EXPECT_EQ(xTaskNotifyWait(0, 0, &value, 0), pdTRUE);
            EXPECT_EQ(value, 7u);
            System::finish();
        });
    });
}

TEST(Notifications, IndicesAreIndependentAndMasksClearOnEntryAndExit) {
    System sys;
    TaskHandle_t waiter = nullptr;
    sys.run([&] {
        waiter = sys.spawn("waiter", 5, [&] {
            uint32_t value = 0;
            // 0x0F pending from before; entry clears 0x03 of it, exit clears 0xFF.
            EXPECT_EQ(xTaskNotifyWaitIndexed(1, 0x03, 0xFF, &value, 100), pdTRUE);
            sys.log("slot1 " + std::to_string(value));
            EXPECT_EQ(ulTaskNotifyValueClearIndexed(nullptr, 1, 0), 0x100u);
            EXPECT_EQ(ulTaskNotifyTakeIndexed(2, pdFALSE, 0), 2u);
            EXPECT_EQ(ulTaskNotifyTakeIndexed(2, pdTRUE, 0), 1u);
            EXPECT_EQ(ulTaskNotifyTakeIndexed(2, pdTRUE, 0), 0u);
            EXPECT_EQ(xTaskNotifyWaitIndexed(0, 0, 0, &value, 0), pdFALSE);
            System::finish();
        });
        sys.spawn("notifier", 4, [&] {
            xTaskNotifyGiveIndexed(waiter, 2);
            xTaskNotifyGiveIndexed(waiter, 2);
            vTaskDelay(4);
            xTaskNotifyIndexed(waiter, 1, 0x130, eSetBits);
        });
    });
    // The waiter was blocked before 0x0F could be set, so only the bits set later show.
    EXPECT_EQ(sys.trace(), (std::vector<std::string>{"4 slot1 304"}));
}

TEST(Notifications, EntryMaskClearsBitsPendingBeforeTheWait) {
    System sys;
    sys.run([&] {
        sys.spawn("t", 5, [&] {
            TaskHandle_t self = xTaskGetCurrentTaskHandle();
            xTaskNotifyIndexed(self, 1, 0x0F, eSetBits);
            EXPECT_EQ(xTaskNotifyStateClearIndexed(nullptr, 1), pdPASS);  // value stays, state cleared
            uint32_t value = 0;
            EXPECT_EQ(xTaskNotifyWaitIndexed(1, 0x03, 0, &value, 5), pdFALSE);
            EXPECT_EQ(value, 0x0Cu);
            EXPECT_EQ(xTaskGetTickCount(), 5u);
            System::finish();
        });
    });
}

TEST(Notifications, WaitTimesOutInVirtualTime) {
    System sys;
    sys.run([&] {
        sys.spawn("t", 5, [&] {
            uint32_t value = 1;
            EXPECT_EQ(xTaskNotifyWait(0, 0, &value, 250), pdFALSE);
            EXPECT_EQ(xTaskGetTickCount(), 250u);
            EXPECT_EQ(ulTaskNotifyTake(pdTRUE, 3000), 0u);
            EXPECT_EQ(xTaskGetTickCount(), 3250u);
            System::finish();
        });
    });
}

}  // namespace
