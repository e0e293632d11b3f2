// A fresh system with the storage service running over a fresh card folder, for the toolbox's
// file-format tests. Header-only because each *_test.cpp here is a program of its own; include it
// from one source per program.
//
// The storage service opens the "power" record while it starts, so the run publishes a stand-in
// record that carries only the power event channel.
#pragma once

#include <power/power_service/power.h>
#include <storage.h>
#include <storage_host.h>
#include <vexo/core/log.h>
#include <vexo/core/record.h>
#include <vexo/core/thread.h>

#include <host_memory.h>
#include <vexo_hal.h>
#include <vexo_hal_host.h>
#include <vexo_hal_rtc.h>
#include <vexo_test_system.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

struct Power {
    VexoPubSub* event_pubsub;
};

VexoPubSub* power_get_pubsub(Power* power) {
    return power->event_pubsub;
}

class CardTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "toolbox-test-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        base_ = pattern;
        card_ = base_ / "card";
        storage_host::reset();
        storage_host::set_card_root(card_);
        std::filesystem::create_directories(card_ / "bkp");
        std::filesystem::create_directories(card_ / "ext");
    }

    void TearDown() override {
        storage_host::reset();
        std::error_code ec;
        std::filesystem::remove_all(base_, ec);
    }

    // Runs `body` with the "storage" record open and the log at debug level.
    SystemRun run(std::function<int32_t(Storage*)> body, const SystemRunOptions& options = {}) {
        return vexo_test_run_before_scheduler(
            [this] {
                if(!otp_.empty()) {
                    vexo_hal_host::set_otp(otp_);
                }
                vexo_hal_init_early();
            },
            [&]() -> int32_t {
                vexo_hal_rtc_init();
                auto* power = static_cast<Power*>(malloc(sizeof(Power)));
                power->event_pubsub = vexo_pubsub_alloc();
                vexo_record_create(RECORD_POWER, power);
                VexoThread* service = vexo_thread_alloc_ex("StorageSrv", 8192, storage_srv, nullptr);
                vexo_thread_set_appid(service, "storage");
                vexo_thread_start(service);
                auto* storage = static_cast<Storage*>(vexo_record_open(RECORD_STORAGE));
                vexo_log_set_level(VexoLogLevelDebug);
                int32_t result = body(storage);
                vexo_record_close(RECORD_STORAGE);
                return result;
            },
            options);
    }

    // OTP contents the next runs start with (512 bytes); empty keeps the device's erased OTP.
    void set_otp(std::vector<uint8_t> otp) { otp_ = std::move(otp); }

    std::filesystem::path card() const { return card_; }
    std::filesystem::path base() const { return base_; }

    // Host-side access to the card (usable inside and outside a body); `relative` is under card/,
    // e.g. "ext/update/pkg/update.json".
    void write_host_file(const std::string& relative, const std::string& content) {
        HostAllocScope host;
        std::filesystem::path path = card_ / relative;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << content;
    }

    std::string read_host_file(const std::string& relative) {
        HostAllocScope host;
        return read_file(card_ / relative);
    }

    bool host_exists(const std::string& relative) {
        HostAllocScope host;
        return std::filesystem::exists(card_ / relative);
    }

    static std::string read_file(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream content;
        content << in.rdbuf();
        return content.str();
    }

private:
    std::filesystem::path base_;
    std::filesystem::path card_;
    std::vector<uint8_t> otp_;
};

inline void expect_clean(const SystemRun& run) {
    EXPECT_EQ(run.crash_message, "");
    EXPECT_EQ(run.end, port_host::End::Finished);
    EXPECT_EQ(run.result, 0);
}

// The console lines that end in `message` logged at `level` ('E', 'W', 'I', 'D') under `tag`.
inline size_t count_log(const SystemRun& run, char level, const std::string& tag, const std::string& message) {
    const std::string tail = std::string("[") + level + "][" + tag + "] \x1b[0m" + message;
    size_t count = 0;
    for(const auto& line : run.lines) {
        if(line.size() >= tail.size() && line.compare(line.size() - tail.size(), tail.size(), tail) == 0) {
            count++;
        }
    }
    return count;
}

inline bool has_log(const SystemRun& run, char level, const std::string& tag, const std::string& message) {
    return count_log(run, level, tag, message) > 0;
}
