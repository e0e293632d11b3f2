/* Shared between the file-system core, its formatter and the name conversions (private). */
#pragma once

#include "diskio.h"
#include "ff.h"

#define SS 512u

/* Little-endian fields of on-disk records. */
static inline WORD ld_word(const BYTE* p) { return (WORD)(p[0] | (p[1] << 8)); }
static inline DWORD ld_dword(const BYTE* p) {
    return (DWORD)p[0] | ((DWORD)p[1] << 8) | ((DWORD)p[2] << 16) | ((DWORD)p[3] << 24);
}
static inline void st_word(BYTE* p, WORD v) {
    p[0] = (BYTE)v;
    p[1] = (BYTE)(v >> 8);
}
static inline void st_dword(BYTE* p, DWORD v) {
    p[0] = (BYTE)v;
    p[1] = (BYTE)(v >> 8);
    p[2] = (BYTE)(v >> 16);
    p[3] = (BYTE)(v >> 24);
}

static inline QWORD ld_qword(const BYTE* p) {
    return (QWORD)ld_dword(p) | ((QWORD)ld_dword(p + 4) << 32);
}
static inline void st_qword(BYTE* p, QWORD v) {
    st_dword(p, (DWORD)v);
    st_dword(p + 4, (DWORD)(v >> 32));
}

/* Boot sector fields */
#define BS_JMPBOOT 0
#define BS_OEMNAME 3
#define BPB_BYTSPERSEC 11
#define BPB_SECPERCLUS 13
#define BPB_RSVDSECCNT 14
#define BPB_NUMFATS 16
#define BPB_ROOTENTCNT 17
#define BPB_TOTSEC16 19
#define BPB_MEDIA 21
#define BPB_FATSZ16 22
#define BPB_SECPERTRK 24
#define BPB_NUMHEADS 26
#define BPB_HIDDSEC 28
#define BPB_TOTSEC32 32
#define BS_DRVNUM 36
#define BS_BOOTSIG 38
#define BS_VOLID 39
#define BS_VOLLAB 43
#define BS_FILSYSTYPE 54
#define BPB_FATSZ32 36
#define BPB_EXTFLAGS32 40
#define BPB_FSVER32 42
#define BPB_ROOTCLUS32 44
#define BPB_FSINFO32 48
#define BPB_BKBOOTSEC32 50
#define BS_DRVNUM32 64
#define BS_BOOTSIG32 66
#define BS_VOLID32 67
#define BS_VOLLAB32 71
#define BS_FILSYSTYPE32 82
#define BS_55AA 510

#define FSI_LEADSIG 0
#define FSI_STRUCSIG 484
#define FSI_FREE_COUNT 488
#define FSI_NXT_FREE 492
#define FSI_TRAILSIG 508

#define MBR_TABLE 446
#define PTE_BOOT 0
#define PTE_ST_HEAD 1
#define PTE_ST_SEC 2
#define PTE_ST_CYL 3
#define PTE_SYSTEM 4
#define PTE_ED_HEAD 5
#define PTE_ED_SEC 6
#define PTE_ED_CYL 7
#define PTE_STLBA 8
#define PTE_SIZLBA 12
#define SZ_PTE 16

/* Directory entry fields */
#define DIR_NAME 0
#define DIR_ATTR 11
#define DIR_NTRES 12
#define DIR_CRTTIME10 13
#define DIR_CRTTIME 14
#define DIR_CRTDATE 16
#define DIR_LSTACCDATE 18
#define DIR_FSTCLUSHI 20
#define DIR_MODTIME 22
#define DIR_MODDATE 24
#define DIR_FSTCLUSLO 26
#define DIR_FILESIZE 28
#define LDIR_ORD 0
#define LDIR_ATTR 11
#define LDIR_TYPE 12
#define LDIR_CHKSUM 13
#define LDIR_FSTCLUSLO 26
#define SZDIRE 32
#define DDEM 0xE5
#define LLEF 0x40
#define AM_VOL 0x08
#define AM_LFN 0x0F
#define AM_MASK 0x3F

#define MAX_FAT12 4084u
#define MAX_FAT16 65524u
#define MAX_FAT32 0x0FFFFFF5u
#define MAX_DIR 0x200000u
#define MAX_DIR_EX 0x10000000u
#define MAX_EXFAT 0x7FFFFFFDu

/* exFAT boot sector */
#define BPB_FSOFSEX 64
#define BPB_VOLLENEX 72
#define BPB_FATOFSEX 80
#define BPB_FATSZEX 84
#define BPB_DATAOFSEX 88
#define BPB_NUMCLUSEX 92
#define BPB_ROOTCLUSEX 96
#define BPB_VOLIDEX 100
#define BPB_FSVEREX 104
#define BPB_VOLFLAGEX 106
#define BPB_BYTSPERSECEX 108
#define BPB_SECPERCLUSEX 109
#define BPB_NUMFATSEX 110
#define BPB_DRVNUMEX 111
#define BPB_PERCINUSEEX 112

/* exFAT directory entries: types and fields (stream fields are relative to the stream entry) */
#define ET_BITMAP 0x81
#define ET_UPCASE 0x82
#define ET_VLABEL 0x83
#define ET_FILEDIR 0x85
#define ET_STREAM 0xC0
#define ET_FILENAME 0xC1
#define XDIR_TYPE 0
#define XDIR_NUMLABEL 1
#define XDIR_LABEL 2
#define XDIR_NUMSEC 1
#define XDIR_SETSUM 2
#define XDIR_ATTR 4
#define XDIR_CRTTIME 8
#define XDIR_MODTIME 12
#define XDIR_ACCTIME 16
#define XDIR_CRTTIME10 20
#define XDIR_MODTIME10 21
#define XDIR_CRTTZ 22
#define XDIR_MODTZ 23
#define XDIR_ACCTZ 24
#define XDIR_GENFLAGS 1
#define XDIR_NUMNAME 3
#define XDIR_NAMEHASH 4
#define XDIR_VALIDFILESIZE 8
#define XDIR_FSTCLUS 20
#define XDIR_FILESIZE 24
#define XDIR_CASSUM 4

/* Unicode helpers (ff_unicode.c) */
WCHAR ff_wtoupper(WCHAR c);
/** Unicode to code-page byte, 0 when the page has no such character. */
WCHAR ff_uni2oem(WCHAR uni);
/** Code-page byte to Unicode. */
WCHAR ff_oem2uni(WCHAR oem);

/* exFAT name hash and up-case table (ff_unicode.c) */
WORD ff_xname_sum(const WCHAR* name);
/** Writes the compressed up-case table into buf from byte offset ofs, up to sz bytes; answers
 * the table's full size. */
DWORD ff_upcase_table(BYTE* buf, DWORD ofs, DWORD sz);
/** Checksum of the whole up-case table. */
DWORD ff_upcase_sum(void);

/* Core services the formatter shares (ff.c) */
int ff_get_ldnumber(const TCHAR** path);
/** Invalidates a mounted volume so that its next use mounts again. */
void ff_forget_volume(BYTE vol);
