#include "memory_disk.h"

#include <cstring>
#include <fstream>
#include <stdexcept>

#include "diskio.h"

namespace {
MemoryDisk* g_drives[4];

MemoryDisk* drive(BYTE pdrv) {
    return pdrv < 4 ? g_drives[pdrv] : nullptr;
}
}  // namespace

MemoryDisk MemoryDisk::load(const std::string& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) throw std::runtime_error("cannot read " + path);
    size_t size = size_t(in.tellg());
    MemoryDisk disk((size + kSectorSize - 1) / kSectorSize);
    in.seekg(0);
    in.read(reinterpret_cast<char*>(disk.data_.data()), std::streamsize(size));
    if (!in) throw std::runtime_error("short read of " + path);
    return disk;
}

void MemoryDisk::save(const std::string& path) const {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data_.data()), static_cast<std::streamsize>(data_.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

void memory_disk_attach(BYTE pdrv, MemoryDisk* disk) {
    g_drives[pdrv] = disk;
}

extern "C" {

// Logical drive 0 is partition 1 and drive 1 partition 2 of physical drive 0, as on the card.
PARTITION VolToPart[FF_VOLUMES] = {{0, 1}, {0, 2}};

// A fixed clock keeps images reproducible: 2024-05-17 12:34:56.
DWORD get_fattime(void) {
    return (DWORD)((2024 - 1980) << 25 | 5 << 21 | 17 << 16 | 12 << 11 | 34 << 5 | 56 / 2);
}

DSTATUS disk_initialize(BYTE pdrv) {
    return disk_status(pdrv);
}

DSTATUS disk_status(BYTE pdrv) {
    MemoryDisk* d = drive(pdrv);
    if (!d || !d->present) return STA_NOINIT | STA_NODISK;
    return d->write_protected ? STA_PROTECT : 0;
}

DRESULT disk_read(BYTE pdrv, BYTE* buff, LBA_t sector, UINT count) {
    MemoryDisk* d = drive(pdrv);
    if (!d || !d->present) return RES_NOTRDY;
    if (uint64_t(sector) + count > d->sectors()) return RES_PARERR;
    std::memcpy(buff, d->bytes().data() + size_t(sector) * MemoryDisk::kSectorSize, size_t(count) * MemoryDisk::kSectorSize);
    d->sectors_read += count;
    return RES_OK;
}

DRESULT disk_write(BYTE pdrv, const BYTE* buff, LBA_t sector, UINT count) {
    MemoryDisk* d = drive(pdrv);
    if (!d || !d->present) return RES_NOTRDY;
    if (d->write_protected) return RES_WRPRT;
    if (uint64_t(sector) + count > d->sectors()) return RES_PARERR;
    if (d->writes_left >= 0) {
        if (d->writes_left < long(count)) return RES_ERROR;
        d->writes_left -= count;
    }
    std::memcpy(d->bytes().data() + size_t(sector) * MemoryDisk::kSectorSize, buff, size_t(count) * MemoryDisk::kSectorSize);
    d->sectors_written += count;
    return RES_OK;
}

DRESULT disk_ioctl(BYTE pdrv, BYTE cmd, void* buff) {
    MemoryDisk* d = drive(pdrv);
    if (!d || !d->present) return RES_NOTRDY;
    switch (cmd) {
    case CTRL_SYNC:
        return RES_OK;
    case GET_SECTOR_COUNT:
        *static_cast<LBA_t*>(buff) = LBA_t(d->sectors());
        return RES_OK;
    case GET_SECTOR_SIZE:
        *static_cast<WORD*>(buff) = WORD(MemoryDisk::kSectorSize);
        return RES_OK;
    case GET_BLOCK_SIZE:
        *static_cast<DWORD*>(buff) = d->block_size;
        return RES_OK;
    default:
        return RES_PARERR;
    }
}

}  // extern "C"
