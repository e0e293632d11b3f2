/**
 * The requests posted to the storage service's queue. Request records and results live on the
 * caller's stack; the caller stays blocked until the service has answered.
 */
#pragma once

#include <vexo/core/api_lock.h>
#include <vexo/core/thread.h>

#include "storage_i.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    StorageCommandFileOpen = 0,
    StorageCommandFileClose = 1,
    StorageCommandFileRead = 2,
    StorageCommandFileWrite = 3,
    StorageCommandFileSeek = 4,
    StorageCommandFileTell = 5,
    StorageCommandFileTruncate = 6,
    StorageCommandFileSize = 7,
    StorageCommandFileSync = 8,
    StorageCommandFileEof = 9,
    StorageCommandDirOpen = 10,
    StorageCommandDirClose = 11,
    StorageCommandDirRead = 12,
    StorageCommandDirRewind = 13,
    StorageCommandCommonTimestamp = 14,
    StorageCommandCommonStat = 15,
    StorageCommandCommonRemove = 16,
    StorageCommandCommonMkDir = 17,
    StorageCommandCommonFSInfo = 18,
    StorageCommandSDFormat = 19,
    StorageCommandSDMakePartitions = 20,
    StorageCommandSDUnmount = 21,
    StorageCommandSDInfo = 22,
    StorageCommandSDStatus = 23,
    StorageCommandCommonResolvePath = 24,
    StorageCommandSDMount = 25,
    StorageCommandCommonEquivalentPath = 26,
    StorageCommandBackupReadOnly = 27,
    StorageCommandCommonShutdown = 28,
} StorageCommand;

typedef struct {
    File* file;
    const char* path;
    uint8_t access_mode;
    uint8_t open_mode;
    VexoThreadId thread_id;
} SADataFOpen;

typedef struct {
    File* file;
    void* buff;
    uint16_t bytes_to_read;
} SADataFRead;

typedef struct {
    File* file;
    const void* buff;
    uint16_t bytes_to_write;
} SADataFWrite;

typedef struct {
    File* file;
    uint32_t offset;
    bool from_start;
} SADataFSeek;

typedef struct {
    File* file;
    const char* path;
    VexoThreadId thread_id;
} SADataDOpen;

typedef struct {
    File* file;
    FileInfo* fileinfo;
    char* name;
    uint16_t name_length;
} SADataDRead;

typedef struct {
    const char* path;
    uint32_t* timestamp;
    VexoThreadId thread_id;
} SADataCTimestamp;

typedef struct {
    const char* path;
    FileInfo* fileinfo;
    VexoThreadId thread_id;
} SADataCStat;

typedef struct {
    const char* fs_path;
    uint64_t* total_space;
    uint64_t* free_space;
    bool* is_read_only;
    VexoThreadId thread_id;
} SADataCFSInfo;

typedef struct {
    VexoString* path;
    VexoThreadId thread_id;
} SADataCResolvePath;

typedef struct {
    const char* path1;
    const char* path2;
    bool check_subdir;
    VexoThreadId thread_id;
} SADataCEquivPath;

typedef struct {
    const char* path;
    SDInfo* info;
    VexoThreadId thread_id;
} SADataSDInfo;

typedef struct {
    const char* path;
    VexoThreadId thread_id;
} SADataPath;

typedef struct {
    bool readonly;
} SADataBackupReadOnly;

typedef struct {
    File* file;
} SADataFile;

typedef union {
    SADataFOpen fopen;
    SADataFRead fread;
    SADataFWrite fwrite;
    SADataFSeek fseek;
    SADataDOpen dopen;
    SADataDRead dread;
    SADataCTimestamp ctimestamp;
    SADataCStat cstat;
    SADataCFSInfo cfsinfo;
    SADataCResolvePath cresolvepath;
    SADataCEquivPath cequivpath;
    SADataSDInfo sdinfo;
    /** Remove, mkdir, format, make-partitions, mount, unmount, status. */
    SADataPath cpath;
    SADataBackupReadOnly backup_readonly;
    /** Close, tell, truncate, size, sync, eof, directory close and rewind. */
    SADataFile file;
} SAData;

typedef union {
    bool bool_value;
    uint16_t uint16_value;
    uint64_t uint64_value;
    FS_Error error_value;
    const char* cstring_value;
} SAReturn;

typedef struct {
    VexoApiLock lock;
    StorageCommand command;
    SAData* data;
    SAReturn* return_data;
} StorageMessage;

/** Posts one request and waits for the answer (client side; not from interrupts). */
void storage_send_request(Storage* storage, StorageCommand command, SAData* data, SAReturn* return_data);

/** Serves one request on the service thread. */
void storage_process_message(Storage* storage, StorageMessage* message);

#ifdef __cplusplus
}
#endif
