/* Block-device interface the FAT library calls; the system supplies these functions. */
#pragma once

#include "ff.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef BYTE DSTATUS;

typedef enum {
    RES_OK = 0,
    RES_ERROR,
    RES_WRPRT,
    RES_NOTRDY,
    RES_PARERR
} DRESULT;

/** Starts the drive; answers its status flags. */
DSTATUS disk_initialize(BYTE pdrv);
/** Current status flags of the drive. */
DSTATUS disk_status(BYTE pdrv);
/** Reads `count` sectors starting at `sector` into `buff`. */
DRESULT disk_read(BYTE pdrv, BYTE* buff, LBA_t sector, UINT count);
/** Writes `count` sectors starting at `sector` from `buff`. */
DRESULT disk_write(BYTE pdrv, const BYTE* buff, LBA_t sector, UINT count);
/** Control and geometry queries (CTRL_SYNC, GET_SECTOR_COUNT, GET_SECTOR_SIZE, GET_BLOCK_SIZE). */
DRESULT disk_ioctl(BYTE pdrv, BYTE cmd, void* buff);

#define STA_NOINIT 0x01
#define STA_NODISK 0x02
#define STA_PROTECT 0x04

#define CTRL_SYNC 0
#define GET_SECTOR_COUNT 1
#define GET_SECTOR_SIZE 2
#define GET_BLOCK_SIZE 3
#define CTRL_TRIM 4

#ifdef __cplusplus
}
#endif
