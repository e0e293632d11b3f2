#pragma once
#include <stdbool.h>
#include <stdint.h>

/** Magic value that identifies a Version record found through the NVM backup register. */
#define VERSION_MAGIC 0xBE40

/** Hardware target number this image is built for. */
#define VERSION_TARGET 33

/** The build's version record. Its layout is read by code outside this image. */
typedef struct {
    uint16_t magic;
    uint8_t major;
    uint8_t minor;
    const char* git_hash;
    const char* git_branch;
    const char* build_date;
    const char* version;
    uint8_t target;
    bool build_is_dirty;
    const char* firmware_origin;
    const char* git_origin;
} Version;

/** Returns this image's version record. */
const Version* version_get(void);

/** Each getter returns the field of `version`, or of this image's record when given null. */
const char* version_get_githash(const Version* version);
const char* version_get_gitbranch(const Version* version);
const char* version_get_builddate(const Version* version);
const char* version_get_version(const Version* version);
uint8_t version_get_target(const Version* version);
bool version_get_dirty_flag(const Version* version);

/** Branch numbers are not tracked: always "0". */
const char* version_get_gitbranchnum(void);
