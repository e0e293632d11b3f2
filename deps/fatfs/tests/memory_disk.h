// Host block devices for the FAT library's disk callbacks: a disk image held in memory, with
// switches for the faults a card shows (absent, write-protected, failing writes).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ff.h"

class MemoryDisk {
public:
    static constexpr size_t kSectorSize = 512;

    explicit MemoryDisk(size_t sectors) : data_(sectors * kSectorSize, 0) {}
    static MemoryDisk load(const std::string& path);
    void save(const std::string& path) const;

    size_t sectors() const { return data_.size() / kSectorSize; }
    std::vector<uint8_t>& bytes() { return data_; }
    const std::vector<uint8_t>& bytes() const { return data_; }

    bool present = true;
    bool write_protected = false;
    // Sector writes that still succeed; negative for no limit.
    long writes_left = -1;
    uint32_t block_size = 1;
    uint64_t sectors_read = 0;
    uint64_t sectors_written = 0;

private:
    std::vector<uint8_t> data_;
};

// Serves physical drive pdrv from disk (nullptr detaches it).
void memory_disk_attach(BYTE pdrv, MemoryDisk* disk);
