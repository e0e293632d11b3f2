/* Partitioning (f_fdisk) and formatting (f_mkfs) of FAT12/16/32 volumes. */
#include <string.h>

#include "ff_internal.h"

/* Partitions start on 1 MiB boundaries, where cards erase efficiently. */
#define PART_ALIGN 2048u

/* CHS of an LBA in the conventional 255-head, 63-sector geometry; 1023/254/63 beyond it. */
static void put_chs(BYTE* p, DWORD lba) {
    DWORD cyl = lba / (255u * 63u);
    DWORD head = lba / 63u % 255u;
    DWORD sec = lba % 63u + 1;
    if (cyl > 1023) {
        cyl = 1023;
        head = 254;
        sec = 63;
    }
    p[0] = (BYTE)head;
    p[1] = (BYTE)(sec | ((cyl >> 2) & 0xC0));
    p[2] = (BYTE)cyl;
}

static void put_pte(BYTE* pte, BYTE sys, DWORD lba, DWORD n) {
    pte[PTE_BOOT] = 0;
    put_chs(pte + PTE_ST_HEAD, lba);
    pte[PTE_SYSTEM] = sys;
    put_chs(pte + PTE_ED_HEAD, lba + n - 1);
    st_dword(pte + PTE_STLBA, lba);
    st_dword(pte + PTE_SIZLBA, n);
}

FRESULT f_fdisk(BYTE pdrv, const LBA_t ptbl[], void* work) {
    if (!ptbl || !work) return FR_INVALID_PARAMETER;
    DSTATUS st = disk_initialize(pdrv);
    if (st & STA_NOINIT) return FR_NOT_READY;
    if (st & STA_PROTECT) return FR_WRITE_PROTECTED;
    DWORD sz_drv = 0;
    if (disk_ioctl(pdrv, GET_SECTOR_COUNT, &sz_drv) != RES_OK) return FR_DISK_ERR;
    if (sz_drv < PART_ALIGN * 2) return FR_MKFS_ABORTED;

    BYTE* buf = (BYTE*)work;
    memset(buf, 0, SS);
    DWORD next = PART_ALIGN;
    for (UINT i = 0; i < 4 && ptbl[i] != 0 && next < sz_drv; i++) {
        DWORD n = ptbl[i];
        if (n <= 100) n = (n == 100) ? sz_drv : (DWORD)((QWORD)sz_drv * n / 100);
        /* The last partition that would run past the end is cut at the end of the drive. */
        if (next + n > sz_drv || next + n < next) n = sz_drv - next;
        if (n == 0) break;
        put_pte(buf + MBR_TABLE + i * SZ_PTE, 0x0C, next, n);
        next += n;
        next = (next + PART_ALIGN - 1) / PART_ALIGN * PART_ALIGN;
    }
    st_dword(buf + 440, get_fattime()); /* disk signature */
    st_word(buf + BS_55AA, 0xAA55);
    if (disk_write(pdrv, buf, 0, 1) != RES_OK) return FR_DISK_ERR;
    if (disk_ioctl(pdrv, CTRL_SYNC, 0) != RES_OK) return FR_DISK_ERR;
    /* Volumes mounted from this drive now describe partitions that are gone. */
    for (UINT v = 0; v < FF_VOLUMES; v++) {
        if (VolToPart[v].pd == pdrv) ff_forget_volume((BYTE)v);
    }
    return FR_OK;
}

/* Default cluster size in sectors for a volume of sz sectors. */
static UINT default_au(BYTE fsty, DWORD sz) {
    if (fsty == FS_FAT32) {
        if (sz <= 0x82000u) return 1;     /* up to 260 MiB: 512 B */
        if (sz <= 0x1000000u) return 8;   /* up to 8 GiB: 4 KiB */
        if (sz <= 0x2000000u) return 16;  /* up to 16 GiB: 8 KiB */
        if (sz <= 0x4000000u) return 32;  /* up to 32 GiB: 16 KiB */
        return 64;                        /* 32 KiB */
    }
    if (sz <= 0x8000u) return 4;      /* up to 16 MiB: 2 KiB (FAT12 below about 8 MiB) */
    if (sz <= 0x40000u) return 4;     /* up to 128 MiB: 2 KiB */
    if (sz <= 0x80000u) return 8;     /* up to 256 MiB: 4 KiB */
    if (sz <= 0x100000u) return 16;   /* up to 512 MiB: 8 KiB */
    if (sz <= 0x200000u) return 32;   /* up to 1 GiB: 16 KiB */
    return 64;                        /* up to 2 GiB: 32 KiB */
}

