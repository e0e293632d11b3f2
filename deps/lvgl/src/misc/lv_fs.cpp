/* Drive-letter file system layer with an optional read cache per open file. */
#include "../lv_internal.h"

#define CACHE_INVALID UINT32_MAX

void lv_fs_core_deinit(void)
{
    lv_free(lv_global.fs_drvs);
    lv_global.fs_drvs = NULL;
    lv_global.fs_drv_cnt = 0;
}

void lv_fs_drv_init(lv_fs_drv_t * drv) { lv_memzero(drv, sizeof(*drv)); }

void lv_fs_drv_register(lv_fs_drv_t * drv)
{
    lv_global.fs_drvs = (lv_fs_drv_t **)lv_realloc(lv_global.fs_drvs, sizeof(lv_fs_drv_t *) * (lv_global.fs_drv_cnt + 1));
    lv_global.fs_drvs[lv_global.fs_drv_cnt++] = drv;
}

lv_fs_drv_t * lv_fs_get_drv(char letter)
{
    /* The last registration of a letter wins. */
    for(uint32_t i = lv_global.fs_drv_cnt; i > 0; i--)
        if(lv_global.fs_drvs[i - 1]->letter == letter) return lv_global.fs_drvs[i - 1];
    return NULL;
}

bool lv_fs_is_ready(char letter)
{
    lv_fs_drv_t * drv = lv_fs_get_drv(letter);
    if(drv == NULL) return false;
    return drv->ready_cb == NULL || drv->ready_cb(drv);
}

static const char * split_path(const char * path, char * letter)
{
    if(path[0] != '\0' && path[1] == ':') {
        *letter = path[0];
        return path + 2;
    }
    *letter = LV_FS_DEFAULT_DRIVER_LETTER;
    return path;
}

lv_fs_res_t lv_fs_open(lv_fs_file_t * file_p, const char * path, lv_fs_mode_t mode)
{
    file_p->file_d = NULL;
    file_p->drv = NULL;
    file_p->cache = NULL;
    if(path == NULL) return LV_FS_RES_INV_PARAM;
    char letter;
    const char * real = split_path(path, &letter);
    lv_fs_drv_t * drv = lv_fs_get_drv(letter);
    if(drv == NULL) {
        LV_LOG_WARN("Can't open file (%s): unknown driver letter", path);
        return LV_FS_RES_NOT_EX;
    }
    if(drv->ready_cb && !drv->ready_cb(drv)) return LV_FS_RES_HW_ERR;
    if(drv->open_cb == NULL) return LV_FS_RES_NOT_IMP;
    void * file_d = drv->open_cb(drv, real, mode);
    if(file_d == NULL || file_d == (void *)(-1)) return LV_FS_RES_UNKNOWN;
    file_p->drv = drv;
    file_p->file_d = file_d;
    if(drv->cache_size) {
        file_p->cache = (lv_fs_file_cache_t *)lv_malloc_zeroed(sizeof(lv_fs_file_cache_t));
        file_p->cache->start = CACHE_INVALID;
    }
    return LV_FS_RES_OK;
}

lv_fs_res_t lv_fs_close(lv_fs_file_t * file_p)
{
    if(file_p->drv == NULL) return LV_FS_RES_INV_PARAM;
    if(file_p->drv->close_cb == NULL) return LV_FS_RES_NOT_IMP;
    lv_fs_res_t res = file_p->drv->close_cb(file_p->drv, file_p->file_d);
    if(file_p->cache) {
        lv_free(file_p->cache->buffer);
        lv_free(file_p->cache);
    }
    file_p->file_d = NULL;
    file_p->drv = NULL;
    file_p->cache = NULL;
    return res;
}

static lv_fs_res_t phys_seek(lv_fs_file_t * f, uint32_t pos)
{
    lv_fs_file_cache_t * c = f->cache;
    if(c->phys_pos_ == pos) return LV_FS_RES_OK;
    if(f->drv->seek_cb == NULL) return LV_FS_RES_NOT_IMP;
    lv_fs_res_t res = f->drv->seek_cb(f->drv, f->file_d, pos, LV_FS_SEEK_SET);
    if(res == LV_FS_RES_OK) c->phys_pos_ = pos;
    return res;
}

