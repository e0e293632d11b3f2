// Fixture: one memory disk as physical drive 0, two volume objects, and VolToPart restored after
// every test so that tests may point the drives at any partition.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "image_tools.h"

class FatFsTest : public ::testing::Test {
protected:
    void SetUp() override {
        saved_[0] = VolToPart[0];
        saved_[1] = VolToPart[1];
        memory_disk_attach(0, &disk_);
    }

    void TearDown() override {
        f_mount(nullptr, "0:", 0);
        f_mount(nullptr, "1:", 0);
        memory_disk_attach(0, nullptr);
        VolToPart[0] = saved_[0];
        VolToPart[1] = saved_[1];
    }

    void load_image(const std::string& path) { disk_ = MemoryDisk::load(path); }

    static void set_partition(int vol, BYTE pd, BYTE pt) { VolToPart[vol] = PARTITION{pd, pt}; }

    // fsck.fat's verdict on a volume inside an image (read-only check, verbose listing).
    CommandResult fsck(const std::string& image, uint64_t offset = 0, uint64_t size = 0) {
        std::string target = image;
        if (offset || size) {
            target = tmp_.path("part.img");
            extract_range(image, offset, size, target);
        }
        return run_command("fsck.fat -n -V " + shell_quote(target));
    }

    // Free bytes as mdir reports them ("N bytes free", digits grouped with blanks).
    static uint64_t mtools_free_bytes(const Volume& vol) {
        auto r = mtools("mdir", vol, "::/");
        auto end = r.output.find(" bytes free");
        if (end == std::string::npos) {
            ADD_FAILURE() << r.output;
            return 0;
        }
        auto line = r.output.rfind('\n', end);
        std::string digits;
        for (size_t i = line + 1; i < end; i++) {
            if (isdigit(static_cast<unsigned char>(r.output[i]))) digits += r.output[i];
        }
        return std::stoull(digits);
    }

    TempDir tmp_;
    MemoryDisk disk_{0};
    FATFS fs_[2] = {};
    PARTITION saved_[2];
};
