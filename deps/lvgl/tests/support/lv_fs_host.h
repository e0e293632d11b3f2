#pragma once
// An LVGL file-system driver over a host directory, with call counters for cache tests.
#include <string>

#include "lvgl.h"

class HostFsDriver {
public:
    HostFsDriver(char letter, std::string root, uint32_t cache_size = 0);
    ~HostFsDriver();
    HostFsDriver(const HostFsDriver&) = delete;
    HostFsDriver& operator=(const HostFsDriver&) = delete;

    int reads = 0;
    int seeks = 0;
    int opens = 0;
    int open_files = 0;
    std::string last_path;

    const std::string& root() const { return root_; }

private:
    static void* open_cb(lv_fs_drv_t* drv, const char* path, lv_fs_mode_t mode);
    static lv_fs_res_t close_cb(lv_fs_drv_t* drv, void* file);
    static lv_fs_res_t read_cb(lv_fs_drv_t* drv, void* file, void* buf, uint32_t btr, uint32_t* br);
    static lv_fs_res_t write_cb(lv_fs_drv_t* drv, void* file, const void* buf, uint32_t btw, uint32_t* bw);
    static lv_fs_res_t seek_cb(lv_fs_drv_t* drv, void* file, uint32_t pos, lv_fs_whence_t whence);
    static lv_fs_res_t tell_cb(lv_fs_drv_t* drv, void* file, uint32_t* pos);

    lv_fs_drv_t drv_;
    std::string root_;
};
