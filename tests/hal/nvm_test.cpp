// The NVM record: validity rule, rebuild and its log lines, flags, persistence in nvm.bin.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include <host/device.h>
#include <unistd.h>
#include <vexo/core/log.h>
#include <vexo_hal.h>
#include <vexo_hal_host.h>
#include <vexo_test_system.h>

namespace {

NvmData* record() {
    return reinterpret_cast<NvmData*>(vexo_hal_host::device().bkpsram());
}

// Runs the NVM's two start-up phases on a record prepared by `prepare`.
SystemRun boot_nvm(std::function<void()> prepare) {
    return vexo_test_run_before_scheduler(
        [&] {
            prepare();
            vexo_hal_nvm_init_early();
        },
        [] {
            vexo_hal_nvm_init();
            return 0;
        });
}

int index_of(const SystemRun& run, const std::string& text) {
    for(size_t i = 0; i < run.lines.size(); i++) {
        if(run.lines[i].find(text) != std::string::npos) return static_cast<int>(i);
    }
    return -1;
}

struct InvalidCase {
    const char* name;
    uint8_t fill;
    uint32_t magic;
    uint32_t version;
};

const InvalidCase kInvalidRecords[] = {
    {"all zero", 0x00, 0, 0},
    {"all 0xFF", 0xFF, 0xFFFFFFFF, 0xFFFFFFFF},
    {"old version", 0x00, VEXO_HAL_NVM_MAGIC, 1},
    {"wrong magic", 0x00, 0xB00B0004, 2},
};

TEST(HalNvm, InvalidRecordsAreRebuiltAndReportedOnceTheLogIsUp) {
    for(const InvalidCase& c : kInvalidRecords) {
        SCOPED_TRACE(c.name);
        vexo_hal_host::NvmWords words{};
        SystemRun run = boot_nvm([&] {
            std::memset(record(), c.fill, VEXO_HAL_HW_BKPSRAM_SIZE);
            record()->header.magic = c.magic;
            record()->header.version = c.version;
            record()->flags = 0xFFFFFFFF;
        });
        words = vexo_hal_host::nvm_words();
        ASSERT_FALSE(run.crashed()) << run.crash_message;
        EXPECT_EQ(words.magic, VEXO_HAL_NVM_MAGIC);
        EXPECT_EQ(words.version, VEXO_HAL_NVM_VERSION);
        EXPECT_EQ(words.flags, 0u);
        EXPECT_EQ(words.boot_mode, 0u);
        EXPECT_EQ(words.fault_data, 0u);
        int reset = index_of(run, "[W][VexoHalNvm] \x1b[0mData was reset");
        int ok = index_of(run, "[I][VexoHalNvm] \x1b[0mInit OK");
        EXPECT_GE(reset, 0);
        EXPECT_GT(ok, reset);
    }
}

TEST(HalNvm, ValidRecordKeepsItsFieldsAndGetsTheVersionPointer) {
    const Version* stored = nullptr;
    SystemRun run = boot_nvm([] {
        vexo_hal_host::set_nvm_boot_mode(VexoHalNvmBootModeUpdate);
        vexo_hal_host::set_nvm_flag(VexoHalNvmFlagStorageFormatInternal, true);
        record()->fault_data = 0x1234;
        record()->version = nullptr;
    });
    stored = record()->version;
    ASSERT_FALSE(run.crashed()) << run.crash_message;
    EXPECT_FALSE(run.has_line("Data was reset"));
    EXPECT_TRUE(run.has_line("Init OK"));
    EXPECT_EQ(stored, version_get());
    vexo_hal_host::NvmWords words = vexo_hal_host::nvm_words();
    EXPECT_EQ(words.boot_mode, 1u);
    EXPECT_EQ(words.flags, 1u << VexoHalNvmFlagStorageFormatInternal);
    EXPECT_EQ(words.fault_data, 0x1234u);
}

TEST(HalNvm, FlagNumbersTestTheirBitAndThirtyTwoUpReadFalse) {
    vexo_hal_host::attach_device();
    record()->flags = 0xA5A5A5A5;
    for(uint32_t flag = 0; flag < 40; flag++) {
        bool expected = flag < 32 && ((0xA5A5A5A5u >> flag) & 1u);
        EXPECT_EQ(vexo_hal_nvm_is_flag_set(static_cast<VexoHalNvmFlag>(flag)), expected) << flag;
    }
}

TEST(HalNvm, BootModeIsTheLowByte) {
    vexo_hal_host::attach_device();
    record()->boot_mode = 0x0101;
    EXPECT_EQ(vexo_hal_nvm_get_boot_mode(), VexoHalNvmBootModeUpdate);
}

TEST(HalNvm, DebugFlagRaisesTheLogLevelAndKeepsTheDebuggerAlive) {
    SystemRun run = vexo_test_run_before_scheduler(
        [] {
            vexo_hal_host::set_nvm_flag(VexoHalNvmFlagDebug, true);
            vexo_hal_nvm_init_early();
        },
        [] {
            VEXO_LOG_D("Probe", "debug visible");
            return static_cast<int32_t>(vexo_hal_hw_read(VexoHalHwBlockDbgmcu, DBGMCU_CR));
        });
    ASSERT_FALSE(run.crashed()) << run.crash_message;
    EXPECT_TRUE(run.has_line("debug visible"));
    EXPECT_EQ(static_cast<uint32_t>(run.result), DBGMCU_CR_DBG_STOP | DBGMCU_CR_DBG_STANDBY);
}

TEST(HalNvm, RecordSurvivesInTheDeviceDirectory) {
    auto dir = std::filesystem::temp_directory_path() / ("vexo_hal_nvm_" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    SystemRun first = vexo_test_run_before_scheduler(
        [&] {
            vexo_hal_host::attach_device(dir);
            vexo_hal_nvm_init_early();
        },
        [] {
            vexo_hal_nvm_init();
            vexo_hal_nvm_set_fault_data(0xCAFE);
            return 0;
        });
    ASSERT_TRUE(first.has_line("Data was reset"));
    vexo_hal_host::attach_device();  // lets go of the files
    EXPECT_EQ(std::filesystem::file_size(dir / "nvm.bin"), VEXO_HAL_HW_BKPSRAM_SIZE);

    SystemRun second = vexo_test_run_before_scheduler(
        [&] {
            vexo_hal_host::attach_device(dir);
            vexo_hal_nvm_init_early();
        },
        [] {
            vexo_hal_nvm_init();
            return 0;
        });
    EXPECT_FALSE(second.has_line("Data was reset"));
    EXPECT_EQ(vexo_hal_host::nvm_words().fault_data, 0xCAFEu);
    vexo_hal_host::attach_device();
    std::filesystem::remove_all(dir);
}

}  // namespace
