#include "microtar.h"

#include <string.h>

/* Field offsets and widths of a ustar header record. */
#define MTAR_NAME_OFFSET 0
#define MTAR_NAME_SIZE 100
#define MTAR_MODE_OFFSET 100
#define MTAR_OWNER_OFFSET 108
#define MTAR_GROUP_OFFSET 116
#define MTAR_NUMBER_SIZE 8
#define MTAR_SIZE_OFFSET 124
#define MTAR_MTIME_OFFSET 136
#define MTAR_LONG_NUMBER_SIZE 12
#define MTAR_CHKSUM_OFFSET 148
#define MTAR_CHKSUM_SIZE 8
#define MTAR_TYPE_OFFSET 156
#define MTAR_LINKNAME_OFFSET 157

/* Entries must end inside a 32-bit stream offset. */
#define MTAR_MAX_OFFSET 0xFFFFFFFFULL

static unsigned mtar_round_up(unsigned value) {
    return (value + (MTAR_RECORD_SIZE - 1)) & ~(unsigned)(MTAR_RECORD_SIZE - 1);
}

/* An octal field (leading blanks, digits up to a NUL or blank), or base-256 when the first byte
 * has its top bit set, as GNU tar writes large numbers. -1 when it holds no number. */
static long long mtar_parse_number(const unsigned char* field, size_t width) {
    unsigned long long value = 0;
    size_t i = 0;
    if(field[0] & 0x80) {
        if(field[0] != 0x80) {
            return -1; /* negative, or too large to matter here */
        }
        for(i = 1; i < width; i++) {
            if(value >> 55) {
                return -1;
            }
            value = (value << 8) | field[i];
        }
        return (long long)value;
    }
    while(i < width && field[i] == ' ') {
        i++;
    }
    size_t digits = 0;
    for(; i < width && field[i] >= '0' && field[i] <= '7'; i++, digits++) {
        if(value >> 60) {
            return -1;
        }
        value = value * 8 + (unsigned)(field[i] - '0');
    }
    if(i < width && field[i] != '\0' && field[i] != ' ') {
        return -1;
    }
    return digits > 0 ? (long long)value : -1;
}

static int mtar_is_null_record(const unsigned char* record) {
    for(size_t i = 0; i < MTAR_RECORD_SIZE; i++) {
        if(record[i] != 0) {
            return 0;
        }
    }
    return 1;
}

/* The format sums the bytes as unsigned; some old writers summed them as signed, accept both. */
static int mtar_checksum_matches(const unsigned char* record) {
    long long stored = mtar_parse_number(record + MTAR_CHKSUM_OFFSET, MTAR_CHKSUM_SIZE);
    if(stored < 0) {
        return 0;
    }
    long long unsigned_sum = 0;
    long long signed_sum = 0;
    for(size_t i = 0; i < MTAR_RECORD_SIZE; i++) {
        int in_field = i >= MTAR_CHKSUM_OFFSET && i < MTAR_CHKSUM_OFFSET + MTAR_CHKSUM_SIZE;
        unsigned char byte = in_field ? (unsigned char)' ' : record[i];
        unsigned_sum += byte;
        signed_sum += (signed char)byte;
    }
    return stored == unsigned_sum || stored == signed_sum;
}

static void mtar_copy_name(char* out, const unsigned char* field) {
    size_t length = 0;
    while(length < MTAR_NAME_SIZE && field[length] != '\0') {
        length++;
    }
    memcpy(out, field, length);
    out[length] = '\0';
}

/* `header_pos` is where the record was read: the next header, after the entry's data, must also
 * lie inside the 32-bit stream offsets, or the walk would wrap round to an earlier record. */
static int mtar_raw_to_header(mtar_header_t* header, const unsigned char* record, unsigned header_pos) {
    if(!mtar_checksum_matches(record)) {
        return MTAR_EBADCHKSUM;
    }
    long long size = mtar_parse_number(record + MTAR_SIZE_OFFSET, MTAR_LONG_NUMBER_SIZE);
    if(size < 0 || (unsigned long long)size > MTAR_MAX_OFFSET - 2 * MTAR_RECORD_SIZE) {
        return MTAR_EFAILURE;
    }
    if((unsigned long long)header_pos + MTAR_RECORD_SIZE + mtar_round_up((unsigned)size) > MTAR_MAX_OFFSET) {
        return MTAR_EFAILURE;
    }
    long long mode = mtar_parse_number(record + MTAR_MODE_OFFSET, MTAR_NUMBER_SIZE);
    long long owner = mtar_parse_number(record + MTAR_OWNER_OFFSET, MTAR_NUMBER_SIZE);
    long long group = mtar_parse_number(record + MTAR_GROUP_OFFSET, MTAR_NUMBER_SIZE);
    long long mtime = mtar_parse_number(record + MTAR_MTIME_OFFSET, MTAR_LONG_NUMBER_SIZE);
    memset(header, 0, sizeof(*header));
    header->mode = mode < 0 ? 0 : (unsigned)mode;
    header->owner = owner < 0 ? 0 : (unsigned)owner;
    header->group = group < 0 ? 0 : (unsigned)group;
    header->size = (unsigned)size;
    header->mtime = mtime < 0 ? 0 : (unsigned)mtime;
    header->type = record[MTAR_TYPE_OFFSET] == '\0' ? (unsigned)MTAR_TREG : record[MTAR_TYPE_OFFSET];
    mtar_copy_name(header->name, record + MTAR_NAME_OFFSET);
    mtar_copy_name(header->linkname, record + MTAR_LINKNAME_OFFSET);
    return MTAR_ESUCCESS;
}

