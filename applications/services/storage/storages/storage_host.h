// Host side of the simulated card that the storage service's volumes live on. Host code (the
// simulator, tests) sets it up between runs. The card is a folder holding bkp/ ("/bkp") and
// ext/ ("/ext"); without a setting it is a fresh temporary folder made at first use.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

namespace storage_host {

// The folder that holds bkp/ and ext/ (created when missing), e.g. the device directory's card/.
void set_card_root(const std::filesystem::path& root);
std::filesystem::path card_root();

// The capacity a volume reports (unit 0: "/bkp", 1: "/ext"); the defaults are the card layout's
// 256 MiB backup partition and an 8 GiB card's remainder.
void set_volume_size(uint8_t unit, uint64_t size_bytes);

// A card that does not answer: its start-up fails.
void set_card_present(bool present);

// A volume without a file system: its mount fails.
void set_volume_formatted(uint8_t unit, bool formatted);

// Every read and write the driver was asked for since the last clear, in order: the size each
// request asked for (what the service handed down, so a test sees how transfers were split).
struct Transfer {
    bool write;
    uint32_t requested;
};
std::vector<Transfer> transfers();
void clear_transfers();

// A volume whose allocation table cannot be read: its free-space query fails with a disk error.
void set_volume_info_fails(uint8_t unit, bool fails);

// Card root and every setting back to their defaults (a new temporary folder at next use).
void reset();

}  // namespace storage_host

// The same setting for callers that prefer the function form.
inline void storage_host_set_card_root(const std::filesystem::path& root) {
    storage_host::set_card_root(root);
}