typedef struct {
    BYTE fsty;
    UINT au;
    DWORD nrsv;
    DWORD sz_fat;
    DWORD sz_dir;
    DWORD n_clst;
} Layout;

/* Places the areas of a volume of sz_vol sectors; false when the type does not fit. */
static int plan(Layout* l, BYTE fsty, DWORD sz_vol, UINT au, UINT n_fat, UINT n_root, DWORD align, DWORD b_vol) {
    l->fsty = fsty;
    l->au = au;
    l->nrsv = (fsty == FS_FAT32) ? 32 : 1;
    l->sz_dir = (fsty == FS_FAT32) ? 0 : n_root * SZDIRE / SS;
    DWORD n = sz_vol / au;
    if (fsty == FS_FAT32) l->sz_fat = ((n + 2) * 4 + SS - 1) / SS;
    else if (fsty == FS_FAT16) l->sz_fat = ((n + 2) * 2 + SS - 1) / SS;
    else l->sz_fat = (((n + 2) * 3 + 1) / 2 + SS - 1) / SS;
    /* Reserved sectors pad the data area onto the alignment boundary. */
    DWORD b_data = b_vol + l->nrsv + l->sz_fat * n_fat + l->sz_dir;
    DWORD pad = (align - b_data % align) % align;
    l->nrsv += pad;
    if (l->nrsv > 0xFFFF) return 0;
    DWORD sys = l->nrsv + l->sz_fat * n_fat + l->sz_dir;
    if (sz_vol <= sys + au * 16u) return 0;
    l->n_clst = (sz_vol - sys) / au;
    /* Keep clear of the type boundaries, where readers disagree about the type. */
    if (fsty == FS_FAT12) return l->n_clst <= MAX_FAT12 - 16;
    if (fsty == FS_FAT16) return l->n_clst >= MAX_FAT12 + 16 && l->n_clst <= MAX_FAT16 - 16;
    return l->n_clst >= MAX_FAT16 + 16 && l->n_clst <= MAX_FAT32;
}

static FRESULT write_zeros(BYTE pdrv, BYTE* buf, UINT szb, LBA_t sect, DWORD n) {
    UINT per = szb / SS;
    memset(buf, 0, (size_t)per * SS);
    while (n > 0) {
        UINT c = (n < per) ? (UINT)n : per;
        if (disk_write(pdrv, buf, sect, c) != RES_OK) return FR_DISK_ERR;
        sect += c;
        n -= c;
    }
    return FR_OK;
}

/* The partition entry (or a new MBR) names the file system now on the volume. */
static FRESULT set_partition_type(BYTE pdrv, UINT ipart, BYTE sys, int sfd, DWORD b_vol, DWORD sz_vol, BYTE* buf) {
    if (ipart != 0) {
        if (disk_read(pdrv, buf, 0, 1) != RES_OK) return FR_DISK_ERR;
        buf[MBR_TABLE + (ipart - 1) * SZ_PTE + PTE_SYSTEM] = sys;
        if (disk_write(pdrv, buf, 0, 1) != RES_OK) return FR_DISK_ERR;
    } else if (!sfd) {
        memset(buf, 0, SS);
        put_pte(buf + MBR_TABLE, sys, b_vol, sz_vol);
        st_word(buf + BS_55AA, 0xAA55);
        if (disk_write(pdrv, buf, 0, 1) != RES_OK) return FR_DISK_ERR;
    }
    return FR_OK;
}

static DWORD boot_sum(DWORD sum, const BYTE* sect, int first) {
    for (UINT i = 0; i < SS; i++) {
        if (first && (i == BPB_VOLFLAGEX || i == BPB_VOLFLAGEX + 1 || i == BPB_PERCINUSEEX)) continue;
        sum = ((sum & 1) ? 0x80000000u : 0) + (sum >> 1) + sect[i];
    }
    return sum;
}

static DWORD ceil_div(DWORD a, DWORD b) {
    return (a + b - 1) / b;
}

/* exFAT: boot regions, one FAT, and in the cluster heap the allocation bitmap, the up-case table
 * and the root directory, each in its own clusters from cluster 2 on, chained in the FAT. */
