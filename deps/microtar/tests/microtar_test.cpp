// microtar's reader over an in-memory stream, against archives made by GNU tar at test time.
#include <microtar.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Stands in for a file: the callbacks below move `position` through `data`, and `position` stays
// at or below `data.size()` because memory_seek refuses to go further. `seeks` and `closes` record
// what the library asked for, so tests can check its behaviour towards the stream as well as its
// results.
struct MemoryStream {
    std::string data;
    size_t position = 0;
    std::vector<unsigned> seeks;
    int closes = 0;
};

int memory_read(void* stream, void* data, unsigned size) {
    auto* memory = static_cast<MemoryStream*>(stream);
    // The subtraction cannot wrap while `position` is within the data. Near the end this gives a
    // short count, and at the end 0, which is how the truncated archives run dry.
    size_t count = std::min<size_t>(size, memory->data.size() - memory->position);
    memcpy(data, memory->data.data() + memory->position, count);
    memory->position += count;
    return static_cast<int>(count);
}

int memory_seek(void* stream, unsigned offset) {
    auto* memory = static_cast<MemoryStream*>(stream);
    // Recorded before the range check, so a refused seek shows up in the list too. An offset equal
    // to the size is accepted and leaves nothing to read.
    memory->seeks.push_back(offset);
    if(offset > memory->data.size()) return MTAR_ESEEKFAIL;
    memory->position = offset;
    return MTAR_ESUCCESS;
}

int memory_close(void* stream) {
    static_cast<MemoryStream*>(stream)->closes++;
    return MTAR_ESUCCESS;
}

// The second slot is null because no test writes through the stream, not even the one that opens
// it with MTAR_WRITE.
const mtar_ops_t kMemoryOps = {memory_read, nullptr, memory_seek, memory_close};

struct Entry {
    std::string name;
    unsigned type;
    unsigned size;
    std::string linkname;
    std::string data;
    // Compares all five fields, which lets a whole listing be checked with one EXPECT_EQ on
    // vectors.
    bool operator==(const Entry&) const = default;
};

// Used by GoogleTest to print mismatches. The data is left out, so two entries that differ in
// their bytes alone print the same.
std::ostream& operator<<(std::ostream& out, const Entry& e) {
    return out << "{" << e.name << " '" << char(e.type) << "' " << e.size << " -> " << e.linkname << "}";
}

struct Listing {
    std::vector<Entry> entries;
    int result;
};

// The mtar_foreach callback that copies an entry with its full data into the vector passed as
// `arg`. It returns 0 so that the walk goes on.
int collect(mtar_t* tar, const mtar_header_t* header, void* arg) {
    auto* entries = static_cast<std::vector<Entry>*>(arg);
    Entry entry{header->name, header->type, header->size, header->linkname, {}};
    // With 300 bytes, the 1000-byte file arrives as 300, 300, 300 and 100, and the 512-byte file
    // as 300 and 212.
    char buffer[300];
    int count;
    // Odd chunk sizes, so that reads end inside records.
    while((count = mtar_read_data(tar, buffer, sizeof(buffer))) > 0) {
        entry.data.append(buffer, count);
    }
    // The loop ends on 0 as well as on a negative error, so this tells a clean end from a failed
    // read. The check is not fatal: the entry is still stored.
    EXPECT_EQ(count, 0);
    EXPECT_TRUE(mtar_eof_data(tar));
    entries->push_back(entry);
    return 0;
}

Listing list(MemoryStream& stream) {
    mtar_t tar;
    mtar_init(&tar, MTAR_READ, &kMemoryOps, &stream);
    Listing listing;
    listing.result = mtar_foreach(&tar, collect, &listing.entries);
    return listing;
}

std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

// Must run after a header byte is changed on purpose; otherwise the test would meet the checksum
// error instead of the case it is about.
void set_header_checksum(std::string& archive, size_t header) {
    // The tar format sums the header with its checksum field counted as eight spaces, so the field
    // is blanked before adding.
    memset(&archive[header + 148], ' ', 8);
    unsigned sum = 0;
    for(size_t i = 0; i < 512; i++) sum += static_cast<unsigned char>(archive[header + i]);
    // The largest possible sum, 512 * 255 = 130560, is 377000 in octal, so six digits suffice.
    // They and the NUL take seven bytes; the eighth keeps its space.
    snprintf(&archive[header + 148], 8, "%06o", sum);
}

class MicrotarTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "microtar-test-XXXXXX").string();
        // mkdtemp replaces the X's inside the string itself, so `pattern` holds the real path
        // afterwards.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        fs::create_directories(dir_ / "src/res");
        // These streams are temporaries, closed at the end of their statement, so the contents are
        // on disk before tar runs. The sizes 5, 0, 512 and 1000 cover padded, empty and exactly
        // filled records.
        std::ofstream(dir_ / "src/res/a.txt") << "hello";
        std::ofstream(dir_ / "src/empty.bin");
        std::ofstream(dir_ / "src/record.bin") << std::string(512, 'r');
        std::string big(1000, '\0');
        // 31 is odd, so the values run through all 256 bytes, including NUL and those above 127,
        // before repeating.
        for(size_t i = 0; i < big.size(); i++) big[i] = static_cast<char>(i * 31);
        std::ofstream(dir_ / "src/big.bin", std::ios::binary) << big;
        big_ = big;
        fs::create_symlink("res/a.txt", dir_ / "src/link");
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Runs GNU tar in the source folder and answers the archive.
    std::string tar(const std::string& options, const std::string& members) {
        // Lies outside `src`, so the archive cannot include itself. Another call overwrites it,
        // which is harmless because the bytes have already been returned.
        fs::path out = dir_ / "out.tar";
        std::string command = "cd '" + (dir_ / "src").string() + "' && tar " + options + " -cf '" + out.string() +
                              "' " + members;
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        return slurp(out);
    }

    fs::path dir_;
    std::string big_;
};

TEST_F(MicrotarTest, ListsEveryEntryOfAGnuTarUstarArchiveWithItsData) {
    // Without --no-recursion, naming `res` would also add `res/a.txt`, which would then appear
    // twice.
    MemoryStream stream{tar("--format=ustar --no-recursion", "res res/a.txt empty.bin record.bin big.bin link")};
    Listing listing = list(stream);
    EXPECT_EQ(listing.result, MTAR_ESUCCESS);
    const std::vector<Entry> expected = {
        {"res/", MTAR_TDIR, 0, "", ""},
        {"res/a.txt", MTAR_TREG, 5, "", "hello"},
        {"empty.bin", MTAR_TREG, 0, "", ""},
        {"record.bin", MTAR_TREG, 512, "", std::string(512, 'r')},
        {"big.bin", MTAR_TREG, 1000, "", big_},
        {"link", MTAR_TSYM, 0, "res/a.txt", ""},
    };
    EXPECT_EQ(listing.entries, expected);
}

TEST_F(MicrotarTest, ForeachSeeksOnlyForwardAfterItsRewind) {
    // A decompressing stream can only move forward; the loop must never ask it to go back.
    MemoryStream stream{tar("--format=gnu --no-recursion", "res res/a.txt big.bin record.bin")};
    mtar_t tar;
    mtar_init(&tar, MTAR_READ, &kMemoryOps, &stream);
    // Reads no data at all, so that every entry's data is skipped by a seek.
    EXPECT_EQ(mtar_foreach(&tar, [](mtar_t*, const mtar_header_t*, void*) { return 0; }, nullptr), MTAR_ESUCCESS);
    ASSERT_FALSE(stream.seeks.empty());
    // The first seek is the rewind to 0, so the comparisons start at index 1. They are strict: a
    // repeated offset fails as well.
    EXPECT_EQ(stream.seeks.front(), 0u);
    for(size_t i = 1; i < stream.seeks.size(); i++) {
        EXPECT_GT(stream.seeks[i], stream.seeks[i - 1]);
    }
    // Reading every entry's data leaves only the padding to skip, still forward.
    stream.seeks.clear();
    std::vector<Entry> entries;
    EXPECT_EQ(mtar_foreach(&tar, collect, &entries), MTAR_ESUCCESS);
    EXPECT_EQ(entries.size(), 4u);
    for(size_t i = 1; i < stream.seeks.size(); i++) {
        EXPECT_GT(stream.seeks[i], stream.seeks[i - 1]);
    }
}

