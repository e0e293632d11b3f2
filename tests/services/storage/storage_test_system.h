// Runs a test body in a fresh system with the storage service started on a fresh card folder.
#pragma once

#include <storage.h>
#include <storage_host.h>
#include <vexo/core/thread.h>

#include <vexo_test_system.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

class StorageTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Body gets the opened "storage" record; its return value is the run's result.
    SystemRun run(std::function<int32_t(Storage*)> body, const SystemRunOptions& options = {});

    std::filesystem::path card() const { return card_; }
    // Host-side access to the card's folders (usable inside and outside a body).
    void write_host_file(const std::string& relative, const std::string& content);
    std::string read_host_file(const std::string& relative);
    bool host_exists(const std::string& relative);

private:
    std::filesystem::path base_;
    std::filesystem::path card_;
};

// A helper thread running `fn`; `appid` becomes its application id. Join with vexo_thread_join.
VexoThread* storage_test_spawn(const char* name, const char* appid, std::function<int32_t()> fn);