static FRESULT mkfs_exfat(BYTE pdrv, DWORD b_vol, DWORD sz_vol, UINT au, DWORD align, BYTE* buf, UINT szb) {
    if (sz_vol < 0x1000) return FR_MKFS_ABORTED;
    if (au == 0) au = (sz_vol < 0x80000u) ? 8 : (sz_vol < 0x4000000u) ? 64 : 256;
    DWORD b_fat = b_vol + 32;
    b_fat = ceil_div(b_fat, align) * align;
    DWORD sz_fat = ceil_div((sz_vol / au + 2) * 4, SS);
    DWORD b_data = ceil_div(b_fat + sz_fat, align) * align;
    if (b_data >= b_vol + sz_vol) return FR_MKFS_ABORTED;
    DWORD n_clst = (b_vol + sz_vol - b_data) / au;
    if (n_clst < 16 || n_clst > MAX_EXFAT) return FR_MKFS_ABORTED;
    DWORD bcs = au * SS;
    DWORD szb_bit = ceil_div(n_clst, 8);
    DWORD szb_case = ff_upcase_table(0, 0, 0);
    DWORD sum_case = ff_upcase_sum();
    DWORD clen[3] = {ceil_div(szb_bit, bcs), ceil_div(szb_case, bcs), 1};
    DWORD nsys = clen[0] + clen[1] + clen[2];
    if (nsys >= n_clst) return FR_MKFS_ABORTED;
    UINT per = szb / SS;
    FRESULT res;

    /* Allocation bitmap: the system clusters are in use. */
    LBA_t sect = b_data;
    for (DWORD done = 0; done < clen[0] * au;) {
        UINT n = (clen[0] * au - done < per) ? (UINT)(clen[0] * au - done) : per;
        memset(buf, 0, (size_t)n * SS);
        for (DWORD bit = done * SS * 8; bit < nsys && bit < (done + n) * SS * 8; bit++) {
            buf[(bit - done * SS * 8) / 8] |= (BYTE)(1u << (bit % 8));
        }
        if (disk_write(pdrv, buf, sect, n) != RES_OK) return FR_DISK_ERR;
        sect += n;
        done += n;
    }
    /* FAT: the media entry, the end mark, and one chain per system object. */
    DWORD fat_used = ceil_div((nsys + 2) * 4, SS);
    for (DWORD i = 0; i < fat_used; i++) {
        memset(buf, 0, SS);
        for (DWORD e = 0; e < SS / 4; e++) {
            DWORD clst = i * (SS / 4) + e, val = 0;
            if (clst == 0) val = 0xFFFFFFF8;
            else if (clst == 1) val = 0xFFFFFFFF;
            else if (clst < nsys + 2) {
                DWORD k = clst - 2, end = 0;
                for (UINT o = 0; o < 3; o++) {
                    end += clen[o];
                    if (k < end) {
                        val = (k + 1 == end) ? 0xFFFFFFFF : clst + 1;
                        break;
                    }
                }
            }
            st_dword(buf + e * 4, val);
        }
        if (disk_write(pdrv, buf, b_fat + i, 1) != RES_OK) return FR_DISK_ERR;
    }
    res = write_zeros(pdrv, buf, szb, b_fat + fat_used, sz_fat - fat_used);
    if (res != FR_OK) return res;
    /* Up-case table */
    sect = b_data + clen[0] * au;
    for (DWORD done = 0; done < clen[1] * au;) {
        UINT n = (clen[1] * au - done < per) ? (UINT)(clen[1] * au - done) : per;
        memset(buf, 0, (size_t)n * SS);
        ff_upcase_table(buf, done * SS, n * SS);
        if (disk_write(pdrv, buf, sect, n) != RES_OK) return FR_DISK_ERR;
        sect += n;
        done += n;
    }
    /* Root directory: label, bitmap and up-case entries. */
    sect = b_data + (clen[0] + clen[1]) * au;
    res = write_zeros(pdrv, buf, szb, sect + 1, au - 1);
    if (res != FR_OK) return res;
    memset(buf, 0, SS);
    /* An empty label entry first, where tools look for the label. */
    BYTE* e = buf;
    e[0] = ET_VLABEL;
    e += SZDIRE;
    e[0] = ET_BITMAP;
    st_dword(e + XDIR_FSTCLUS, 2);
    st_qword(e + XDIR_FILESIZE, szb_bit);
    e += SZDIRE;
    e[0] = ET_UPCASE;
    st_dword(e + XDIR_CASSUM, sum_case);
    st_dword(e + XDIR_FSTCLUS, 2 + clen[0]);
    st_qword(e + XDIR_FILESIZE, szb_case);
    if (disk_write(pdrv, buf, sect, 1) != RES_OK) return FR_DISK_ERR;

    /* Main and backup boot regions, each closed by its checksum sector. */
    for (UINT region = 0; region < 2; region++) {
        LBA_t base = b_vol + region * 12;
        DWORD sum = 0;
        memset(buf, 0, SS);
        memcpy(buf + BS_JMPBOOT, "\xEB\x76\x90" "EXFAT   ", 11);
        st_qword(buf + BPB_FSOFSEX, b_vol);
        st_qword(buf + BPB_VOLLENEX, sz_vol);
        st_dword(buf + BPB_FATOFSEX, b_fat - b_vol);
        st_dword(buf + BPB_FATSZEX, sz_fat);
        st_dword(buf + BPB_DATAOFSEX, b_data - b_vol);
        st_dword(buf + BPB_NUMCLUSEX, n_clst);
        st_dword(buf + BPB_ROOTCLUSEX, 2 + clen[0] + clen[1]);
        st_dword(buf + BPB_VOLIDEX, get_fattime());
        st_word(buf + BPB_FSVEREX, 0x0100);
        UINT shift = 0;
        while ((1u << shift) < au) shift++;
        buf[BPB_BYTSPERSECEX] = 9;
        buf[BPB_SECPERCLUSEX] = (BYTE)shift;
        buf[BPB_NUMFATSEX] = 1;
        buf[BPB_DRVNUMEX] = 0x80;
        buf[BPB_PERCINUSEEX] = 0xFF; /* not kept up to date */
        memset(buf + 120, 0xF4, BS_55AA - 120); /* boot code: halt */
        st_word(buf + BS_55AA, 0xAA55);
        sum = boot_sum(sum, buf, 1);
        if (disk_write(pdrv, buf, base, 1) != RES_OK) return FR_DISK_ERR;
        for (UINT i = 1; i < 11; i++) {
            memset(buf, 0, SS);
            if (i < 9) st_word(buf + SS - 2, 0xAA55); /* extended boot signature */
            sum = boot_sum(sum, buf, 0);
            if (disk_write(pdrv, buf, base + i, 1) != RES_OK) return FR_DISK_ERR;
        }
        for (UINT i = 0; i < SS; i += 4) st_dword(buf + i, sum);
        if (disk_write(pdrv, buf, base + 11, 1) != RES_OK) return FR_DISK_ERR;
    }
    return FR_OK;
}