TEST_F(MicrotarTest, LongNamesShowTheirNameFieldOnly) {
    std::string long_dir(60, 'd');
    std::string long_file(60, 'f');
    fs::create_directories(dir_ / "src" / long_dir);
    std::ofstream(dir_ / "src" / long_dir / long_file) << "deep";
    std::string hundred(100, 'h');
    std::ofstream(dir_ / "src" / hundred) << "full field";

    // The path has 60 + 1 + 60 = 121 characters, too long for the 100-byte name field, so ustar
    // splits it at the slash. The second name fills the field exactly, leaving no room for a NUL
    // in the archive.
    MemoryStream ustar{tar("--format=ustar", long_dir + "/" + long_file + " " + hundred)};
    Listing listing = list(ustar);
    EXPECT_EQ(listing.result, MTAR_ESUCCESS);
    ASSERT_EQ(listing.entries.size(), 2u);
    EXPECT_EQ(listing.entries[0].name, long_file);  // the directory part sits in the prefix field
    EXPECT_EQ(listing.entries[0].data, "deep");
    EXPECT_EQ(listing.entries[1].name, hundred);  // all 100 bytes, terminated
    EXPECT_EQ(listing.entries[1].data, "full field");

    // GNU's own format puts the name in a preceding entry of type 'L'.
    MemoryStream gnu{tar("--format=gnu", long_dir + "/" + long_file)};
    listing = list(gnu);
    EXPECT_EQ(listing.result, MTAR_ESUCCESS);
    ASSERT_EQ(listing.entries.size(), 2u);
    EXPECT_EQ(listing.entries[0].name, "././@LongLink");
    EXPECT_EQ(listing.entries[0].type, static_cast<unsigned>('L'));
    EXPECT_EQ(listing.entries[0].data, long_dir + "/" + long_file + std::string(1, '\0'));
    // The real entry follows with the path cut to 100 bytes: 60 d's, the slash and 39 f's.
    EXPECT_EQ(listing.entries[1].name, (long_dir + "/" + long_file).substr(0, 100));
}

TEST_F(MicrotarTest, DamagedArchivesEndWithAnError) {
    // Layout in 512-byte records: header of a.txt at 0, its data at 512, header of big.bin at
    // 1024, its data from 1536 to 2560, then the end records. The cuts and patches below count on
    // it.
    std::string good = tar("--format=ustar", "res/a.txt big.bin");
    struct Case {
        const char* what;
        std::string archive;
        int result;
        // How many times the callback is expected to run before the walk ends.
        size_t entries;
    };
    std::string bad_checksum = good;
    bad_checksum[512 + 512 + 3] ^= 0x01;  // a name byte of the second header
    std::string bad_size = good;
    memcpy(&bad_size[124], "99x99999999", 11);
    // The size field is now invalid but the checksum matches, so the walk gets as far as parsing
    // the size.
    set_header_checksum(bad_size, 0);
    const Case cases[] = {
        {"no end records", good.substr(0, 512 * 5), MTAR_EREADFAIL, 2},
        {"cut inside a header", good.substr(0, 512 * 2 + 100), MTAR_EREADFAIL, 1},
        {"cut inside data", good.substr(0, 512 * 3 + 100), MTAR_EREADFAIL, 2},
        {"empty", "", MTAR_EREADFAIL, 0},
        {"only end records", std::string(1024, '\0'), MTAR_ESUCCESS, 0},
        {"bad checksum", bad_checksum, MTAR_EBADCHKSUM, 1},
        {"size not a number", bad_size, MTAR_EFAILURE, 0},
        {"not a tar", std::string(2048, 'x'), MTAR_EBADCHKSUM, 0},
    };
    for(const Case& c : cases) {
        MemoryStream stream{c.archive};
        mtar_t tar;
        mtar_init(&tar, MTAR_READ, &kMemoryOps, &stream);
        std::vector<Entry> entries;
        // Entries are counted as they start, so that the data read failure shows as a result.
        int result = mtar_foreach(
            &tar,
            [](mtar_t* t, const mtar_header_t* header, void* arg) {
                static_cast<std::vector<Entry>*>(arg)->push_back({header->name, header->type, header->size, "", ""});
                // Larger than the biggest file, so one call asks for all the data. In the archive
                // cut at 1636, just 100 of the 1000 bytes of big.bin are there.
                char buffer[2048];
                int count = mtar_read_data(t, buffer, sizeof(buffer));
                // A negative count is handed on as the callback's answer, which makes the read
                // error the result of mtar_foreach.
                return count < 0 ? count : 0;
            },
            &entries);
        EXPECT_EQ(result, c.result) << c.what;
        EXPECT_EQ(entries.size(), c.entries) << c.what;
    }
}