static lv_fs_res_t cached_read(lv_fs_file_t * f, uint8_t * buf, uint32_t btr, uint32_t * br)
{
    lv_fs_file_cache_t * c = f->cache;
    lv_fs_drv_t * drv = f->drv;
    uint32_t done = 0;
    while(done < btr) {
        uint32_t pos = c->file_position;
        if(c->start != CACHE_INVALID && pos >= c->start && pos <= c->end) {
            uint32_t avail = c->end - pos + 1;
            uint32_t n = LV_MIN(avail, btr - done);
            lv_memcpy(buf + done, (uint8_t *)c->buffer + (pos - c->start), n);
            done += n;
            c->file_position += n;
            continue;
        }
        uint32_t left = btr - done;
        lv_fs_res_t res = phys_seek(f, pos);
        if(res != LV_FS_RES_OK) {
            *br = done;
            return res;
        }
        uint32_t got = 0;
        if(left >= drv->cache_size) {
            /* Large reads bypass the cache. */
            res = drv->read_cb(drv, f->file_d, buf + done, left, &got);
            c->phys_pos_ += got;
            c->file_position += got;
            done += got;
            *br = done;
            return res;
        }
        if(c->buffer == NULL) c->buffer = lv_malloc(drv->cache_size);
        res = drv->read_cb(drv, f->file_d, c->buffer, drv->cache_size, &got);
        c->phys_pos_ += got;
        if(res != LV_FS_RES_OK || got == 0) {
            c->start = CACHE_INVALID;
            *br = done;
            return res;
        }
        c->start = pos;
        c->end = pos + got - 1;
    }
    *br = done;
    return LV_FS_RES_OK;
}

lv_fs_res_t lv_fs_read(lv_fs_file_t * file_p, void * buf, uint32_t btr, uint32_t * br)
{
    uint32_t dummy;
    if(br == NULL) br = &dummy;
    *br = 0;
    if(file_p->drv == NULL) return LV_FS_RES_INV_PARAM;
    if(file_p->drv->read_cb == NULL) return LV_FS_RES_NOT_IMP;
    if(file_p->cache) return cached_read(file_p, (uint8_t *)buf, btr, br);
    return file_p->drv->read_cb(file_p->drv, file_p->file_d, buf, btr, br);
}

lv_fs_res_t lv_fs_write(lv_fs_file_t * file_p, const void * buf, uint32_t btw, uint32_t * bw)
{
    uint32_t dummy;
    if(bw == NULL) bw = &dummy;
    *bw = 0;
    if(file_p->drv == NULL) return LV_FS_RES_INV_PARAM;
    if(file_p->drv->write_cb == NULL) return LV_FS_RES_NOT_IMP;
    lv_fs_file_cache_t * c = file_p->cache;
    if(c) {
        /* Written bytes may lie in the cached window: drop it. */
        c->start = CACHE_INVALID;
        lv_fs_res_t res = phys_seek(file_p, c->file_position);
        if(res != LV_FS_RES_OK) return res;
    }
    lv_fs_res_t res = file_p->drv->write_cb(file_p->drv, file_p->file_d, buf, btw, bw);
    if(c) {
        c->phys_pos_ += *bw;
        c->file_position += *bw;
    }
    return res;
}

