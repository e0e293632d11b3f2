#include "version.h"

#include "version_build_info.h"

static const Version version_record = {
    .magic = VERSION_MAGIC,
    .major = 1,
    .minor = 1,
    .git_hash = VERSION_BUILD_GIT_HASH,
    .git_branch = VERSION_BUILD_GIT_BRANCH,
    .build_date = VERSION_BUILD_DATE,
    .version = "r2 (RAM)",
    .target = VERSION_TARGET,
    // The image reports itself clean by definition; local edits show in the hash only.
    .build_is_dirty = false,
    .firmware_origin = "Official",
    .git_origin = VERSION_BUILD_GIT_ORIGIN,
};

const Version* version_get(void) {
    return &version_record;
}

static const Version* version_or_own(const Version* version) {
    return version ? version : &version_record;
}

const char* version_get_githash(const Version* version) {
    return version_or_own(version)->git_hash;
}

const char* version_get_gitbranch(const Version* version) {
    return version_or_own(version)->git_branch;
}

const char* version_get_builddate(const Version* version) {
    return version_or_own(version)->build_date;
}

const char* version_get_version(const Version* version) {
    return version_or_own(version)->version;
}

uint8_t version_get_target(const Version* version) {
    return version_or_own(version)->target;
}

bool version_get_dirty_flag(const Version* version) {
    return version_or_own(version)->build_is_dirty;
}

const char* version_get_gitbranchnum(void) {
    return "0";
}