// An entry whose data is not read (a link, a skipped entry) moves the walk by its size alone: a
// size that carries the next header past the 32-bit offsets must not wrap it back to the start.
TEST_F(MicrotarTest, SizeCarryingTheNextHeaderPast32BitsIsAnErrorNotALoop) {
    std::string archive = tar("--format=ustar", "res/a.txt link");
    // The link's header is the second record after a.txt's single data record.
    const size_t link = 1024;
    // Type '2' is a symbolic link; this confirms the assumed layout before the header is patched.
    ASSERT_EQ(archive[link + 156], '2');
    // 1024 + 512 + 0xFFFFFA00 is 2^32: the next header would be read at offset 0 again.
    memcpy(&archive[link + 124], "37777774777", 11);
    set_header_checksum(archive, link);

    MemoryStream stream{archive};
    mtar_t tar;
    mtar_init(&tar, MTAR_READ, &kMemoryOps, &stream);
    int calls = 0;
    int result = mtar_foreach(
        &tar,
        [](mtar_t*, const mtar_header_t*, void* arg) {
            // A walk that comes round again answers on its own, so a failing run ends.
            return ++*static_cast<int*>(arg) > 10 ? 99 : 0;
        },
        &calls);
    EXPECT_EQ(result, MTAR_EFAILURE);
    // The one call is for a.txt: the link's size must be rejected before its callback runs.
    EXPECT_EQ(calls, 1);
}

TEST_F(MicrotarTest, OldTypeNulReadsAsARegularFile) {
    std::string archive = tar("--format=ustar", "res/a.txt");
    // Byte 156 is the type flag. Clearing it changes the header sum, hence the new checksum.
    archive[156] = '\0';
    set_header_checksum(archive, 0);
    MemoryStream stream{archive};
    Listing listing = list(stream);
    EXPECT_EQ(listing.result, MTAR_ESUCCESS);
    ASSERT_EQ(listing.entries.size(), 1u);
    EXPECT_EQ(listing.entries[0].type, static_cast<unsigned>(MTAR_TREG));
    EXPECT_EQ(listing.entries[0].data, "hello");
}

TEST_F(MicrotarTest, CallbackAnswerStopsTheLoopAndReadDataStopsAtTheEntryEnd) {
    MemoryStream stream{tar("--format=ustar", "res/a.txt big.bin")};
    mtar_t tar;
    mtar_init(&tar, MTAR_READ, &kMemoryOps, &stream);
    int calls = 0;
    int result = mtar_foreach(
        &tar,
        [](mtar_t* t, const mtar_header_t*, void* arg) {
            ++*static_cast<int*>(arg);
            char buffer[100];
            EXPECT_EQ(mtar_read_data(t, buffer, 3), 3);
            EXPECT_FALSE(mtar_eof_data(t));
            EXPECT_EQ(mtar_read_data(t, buffer, sizeof(buffer)), 2);  // "hello" has 5 bytes
            EXPECT_TRUE(mtar_eof_data(t));
            // A further read at the entry's end gives 0 and does not run on into the padding or
            // the next header.
            EXPECT_EQ(mtar_read_data(t, buffer, sizeof(buffer)), 0);
            return 42;
        },
        &calls);
    EXPECT_EQ(result, 42);
    // big.bin is never offered, because the non-zero answer for a.txt ended the walk.
    EXPECT_EQ(calls, 1);
}

TEST(Microtar, CloseRunsTheStreamCloseOnceAndKeepsTheAccessMode) {
    MemoryStream stream;
    mtar_t tar;
    mtar_init(&tar, MTAR_WRITE, &kMemoryOps, &stream);
    EXPECT_TRUE(mtar_is_open(&tar));
    EXPECT_EQ(mtar_access_mode(&tar), MTAR_WRITE);
    EXPECT_EQ(mtar_close(&tar), MTAR_ESUCCESS);
    // The second close must succeed without reaching the stream again, which the count of 1 below
    // confirms.
    EXPECT_EQ(mtar_close(&tar), MTAR_ESUCCESS);
    EXPECT_FALSE(mtar_is_open(&tar));
    EXPECT_EQ(stream.closes, 1);
    EXPECT_STREQ(mtar_strerror(MTAR_EBADCHKSUM), "bad checksum");
}

}  // namespace
