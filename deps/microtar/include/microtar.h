/**
 * microtar: reading tar archives through caller-supplied stream operations.
 *
 * The subset of microtar's API that the firmware uses, with the stream set up by mtar_init rather
 * than by opening a file. Functions returning int answer MTAR_ESUCCESS or a negative error.
 */
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
    MTAR_ESUCCESS = 0,
    MTAR_EFAILURE = -1,
    MTAR_EOPENFAIL = -2,
    MTAR_EREADFAIL = -3,
    MTAR_EWRITEFAIL = -4,
    MTAR_ESEEKFAIL = -5,
    MTAR_EBADCHKSUM = -6,
    MTAR_ENULLRECORD = -7,
    MTAR_ENOTFOUND = -8,
};

enum {
    MTAR_TREG = '0',
    MTAR_TLNK = '1',
    MTAR_TSYM = '2',
    MTAR_TCHR = '3',
    MTAR_TBLK = '4',
    MTAR_TDIR = '5',
    MTAR_TFIFO = '6',
};

/** The record size of the format. */
#define MTAR_RECORD_SIZE 512

/** Archive access: what mtar_init was told. */
typedef enum {
    MTAR_READ = 'r',
    MTAR_WRITE = 'w',
} mtar_access_t;

/** The caller's stream. read answers the count read (fewer than asked counts as a failure) or a
 * negative error; write the count written or a negative error; seek moves to an absolute offset
 * and answers MTAR_ESUCCESS or a negative error; close answers MTAR_ESUCCESS or a negative error. */
typedef struct {
    int (*read)(void* stream, void* data, unsigned size);
    int (*write)(void* stream, const void* data, unsigned size);
    int (*seek)(void* stream, unsigned offset);
    int (*close)(void* stream);
} mtar_ops_t;

/** One header. The names are always terminated: a name filling all 100 bytes of its field keeps
 * them all. A type NUL (old archives) reads as MTAR_TREG. */
typedef struct {
    unsigned mode;
    unsigned owner;
    unsigned group;
    unsigned size;
    unsigned mtime;
    unsigned type;
    char name[101];
    char linkname[101];
} mtar_header_t;

typedef struct mtar_t {
    const mtar_ops_t* ops;
    void* stream;
    char access;
    int is_open;
    unsigned pos;             /* stream offset of the next byte the archive reads */
    unsigned header_pos;      /* offset of the current header */
    unsigned remaining_data;  /* entry bytes not read yet */
    mtar_header_t header;
    char buffer[MTAR_RECORD_SIZE];
} mtar_t;

/** Called by mtar_foreach for every header; a non-zero answer stops the loop and is returned. */
typedef int (*mtar_foreach_cb)(mtar_t* tar, const mtar_header_t* header, void* arg);

/** Binds `tar` to `stream` and its operations; `access` is MTAR_READ or MTAR_WRITE. */
void mtar_init(mtar_t* tar, char access, const mtar_ops_t* ops, void* stream);

/** Closes the stream (once); the answer of its close operation. */
int mtar_close(mtar_t* tar);

/** Non-zero between mtar_init and mtar_close. */
int mtar_is_open(const mtar_t* tar);

/** The access given to mtar_init. */
char mtar_access_mode(const mtar_t* tar);

/** Back to the first header. */
int mtar_rewind(mtar_t* tar);

/** Reads the header at the current header position: MTAR_ENULLRECORD at an all-zero record. */
int mtar_read_header(mtar_t* tar, mtar_header_t* header);

/** Moves to the next header. */
int mtar_next(mtar_t* tar);

/** Rewinds, then calls `cb` for each header until the first all-zero record (MTAR_ESUCCESS), a
 * non-zero answer of `cb` (returned), or a header that cannot be read whole or fails its checksum
 * (a negative error). `cb` may read the entry's data; the loop moves on by itself. */
int mtar_foreach(mtar_t* tar, mtar_foreach_cb cb, void* arg);

/** Reads up to `size` bytes of the current entry's data, never past its end: the count read
 * (0 at the end of the data) or a negative error. */
int mtar_read_data(mtar_t* tar, void* data, unsigned size);

/** Non-zero when all of the current entry's data has been read. */
int mtar_eof_data(const mtar_t* tar);

/** The text of an error code. */
const char* mtar_strerror(int err);

#ifdef __cplusplus
}
#endif
