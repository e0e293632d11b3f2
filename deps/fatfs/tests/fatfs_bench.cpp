// Sequential throughput of the library over a memory disk: what the file system itself costs,
// with the block device reduced to a memcpy.
#include <benchmark/benchmark.h>

#include <stdexcept>
#include <vector>

#include "ff.h"
#include "memory_disk.h"

namespace {

constexpr size_t kFileBytes = 16u << 20;

struct Card {
    MemoryDisk disk{(64u << 20) / 512};
    FATFS fs{};

    explicit Card(BYTE fmt) {
        memory_disk_attach(0, &disk);
        disk.block_size = 512;
        BYTE work[512];
        const LBA_t plist[] = {100, 0};
        MKFS_PARM opt = {fmt, 0, 0, 0, 0};
        if (f_fdisk(0, plist, work) != FR_OK || f_mkfs("0:", &opt, work, sizeof work) != FR_OK ||
            f_mount(&fs, "0:", 1) != FR_OK) {
            throw std::runtime_error("format failed");
        }
    }
    ~Card() {
        f_mount(nullptr, "0:", 0);
        memory_disk_attach(0, nullptr);
    }
};

void write_file(const std::vector<uint8_t>& chunk, benchmark::State& state) {
    FIL f;
    if (f_open(&f, "0:/bench.bin", FA_WRITE | FA_CREATE_ALWAYS) != FR_OK) state.SkipWithError("open");
    for (size_t done = 0; done < kFileBytes; done += chunk.size()) {
        UINT n = 0;
        if (f_write(&f, chunk.data(), UINT(chunk.size()), &n) != FR_OK || n != chunk.size()) {
            state.SkipWithError("write");
            break;
        }
    }
    f_close(&f);
}

// Arguments: chunk size in bytes, format (FM_FAT, FM_FAT32 or FM_EXFAT).
void BM_SequentialWrite(benchmark::State& state) {
    Card card(BYTE(state.range(1)));
    std::vector<uint8_t> chunk(size_t(state.range(0)), 0x5A);
    for (auto _ : state) write_file(chunk, state);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFileBytes));
    state.counters["sectors_written_per_MiB"] =
        double(card.disk.sectors_written) / double(state.iterations()) / (kFileBytes >> 20);
}

void BM_SequentialRead(benchmark::State& state) {
    Card card(BYTE(state.range(1)));
    std::vector<uint8_t> chunk(size_t(state.range(0)), 0x5A);
    write_file(chunk, state);
    card.disk.sectors_read = 0;
    for (auto _ : state) {
        FIL f;
        if (f_open(&f, "0:/bench.bin", FA_READ) != FR_OK) state.SkipWithError("open");
        UINT n = 0;
        do {
            if (f_read(&f, chunk.data(), UINT(chunk.size()), &n) != FR_OK) state.SkipWithError("read");
        } while (n == chunk.size());
        f_close(&f);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFileBytes));
    state.counters["sectors_read_per_MiB"] =
        double(card.disk.sectors_read) / double(state.iterations()) / (kFileBytes >> 20);
}

// 512 and 4096: small records; 65535: the storage service's largest request (unaligned).
void chunk_args(benchmark::internal::Benchmark* b) {
    for (int fmt : {FM_FAT, FM_FAT32, FM_EXFAT}) {
        for (int chunk : {512, 4096, 32768, 65535}) b->Args({chunk, fmt});
    }
}

BENCHMARK(BM_SequentialWrite)->Apply(chunk_args)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SequentialRead)->Apply(chunk_args)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
