/**
 * Storage service: the only code that touches the card's file systems.
 *
 * Every file or directory is used through a heap File handle bound to the "storage" record. Each
 * call below posts one request to the service thread and blocks until it has been executed, so
 * none of them may be called from an interrupt. A null File or Storage is a fatal check.
 *
 * Paths name one of two volumes, "/bkp" (read-only once mounted) and "/ext". "/data" and
 * "/assets" are rewritten to the calling thread's folders "/ext/apps_data/<appid>" and
 * "/ext/apps_assets/<appid>".
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vexo/core/pubsub.h>
#include <vexo/core/string.h>

#include "filesystem_api_defines.h"

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_STORAGE "storage"

#define STORAGE_EXT_PATH_PREFIX "/ext"
#define STORAGE_BKP_PATH_PREFIX "/bkp"
#define STORAGE_APP_DATA_PATH_PREFIX "/data"
#define STORAGE_APP_ASSETS_PATH_PREFIX "/assets"

typedef struct Storage Storage;

/** A client's file or directory handle. */
typedef struct File File;

/** Event types of the storage channel; only the close events are ever published. */
typedef enum : uint8_t {
    StorageEventTypeCardMount = 0,
    StorageEventTypeCardUnmount = 1,
    StorageEventTypeCardMountError = 2,
    StorageEventTypeFileClose = 3,
    StorageEventTypeDirClose = 4,
} StorageEventType;

typedef struct {
    StorageEventType type;
} StorageEvent;

/** A new closed handle bound to the service; sends no request. */
File* storage_file_alloc(Storage* storage);

/** Closes the handle if it is open (as a directory or as a file), then frees it. */
void storage_file_free(File* file);

/** True from the moment an open request was sent until the close was served, so a handle whose
 * open failed counts as open and still holds its path. */
bool storage_file_is_open(File* file);

/** True for a handle opened as a directory. */
bool storage_file_is_dir(File* file);

/** Opens a file. While another handle holds the path, waits for a close and retries, unless
 * `open_mode` contains FSOM_NONBLOCKING, which answers false with FSE_ALREADY_OPEN instead. */
bool storage_file_open(File* file, const char* path, FS_AccessMode access_mode, FS_OpenMode open_mode);

bool storage_file_close(File* file);

/** Reads up to `bytes_to_read` bytes in requests of at most 65535 bytes; stops early at an error or
 * a short transfer. Returns the count read. */
size_t storage_file_read(File* file, void* buff, size_t bytes_to_read);

/** Writes like storage_file_read reads; returns the count written. */
size_t storage_file_write(File* file, const void* buff, size_t bytes_to_write);

/** Moves to `offset` from the start, or `offset` forward from the current position. */
bool storage_file_seek(File* file, uint32_t offset, bool from_start);

uint64_t storage_file_tell(File* file);

/** Cuts the file at the current position. */
bool storage_file_truncate(File* file);

uint64_t storage_file_size(File* file);

/** Writes the file's cached data and directory entry to the volume. */
bool storage_file_sync(File* file);

bool storage_file_eof(File* file);

/** The error of the handle's last operation. */
FS_Error storage_file_get_error(File* file);

/** The driver's own result code of the handle's last operation. */
int32_t storage_file_get_internal_error(File* file);

/** The text of `error_id` (same table as filesystem_api_error_get_desc). */
const char* storage_error_get_desc(FS_Error error_id);

/** Opens a directory; always waits while another handle holds the path. */
bool storage_dir_open(File* file, const char* path);

bool storage_dir_close(File* file);

/** The next entry; `fileinfo` and `name` may be null, `name` gets at most `name_length` bytes with
 * the terminator. False at the end (FSE_NOT_EXIST) or on an error. */
bool storage_dir_read(File* file, FileInfo* fileinfo, char* name, uint16_t name_length);

/** Restarts the listing. */
bool storage_dir_rewind(File* file);

/** `fileinfo` may be null. */
FS_Error storage_common_stat(Storage* storage, const char* path, FileInfo* fileinfo);

/** Removes a file or an empty directory; FSE_ALREADY_OPEN while any handle is open on the path. */
FS_Error storage_common_remove(Storage* storage, const char* path);

/** Creates one directory level. */
FS_Error storage_common_mkdir(Storage* storage, const char* path);

/** Total and free bytes of the volume holding `fs_path`; either pointer may be null. */
FS_Error storage_common_fs_info(Storage* storage, const char* fs_path, uint64_t* total_space, uint64_t* free_space);

/** Stat succeeds and the entry is not a directory. */
bool storage_file_exists(Storage* storage, const char* path);

/** mkdir answers FSE_OK or FSE_EXIST. */
bool storage_simply_mkdir(Storage* storage, const char* path);

/** The first free numbered name "<filename><n>" for "<dirname>/<filename><n><fileextension>",
 * without the extension; `filename` alone when it is free or when `max_len` leaves no room. */
void storage_get_next_filename(
    Storage* storage,
    const char* dirname,
    const char* filename,
    const char* fileextension,
    VexoString* nextfilename,
    uint8_t max_len);

/** The channel of StorageEvent. */
VexoPubSub* storage_get_pubsub(Storage* storage);

/** Syncs every file open for writing, then stops the service for good: every later request blocks
 * forever. */
void storage_common_shutdown(Storage* storage);

/** The service thread's entry (application id "storage"); never returns. */
int32_t storage_srv(void* p);

#ifdef __cplusplus
}
#endif