FRESULT f_mkfs(const TCHAR* path, const MKFS_PARM* opt, void* work, UINT len) {
    static const MKFS_PARM defopt = {FM_ANY, 0, 0, 0, 0};
    int vol = ff_get_ldnumber(&path);
    if (vol < 0) return FR_INVALID_DRIVE;
    ff_forget_volume((BYTE)vol);
    BYTE pdrv = VolToPart[vol].pd;
    UINT ipart = VolToPart[vol].pt;
    if (!opt) opt = &defopt;
    if (!work || len < SS) return FR_NOT_ENOUGH_CORE;
    BYTE* buf = (BYTE*)work;
    UINT szb = len / SS * SS;

    DSTATUS st = disk_initialize(pdrv);
    if (st & STA_NOINIT) return FR_NOT_READY;
    if (st & STA_PROTECT) return FR_WRITE_PROTECTED;
    WORD ss = 0;
    if (disk_ioctl(pdrv, GET_SECTOR_SIZE, &ss) != RES_OK) return FR_DISK_ERR;
    if (ss != SS) return FR_MKFS_ABORTED;
    DWORD align = opt->align;
    if (align == 0) {
        if (disk_ioctl(pdrv, GET_BLOCK_SIZE, &align) != RES_OK || align == 0 || align > 0x8000 ||
            (align & (align - 1))) {
            align = 1;
        }
    }
    UINT n_fat = (opt->n_fat >= 1 && opt->n_fat <= 2) ? opt->n_fat : 1;
    UINT n_root = (opt->n_root >= 1 && opt->n_root <= 32768 && opt->n_root % (SS / SZDIRE) == 0) ? opt->n_root : 512;
    DWORD au_size = opt->au_size;
    if (au_size != 0 && (au_size < SS || au_size > 0x1000000u || (au_size & (au_size - 1)))) au_size = 0;
    UINT au_req = (UINT)(au_size / SS);
    BYTE fmt = opt->fmt & FM_ANY;
    if (fmt == 0) return FR_INVALID_PARAMETER;

    DWORD b_vol, sz_vol;
    if (ipart != 0) {
        if (disk_read(pdrv, buf, 0, 1) != RES_OK) return FR_DISK_ERR;
        if (ld_word(buf + BS_55AA) != 0xAA55 || ipart > 4) return FR_MKFS_ABORTED;
        const BYTE* pte = buf + MBR_TABLE + (ipart - 1) * SZ_PTE;
        if (pte[PTE_SYSTEM] == 0) return FR_MKFS_ABORTED;
        b_vol = ld_dword(pte + PTE_STLBA);
        sz_vol = ld_dword(pte + PTE_SIZLBA);
    } else {
        DWORD sz_drv = 0;
        if (disk_ioctl(pdrv, GET_SECTOR_COUNT, &sz_drv) != RES_OK) return FR_DISK_ERR;
        b_vol = (opt->fmt & FM_SFD) ? 0 : 63;
        if (sz_drv <= b_vol) return FR_MKFS_ABORTED;
        sz_vol = sz_drv - b_vol;
    }
    if (sz_vol < 128) return FR_MKFS_ABORTED;

    /* exFAT when asked for alone, for volumes of 32 GiB and more, or for clusters FAT cannot have. */
    if ((fmt & FM_EXFAT) && (fmt == FM_EXFAT || sz_vol >= 0x4000000u || au_req > 128)) {
        FRESULT res = mkfs_exfat(pdrv, b_vol, sz_vol, au_req, align, buf, szb);
        if (res == FR_OK) res = set_partition_type(pdrv, ipart, 0x07, opt->fmt & FM_SFD, b_vol, sz_vol, buf);
        if (res == FR_OK && disk_ioctl(pdrv, CTRL_SYNC, 0) != RES_OK) res = FR_DISK_ERR;
        return res;
    }
    if (au_req > 128) au_req = 0;

    /* FAT32 where the volume is large enough (or only FAT32 is allowed), else FAT12/16. */
    Layout l;
    int ok = 0;
    if ((fmt & FM_FAT32) && (!(fmt & FM_FAT) || sz_vol >= 0x40000u)) {
        UINT au = au_req ? au_req : default_au(FS_FAT32, sz_vol);
        ok = plan(&l, FS_FAT32, sz_vol, au, n_fat, n_root, align, b_vol);
        while (!ok && !au_req && au > 1) {
            au >>= 1;
            ok = plan(&l, FS_FAT32, sz_vol, au, n_fat, n_root, align, b_vol);
        }
    }
    if (!ok && (fmt & FM_FAT)) {
        UINT au = au_req ? au_req : default_au(FS_FAT16, sz_vol);
        for (;;) {
            ok = plan(&l, FS_FAT16, sz_vol, au, n_fat, n_root, align, b_vol);
            if (ok) break;
            ok = plan(&l, FS_FAT12, sz_vol, au, n_fat, n_root, align, b_vol);
            if (ok || au_req) break;
            /* Too many clusters for FAT16: larger clusters. */
            if (l.n_clst > MAX_FAT16 - 16 && au < 128) {
                au <<= 1;
                continue;
            }
            /* Between the FAT12 and FAT16 ranges: smaller clusters give FAT16. */
            if (au > 1) {
                au >>= 1;
                ok = plan(&l, FS_FAT16, sz_vol, au, n_fat, n_root, align, b_vol);
                if (!ok) ok = plan(&l, FS_FAT12, sz_vol, au, n_fat, n_root, align, b_vol);
            }
            break;
        }
    }
    if (!ok) return FR_MKFS_ABORTED;

    DWORD tm = get_fattime();
    LBA_t b_fat = b_vol + l.nrsv;
    LBA_t b_dir = b_fat + l.sz_fat * n_fat;
    LBA_t b_data = b_dir + l.sz_dir;

    /* Boot sector */
    memset(buf, 0, SS);
    memcpy(buf + BS_JMPBOOT, "\xEB\xFE\x90" "MSDOS5.0", 11);
    st_word(buf + BPB_BYTSPERSEC, SS);
    buf[BPB_SECPERCLUS] = (BYTE)l.au;
    st_word(buf + BPB_RSVDSECCNT, (WORD)l.nrsv);
    buf[BPB_NUMFATS] = (BYTE)n_fat;
    st_word(buf + BPB_ROOTENTCNT, (WORD)(l.fsty == FS_FAT32 ? 0 : n_root));
    if (sz_vol < 0x10000 && l.fsty != FS_FAT32) st_word(buf + BPB_TOTSEC16, (WORD)sz_vol);
    else st_dword(buf + BPB_TOTSEC32, sz_vol);
    buf[BPB_MEDIA] = 0xF8;
    st_word(buf + BPB_SECPERTRK, 63);
    st_word(buf + BPB_NUMHEADS, 255);
    st_dword(buf + BPB_HIDDSEC, b_vol);
    if (l.fsty == FS_FAT32) {
        st_dword(buf + BPB_FATSZ32, l.sz_fat);
        st_dword(buf + BPB_ROOTCLUS32, 2);
        st_word(buf + BPB_FSINFO32, 1);
        st_word(buf + BPB_BKBOOTSEC32, 6);
        buf[BS_DRVNUM32] = 0x80;
        buf[BS_BOOTSIG32] = 0x29;
        st_dword(buf + BS_VOLID32, tm);
        memcpy(buf + BS_VOLLAB32, "NO NAME    FAT32   ", 19);
    } else {
        st_word(buf + BPB_FATSZ16, (WORD)l.sz_fat);
        buf[BS_DRVNUM] = 0x80;
        buf[BS_BOOTSIG] = 0x29;
        st_dword(buf + BS_VOLID, tm);
        memcpy(buf + BS_VOLLAB, l.fsty == FS_FAT16 ? "NO NAME    FAT16   " : "NO NAME    FAT12   ", 19);
    }
    st_word(buf + BS_55AA, 0xAA55);
    if (disk_write(pdrv, buf, b_vol, 1) != RES_OK) return FR_DISK_ERR;
    if (l.fsty == FS_FAT32) {
        if (disk_write(pdrv, buf, b_vol + 6, 1) != RES_OK) return FR_DISK_ERR;
        memset(buf, 0, SS);
        st_dword(buf + FSI_LEADSIG, 0x41615252);
        st_dword(buf + FSI_STRUCSIG, 0x61417272);
        st_dword(buf + FSI_FREE_COUNT, l.n_clst - 1);
        st_dword(buf + FSI_NXT_FREE, 2);
        st_dword(buf + FSI_TRAILSIG, 0xAA550000);
        if (disk_write(pdrv, buf, b_vol + 7, 1) != RES_OK) return FR_DISK_ERR;
        if (disk_write(pdrv, buf, b_vol + 1, 1) != RES_OK) return FR_DISK_ERR;
        /* The rest of the reserved area holds no stale data. */
        FRESULT res = write_zeros(pdrv, buf, szb, b_vol + 2, 4);
        if (res == FR_OK && l.nrsv > 8) res = write_zeros(pdrv, buf, szb, b_vol + 8, l.nrsv - 8);
        if (res != FR_OK) return res;
    } else if (l.nrsv > 1) {
        FRESULT res = write_zeros(pdrv, buf, szb, b_vol + 1, l.nrsv - 1);
        if (res != FR_OK) return res;
    }

    /* FATs, with the media and end-of-chain entries, then the root directory. */
    for (UINT f = 0; f < n_fat; f++) {
        LBA_t s = b_fat + l.sz_fat * f;
        FRESULT res = write_zeros(pdrv, buf, szb, s + 1, l.sz_fat - 1);
        if (res != FR_OK) return res;
        memset(buf, 0, SS);
        if (l.fsty == FS_FAT32) {
            st_dword(buf + 0, 0x0FFFFFF8);
            st_dword(buf + 4, 0x0FFFFFFF);
            st_dword(buf + 8, 0x0FFFFFFF);
        } else if (l.fsty == FS_FAT16) {
            st_dword(buf + 0, 0xFFFFFFF8);
        } else {
            st_dword(buf + 0, 0x00FFFFF8);
        }
        if (disk_write(pdrv, buf, s, 1) != RES_OK) return FR_DISK_ERR;
    }
    FRESULT res = write_zeros(pdrv, buf, szb, b_dir, l.fsty == FS_FAT32 ? l.au : l.sz_dir);
    if (res != FR_OK) return res;
    (void)b_data;

    /* The partition's type follows the file system now on it. */
    BYTE sys;
    if (l.fsty == FS_FAT32) sys = 0x0C;
    else if (l.fsty == FS_FAT12) sys = 0x01;
    else sys = (sz_vol < 0x10000) ? 0x04 : 0x06;
    res = set_partition_type(pdrv, ipart, sys, opt->fmt & FM_SFD, b_vol, sz_vol, buf);
    if (res != FR_OK) return res;
    if (disk_ioctl(pdrv, CTRL_SYNC, 0) != RES_OK) return FR_DISK_ERR;
    return FR_OK;
}
