#include "lv_fs_host.h"

#include <cstdio>

HostFsDriver::HostFsDriver(char letter, std::string root, uint32_t cache_size) : root_(std::move(root))
{
    lv_fs_drv_init(&drv_);
    drv_.letter = letter;
    drv_.cache_size = cache_size;
    drv_.open_cb = open_cb;
    drv_.close_cb = close_cb;
    drv_.read_cb = read_cb;
    drv_.write_cb = write_cb;
    drv_.seek_cb = seek_cb;
    drv_.tell_cb = tell_cb;
    drv_.user_data = this;
    lv_fs_drv_register(&drv_);
}

HostFsDriver::~HostFsDriver() = default;

static HostFsDriver* self(lv_fs_drv_t* drv) { return static_cast<HostFsDriver*>(drv->user_data); }

void* HostFsDriver::open_cb(lv_fs_drv_t* drv, const char* path, lv_fs_mode_t mode)
{
    HostFsDriver* d = self(drv);
    d->opens++;
    d->last_path = path;
    const char* m = mode == LV_FS_MODE_WR ? "wb" : mode == (LV_FS_MODE_WR | LV_FS_MODE_RD) ? "r+b" : "rb";
    FILE* f = std::fopen((d->root_ + path).c_str(), m);
    if (f) d->open_files++;
    return f;
}
lv_fs_res_t HostFsDriver::close_cb(lv_fs_drv_t* drv, void* file)
{
    self(drv)->open_files--;
    return std::fclose(static_cast<FILE*>(file)) == 0 ? LV_FS_RES_OK : LV_FS_RES_HW_ERR;
}
lv_fs_res_t HostFsDriver::read_cb(lv_fs_drv_t* drv, void* file, void* buf, uint32_t btr, uint32_t* br)
{
    self(drv)->reads++;
    *br = static_cast<uint32_t>(std::fread(buf, 1, btr, static_cast<FILE*>(file)));
    return LV_FS_RES_OK;
}
lv_fs_res_t HostFsDriver::write_cb(lv_fs_drv_t* drv, void* file, const void* buf, uint32_t btw, uint32_t* bw)
{
    (void)drv;
    *bw = static_cast<uint32_t>(std::fwrite(buf, 1, btw, static_cast<FILE*>(file)));
    return LV_FS_RES_OK;
}
lv_fs_res_t HostFsDriver::seek_cb(lv_fs_drv_t* drv, void* file, uint32_t pos, lv_fs_whence_t whence)
{
    self(drv)->seeks++;
    int w = whence == LV_FS_SEEK_SET ? SEEK_SET : whence == LV_FS_SEEK_CUR ? SEEK_CUR : SEEK_END;
    long off = whence == LV_FS_SEEK_END ? -static_cast<long>(pos) : static_cast<long>(pos);
    return std::fseek(static_cast<FILE*>(file), off, w) == 0 ? LV_FS_RES_OK : LV_FS_RES_HW_ERR;
}
lv_fs_res_t HostFsDriver::tell_cb(lv_fs_drv_t* drv, void* file, uint32_t* pos)
{
    (void)drv;
    *pos = static_cast<uint32_t>(std::ftell(static_cast<FILE*>(file)));
    return LV_FS_RES_OK;
}
