/**
 * Types of the file API shared by the storage service, its clients and its volume drivers.
 */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** What an open handle may do with its file. */
typedef enum {
    FSAM_READ = (1 << 0),
    FSAM_WRITE = (1 << 1),
    FSAM_READ_WRITE = FSAM_READ | FSAM_WRITE,
} FS_AccessMode;

/** How a file is opened (bit flags). The low five bits go to the volume driver; FSOM_NONBLOCKING
 * only changes whether the client waits for a path held by another handle. */
typedef enum {
    FSOM_OPEN_EXISTING = 1,
    FSOM_OPEN_ALWAYS = 2,
    FSOM_OPEN_APPEND = 4,
    FSOM_CREATE_NEW = 8,
    FSOM_CREATE_ALWAYS = 16,
    FSOM_NONBLOCKING = 32,
} FS_OpenMode;

/** Result of a file operation; the values are part of the interface. */
typedef enum {
    FSE_OK = 0,
    FSE_NOT_READY = 1,
    FSE_EXIST = 2,
    FSE_NOT_EXIST = 3,
    FSE_INVALID_PARAMETER = 4,
    FSE_DENIED = 5,
    FSE_INVALID_NAME = 6,
    FSE_INTERNAL = 7,
    FSE_NOT_IMPLEMENTED = 8,
    FSE_ALREADY_OPEN = 9,
} FS_Error;

/** FileInfo flag: the entry is a directory. */
#define FSF_DIRECTORY (1 << 0)

typedef struct {
    uint8_t flags;
    uint64_t size;
} FileInfo;

/** The text of `error_id`; "unknown error" for values outside the table. */
const char* filesystem_api_error_get_desc(FS_Error error_id);

/** True when the entry is a directory; `file_info` must not be null. */
bool file_info_is_dir(const FileInfo* file_info);

#ifdef __cplusplus
}
#endif