static int mtar_seek_stream(mtar_t* tar, unsigned offset) {
    int err = tar->ops->seek(tar->stream, offset);
    if(err < 0) {
        return err;
    }
    tar->pos = offset;
    return MTAR_ESUCCESS;
}

static int mtar_read_stream(mtar_t* tar, void* data, unsigned size) {
    int count = tar->ops->read(tar->stream, data, size);
    if(count < 0) {
        return count;
    }
    if((unsigned)count != size) {
        return MTAR_EREADFAIL;
    }
    tar->pos += size;
    return MTAR_ESUCCESS;
}

void mtar_init(mtar_t* tar, char access, const mtar_ops_t* ops, void* stream) {
    memset(tar, 0, sizeof(*tar));
    tar->ops = ops;
    tar->stream = stream;
    tar->access = access;
    tar->is_open = 1;
}

int mtar_close(mtar_t* tar) {
    if(!tar->is_open) {
        return MTAR_ESUCCESS;
    }
    tar->is_open = 0;
    return tar->ops->close ? tar->ops->close(tar->stream) : MTAR_ESUCCESS;
}

int mtar_is_open(const mtar_t* tar) {
    return tar->is_open;
}

char mtar_access_mode(const mtar_t* tar) {
    return tar->access;
}

int mtar_rewind(mtar_t* tar) {
    if(!tar->is_open || !tar->ops->seek) {
        return MTAR_ESEEKFAIL;
    }
    tar->header_pos = 0;
    tar->remaining_data = 0;
    memset(&tar->header, 0, sizeof(tar->header));
    /* Always through the stream: a decompressing stream restarts on a seek to 0. */
    return mtar_seek_stream(tar, 0);
}

int mtar_read_header(mtar_t* tar, mtar_header_t* header) {
    if(!tar->is_open || !tar->ops->read) {
        return MTAR_EREADFAIL;
    }
    int err;
    if(tar->pos != tar->header_pos) {
        err = mtar_seek_stream(tar, tar->header_pos);
        if(err) {
            return err;
        }
    }
    err = mtar_read_stream(tar, tar->buffer, MTAR_RECORD_SIZE);
    if(err) {
        return err;
    }
    const unsigned char* record = (const unsigned char*)tar->buffer;
    if(mtar_is_null_record(record)) {
        return MTAR_ENULLRECORD;
    }
    err = mtar_raw_to_header(&tar->header, record, tar->header_pos);
    if(err) {
        return err;
    }
    tar->remaining_data = tar->header.size;
    if(header) {
        *header = tar->header;
    }
    return MTAR_ESUCCESS;
}

int mtar_next(mtar_t* tar) {
    tar->header_pos += MTAR_RECORD_SIZE + mtar_round_up(tar->header.size);
    tar->remaining_data = 0;
    return MTAR_ESUCCESS;
}

int mtar_foreach(mtar_t* tar, mtar_foreach_cb cb, void* arg) {
    int err = mtar_rewind(tar);
    if(err) {
        return err;
    }
    while(1) {
        mtar_header_t header;
        err = mtar_read_header(tar, &header);
        if(err == MTAR_ENULLRECORD) {
            return MTAR_ESUCCESS;
        }
        if(err) {
            return err;
        }
        int answer = cb(tar, &header, arg);
        if(answer) {
            return answer;
        }
        mtar_next(tar);
    }
}

int mtar_read_data(mtar_t* tar, void* data, unsigned size) {
    if(!tar->is_open || !tar->ops->read) {
        return MTAR_EREADFAIL;
    }
    unsigned count = size < tar->remaining_data ? size : tar->remaining_data;
    if(count == 0) {
        return 0;
    }
    unsigned offset = tar->header_pos + MTAR_RECORD_SIZE + (tar->header.size - tar->remaining_data);
    int err;
    if(tar->pos != offset) {
        err = mtar_seek_stream(tar, offset);
        if(err) {
            return err;
        }
    }
    err = mtar_read_stream(tar, data, count);
    if(err) {
        return err;
    }
    tar->remaining_data -= count;
    return (int)count;
}

int mtar_eof_data(const mtar_t* tar) {
    return tar->remaining_data == 0;
}

const char* mtar_strerror(int err) {
    switch(err) {
    case MTAR_ESUCCESS:
        return "success";
    case MTAR_EFAILURE:
        return "failure";
    case MTAR_EOPENFAIL:
        return "could not open";
    case MTAR_EREADFAIL:
        return "could not read";
    case MTAR_EWRITEFAIL:
        return "could not write";
    case MTAR_ESEEKFAIL:
        return "could not seek";
    case MTAR_EBADCHKSUM:
        return "bad checksum";
    case MTAR_ENULLRECORD:
        return "null record";
    case MTAR_ENOTFOUND:
        return "file not found";
    default:
        return "unknown error";
    }
}