lv_fs_res_t lv_fs_seek(lv_fs_file_t * file_p, uint32_t pos, lv_fs_whence_t whence)
{
    if(file_p->drv == NULL) return LV_FS_RES_INV_PARAM;
    if(file_p->drv->seek_cb == NULL) return LV_FS_RES_NOT_IMP;
    lv_fs_file_cache_t * c = file_p->cache;
    if(c == NULL) return file_p->drv->seek_cb(file_p->drv, file_p->file_d, pos, whence);
    switch(whence) {
        case LV_FS_SEEK_SET: c->file_position = pos; return LV_FS_RES_OK;
        case LV_FS_SEEK_CUR: c->file_position += pos; return LV_FS_RES_OK;
        case LV_FS_SEEK_END: {
            lv_fs_res_t res = file_p->drv->seek_cb(file_p->drv, file_p->file_d, pos, LV_FS_SEEK_END);
            if(res != LV_FS_RES_OK) return res;
            uint32_t p = 0;
            if(file_p->drv->tell_cb == NULL) return LV_FS_RES_NOT_IMP;
            res = file_p->drv->tell_cb(file_p->drv, file_p->file_d, &p);
            c->phys_pos_ = p;
            c->file_position = p;
            return res;
        }
    }
    return LV_FS_RES_INV_PARAM;
}

lv_fs_res_t lv_fs_tell(lv_fs_file_t * file_p, uint32_t * pos)
{
    *pos = 0;
    if(file_p->drv == NULL) return LV_FS_RES_INV_PARAM;
    if(file_p->cache) {
        *pos = file_p->cache->file_position;
        return LV_FS_RES_OK;
    }
    if(file_p->drv->tell_cb == NULL) return LV_FS_RES_NOT_IMP;
    return file_p->drv->tell_cb(file_p->drv, file_p->file_d, pos);
}

lv_fs_res_t lv_fs_dir_open(lv_fs_dir_t * rddir_p, const char * path)
{
    rddir_p->drv = NULL;
    rddir_p->dir_d = NULL;
    if(path == NULL) return LV_FS_RES_INV_PARAM;
    char letter;
    const char * real = split_path(path, &letter);
    lv_fs_drv_t * drv = lv_fs_get_drv(letter);
    if(drv == NULL) return LV_FS_RES_NOT_EX;
    if(drv->ready_cb && !drv->ready_cb(drv)) return LV_FS_RES_HW_ERR;
    if(drv->dir_open_cb == NULL) return LV_FS_RES_NOT_IMP;
    void * d = drv->dir_open_cb(drv, real);
    if(d == NULL || d == (void *)(-1)) return LV_FS_RES_UNKNOWN;
    rddir_p->drv = drv;
    rddir_p->dir_d = d;
    return LV_FS_RES_OK;
}

lv_fs_res_t lv_fs_dir_read(lv_fs_dir_t * rddir_p, char * fn, uint32_t fn_len)
{
    if(fn_len == 0) return LV_FS_RES_INV_PARAM;
    fn[0] = '\0';
    if(rddir_p->drv == NULL || rddir_p->dir_d == NULL) return LV_FS_RES_INV_PARAM;
    if(rddir_p->drv->dir_read_cb == NULL) return LV_FS_RES_NOT_IMP;
    return rddir_p->drv->dir_read_cb(rddir_p->drv, rddir_p->dir_d, fn, fn_len);
}

lv_fs_res_t lv_fs_dir_close(lv_fs_dir_t * rddir_p)
{
    if(rddir_p->drv == NULL || rddir_p->dir_d == NULL) return LV_FS_RES_INV_PARAM;
    if(rddir_p->drv->dir_close_cb == NULL) return LV_FS_RES_NOT_IMP;
    lv_fs_res_t res = rddir_p->drv->dir_close_cb(rddir_p->drv, rddir_p->dir_d);
    rddir_p->dir_d = NULL;
    rddir_p->drv = NULL;
    return res;
}

char * lv_fs_get_letters(char * buf)
{
    uint32_t n = 0;
    for(uint32_t i = 0; i < lv_global.fs_drv_cnt; i++) buf[n++] = lv_global.fs_drvs[i]->letter;
    buf[n] = '\0';
    return buf;
}

const char * lv_fs_get_ext(const char * fn)
{
    size_t len = lv_strlen(fn);
    for(size_t i = len; i > 0; i--) {
        if(fn[i - 1] == '.') return &fn[i];
        if(fn[i - 1] == '/' || fn[i - 1] == '\\' || fn[i - 1] == ':') return "";
    }
    return "";
}
