// Partitioning and formatting with our library, judged by fsck.fat and mtools.
#include <gtest/gtest.h>

#include <cstring>

#include "fatfs_fixture.h"

namespace {

constexpr DWORD kMiB = 2048;  // sectors

struct Pte {
    uint8_t type;
    uint32_t lba;
    uint32_t size;
};

Pte partition_entry(const MemoryDisk& disk, int i) {
    const uint8_t* e = disk.bytes().data() + 446 + 16 * i;
    Pte p;
    p.type = e[4];
    std::memcpy(&p.lba, e + 8, 4);
    std::memcpy(&p.size, e + 12, 4);
    return p;
}

class FormatTest : public FatFsTest {
protected:
    // Writes the card out, checks the volume at partition i with fsck.fat and answers its listing.
    void expect_clean_partition(int i) {
        Pte p = partition_entry(disk_, i);
        std::string image = tmp_.path("card.img");
        disk_.save(image);
        auto r = fsck(image, uint64_t(p.lba) * 512, uint64_t(p.size) * 512);
        EXPECT_EQ(r.status, 0) << "partition " << i + 1 << ": " << r.output;
    }

    Volume card_volume(int i) {
        return Volume{tmp_.path("card.img"), uint64_t(partition_entry(disk_, i).lba) * 512};
    }

    BYTE work_[512];
};

TEST_F(FormatTest, CardLayoutOfTwoPartitionsIsAcceptedByFsckAndMtools) {
    // The card layout: a 256 MiB first partition and the rest of the card as the second.
    disk_ = MemoryDisk(0x80000 + 96 * kMiB);
    disk_.block_size = 512;  // the glue reports the block size as the erase block
    const LBA_t plist[] = {0x80000, LBA_t(disk_.sectors() - 0x80000), 0, 0};
    ASSERT_EQ(f_fdisk(0, plist, work_), FR_OK);
    Pte p1 = partition_entry(disk_, 0), p2 = partition_entry(disk_, 1);
    EXPECT_EQ(p1.size, 0x80000u);
    EXPECT_EQ(p1.lba % 2048, 0u);
    EXPECT_EQ(p2.lba, p1.lba + p1.size);
    EXPECT_EQ(uint64_t(p2.lba) + p2.size, disk_.sectors()) << "the last partition ends with the card";
    EXPECT_EQ(partition_entry(disk_, 2).type, 0);

    MKFS_PARM opt = {FM_ANY, 0, 0, 0, 0};
    ASSERT_EQ(f_mkfs("0:", &opt, work_, sizeof work_), FR_OK);
    ASSERT_EQ(f_mkfs("1:", &opt, work_, sizeof work_), FR_OK);

    ASSERT_EQ(f_mount(&fs_[0], "0:", 1), FR_OK);
    ASSERT_EQ(f_mount(&fs_[1], "1:", 1), FR_OK);
    EXPECT_EQ(fs_[0].fs_type, FS_FAT32);
    EXPECT_EQ(fs_[1].fs_type, FS_FAT16);
    EXPECT_EQ((fs_[0].database - p1.lba) % 512, 0u) << "data area on the erase-block boundary";
    ASSERT_EQ(f_setlabel("Vandrel SD"), FR_OK);  // no drive number: drive 0
    ASSERT_EQ(f_setlabel("1:Vandrel SD"), FR_OK);
    char label[34];
    ASSERT_EQ(f_getlabel("0:", label, nullptr), FR_OK);
    EXPECT_STREQ(label, "VANDREL SD");

    ASSERT_EQ(f_mkdir("0:/recovery"), FR_OK);
    ASSERT_EQ(write_whole("0:/recovery/factory.bat_cal", pattern(300, 1)), FR_OK);
    ASSERT_EQ(f_mkdir("1:/update"), FR_OK);
    ASSERT_EQ(write_whole("1:/update/Firmware Image.dfu", pattern(100000, 2)), FR_OK);
    ASSERT_EQ(write_whole("1:/.sys_update.txt", pattern(40, 3)), FR_OK);

    // The whole data area is free but for what we wrote: as the tools count it.
    DWORD nfree;
    FATFS* fs;
    ASSERT_EQ(f_getfree("1:", &nfree, &fs), FR_OK);
    f_mount(nullptr, "0:", 0);
    f_mount(nullptr, "1:", 0);
    expect_clean_partition(0);
    expect_clean_partition(1);
    EXPECT_EQ(uint64_t(nfree) * fs->csize * 512, mtools_free_bytes(card_volume(1)));

    auto r = mtools("mtype", card_volume(1), "::/.sys_update.txt");
    EXPECT_EQ(std::vector<uint8_t>(r.output.begin(), r.output.end()), pattern(40, 3));
    std::string out = tmp_.path("out.bin");
    ASSERT_EQ(mtools("mcopy", card_volume(1), "-n '::/update/Firmware Image.dfu' " + shell_quote(out)).status, 0);
    EXPECT_EQ(read_host_file(out), pattern(100000, 2));
    r = mtools("mlabel", card_volume(0), "-s ::");
    EXPECT_NE(r.output.find("VANDREL SD"), std::string::npos) << r.output;
    // And the other way round: a file put there by mtools reads back through us.
    write_host_file(out, pattern(5000, 4));
    ASSERT_EQ(mtools("mcopy", card_volume(0), shell_quote(out) + " ::/recovery/from_tools.bin").status, 0);
    load_image(tmp_.path("card.img"));
    ASSERT_EQ(f_mount(&fs_[0], "0:", 1), FR_OK);
    std::vector<uint8_t> got;
    ASSERT_EQ(read_whole("0:/RECOVERY/FROM_TOOLS.BIN", got), FR_OK);
    EXPECT_EQ(got, pattern(5000, 4));
}

struct MkfsCase {
    const char* name;
    DWORD sectors;
    MKFS_PARM opt;
    FRESULT res;
    BYTE fs_type;
    WORD csize;  // 0: not checked
};

void PrintTo(const MkfsCase& c, std::ostream* os) {
    *os << c.name;
}

const MkfsCase kMkfsCases[] = {
    {"Small", 4 * kMiB, {FM_ANY, 0, 0, 0, 0}, FR_OK, FS_FAT12, 0},
    {"Medium", 64 * kMiB, {FM_ANY, 0, 0, 0, 0}, FR_OK, FS_FAT16, 0},
    {"Large", 200 * kMiB, {FM_ANY, 0, 0, 0, 0}, FR_OK, FS_FAT32, 0},
    {"Fat32OnlyOnAMediumVolume", 64 * kMiB, {FM_FAT32, 0, 0, 0, 0}, FR_OK, FS_FAT32, 1},
    {"FatOnlyOnALargeVolume", 200 * kMiB, {FM_FAT, 0, 0, 0, 0}, FR_OK, FS_FAT16, 0},
    {"ClusterSizeAsAsked", 64 * kMiB, {FM_FAT, 2, 0, 256, 8192}, FR_OK, FS_FAT16, 16},
    {"ClustersBetweenFat12AndFat16", 64 * kMiB, {FM_FAT, 0, 0, 0, 16384}, FR_MKFS_ABORTED, 0, 0},
    {"TwoFatsAligned", 40 * kMiB, {FM_ANY, 2, 128, 0, 0}, FR_OK, FS_FAT16, 0},
    {"Fat32TooSmall", 8 * kMiB, {FM_FAT32, 0, 0, 0, 0}, FR_MKFS_ABORTED, 0, 0},
    {"LargeClustersOnFat12", 4 * kMiB, {FM_FAT, 0, 0, 0, 65536}, FR_OK, FS_FAT12, 128},
    {"NoTypeAllowed", 64 * kMiB, {FM_SFD, 0, 0, 0, 0}, FR_INVALID_PARAMETER, 0, 0},
};

class MkfsTest : public FormatTest, public ::testing::WithParamInterface<MkfsCase> {};

TEST_P(MkfsTest, FormatsThePartitionAsAsked) {
    const MkfsCase& c = GetParam();
    disk_ = MemoryDisk(c.sectors + 2048);
    const LBA_t plist[] = {100, 0};
    ASSERT_EQ(f_fdisk(0, plist, work_), FR_OK);
    ASSERT_EQ(f_mkfs("0:", &c.opt, work_, sizeof work_), c.res);
    if (c.res != FR_OK) return;
    ASSERT_EQ(f_mount(&fs_[0], "0:", 1), FR_OK);
    EXPECT_EQ(fs_[0].fs_type, c.fs_type);
    if (c.csize) {
        EXPECT_EQ(fs_[0].csize, c.csize);
    }
    if (c.opt.n_fat) {
        EXPECT_EQ(fs_[0].n_fats, c.opt.n_fat);
    }
    if (c.opt.align) {
        EXPECT_EQ(fs_[0].database % c.opt.align, 0u);
    }
    ASSERT_EQ(write_whole("0:/Some File.bin", pattern(40000, 1)), FR_OK);
    f_mount(nullptr, "0:", 0);
    expect_clean_partition(0);
    std::string out = tmp_.path("out.bin");
    ASSERT_EQ(mtools("mcopy", card_volume(0), "-n '::/Some File.bin' " + shell_quote(out)).status, 0);
    EXPECT_EQ(read_host_file(out), pattern(40000, 1));
}

INSTANTIATE_TEST_SUITE_P(Options, MkfsTest, ::testing::ValuesIn(kMkfsCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FormatTest, WholeDriveFormatsWithOrWithoutAPartitionTable) {
    set_partition(0, 0, 0);
    for (BYTE sfd : {BYTE(0), BYTE(FM_SFD)}) {
        disk_ = MemoryDisk(16 * kMiB);
        MKFS_PARM opt = {BYTE(FM_ANY | sfd), 0, 0, 0, 0};
        ASSERT_EQ(f_mkfs("0:", &opt, work_, sizeof work_), FR_OK);
        ASSERT_EQ(f_mount(&fs_[0], "0:", 1), FR_OK);
        ASSERT_EQ(write_whole("0:/x.txt", pattern(1000, 1)), FR_OK);
        f_mount(nullptr, "0:", 0);
        std::string image = tmp_.path("disk.img");
        disk_.save(image);
        uint64_t offset = sfd ? 0 : uint64_t(partition_entry(disk_, 0).lba) * 512;
        if (!sfd) {
            EXPECT_NE(partition_entry(disk_, 0).type, 0);
        }
        auto r = fsck(image, offset, disk_.bytes().size() - offset);
        EXPECT_EQ(r.status, 0) << r.output;
        r = mtools("mtype", Volume{image, offset}, "::/x.txt");
        EXPECT_EQ(std::vector<uint8_t>(r.output.begin(), r.output.end()), pattern(1000, 1));
    }
}

TEST_F(FormatTest, PercentagesSplitTheCardAndMissingPartitionsAreRefused) {
    disk_ = MemoryDisk(64 * kMiB);
    const LBA_t halves[] = {50, 50, 0};
    ASSERT_EQ(f_fdisk(0, halves, work_), FR_OK);
    Pte p1 = partition_entry(disk_, 0), p2 = partition_entry(disk_, 1);
    EXPECT_EQ(p1.size, 32 * kMiB);
    EXPECT_EQ(p2.lba, p1.lba + p1.size);
    EXPECT_EQ(uint64_t(p2.lba) + p2.size, disk_.sectors());

    const LBA_t one[] = {100, 0};
    ASSERT_EQ(f_fdisk(0, one, work_), FR_OK);
    EXPECT_EQ(partition_entry(disk_, 1).type, 0);
    EXPECT_EQ(f_mkfs("1:", nullptr, work_, sizeof work_), FR_MKFS_ABORTED);
    EXPECT_EQ(f_mkfs("0:", nullptr, work_, 100), FR_NOT_ENOUGH_CORE);
    EXPECT_EQ(f_mkfs("3:", nullptr, work_, sizeof work_), FR_INVALID_DRIVE);
    disk_.write_protected = true;
    EXPECT_EQ(f_mkfs("0:", nullptr, work_, sizeof work_), FR_WRITE_PROTECTED);
    EXPECT_EQ(f_fdisk(0, one, work_), FR_WRITE_PROTECTED);
    disk_.write_protected = false;
    disk_.present = false;
    EXPECT_EQ(f_mkfs("0:", nullptr, work_, sizeof work_), FR_NOT_READY);
    EXPECT_EQ(f_fdisk(0, one, work_), FR_NOT_READY);
}

TEST_F(FormatTest, FormattingAMountedVolumeEmptiesItAndDropsItsOpenFiles) {
    disk_ = MemoryDisk(16 * kMiB);
    const LBA_t one[] = {100, 0};
    ASSERT_EQ(f_fdisk(0, one, work_), FR_OK);
    ASSERT_EQ(f_mkfs("0:", nullptr, work_, sizeof work_), FR_OK);
    ASSERT_EQ(f_mount(&fs_[0], "0:", 1), FR_OK);
    ASSERT_EQ(write_whole("0:/old.txt", pattern(100, 1)), FR_OK);
    FIL f;
    ASSERT_EQ(f_open(&f, "0:/old.txt", FA_READ), FR_OK);
    ASSERT_EQ(f_mkfs("0:", nullptr, work_, sizeof work_), FR_OK);
    uint8_t b;
    UINT n;
    EXPECT_EQ(f_read(&f, &b, 1, &n), FR_INVALID_OBJECT);
    EXPECT_TRUE(list_dir("0:/").empty());
    FILINFO fi;
    EXPECT_EQ(f_stat("0:/old.txt", &fi), FR_NO_FILE);
}

TEST_F(FormatTest, LabelsFollowTheShortNameRules) {
    disk_ = MemoryDisk(16 * kMiB);
    set_partition(0, 0, 0);
    ASSERT_EQ(f_mkfs("0:", nullptr, work_, sizeof work_), FR_OK);
    ASSERT_EQ(f_mount(&fs_[0], "0:", 1), FR_OK);
    struct LabelCase {
        const char* set;
        FRESULT res;
        const char* got;
    };
    const LabelCase cases[] = {
        {"Vandrel SD", FR_OK, "VANDREL SD"},
        {"0:backup", FR_OK, "BACKUP"},
        {"ELEVENCHARS", FR_OK, "ELEVENCHARS"},
        {"TWELVE CHARS", FR_INVALID_NAME, "ELEVENCHARS"},
        {"dot.label", FR_INVALID_NAME, "ELEVENCHARS"},
        {"star*", FR_INVALID_NAME, "ELEVENCHARS"},
        {" lead", FR_INVALID_NAME, "ELEVENCHARS"},
        {"Köln", FR_OK, "KÖLN"},  // upper case in code page 437
        {"", FR_OK, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(f_setlabel(c.set), c.res) << c.set;
        char label[34] = "?";
        ASSERT_EQ(f_getlabel("0:", label, nullptr), FR_OK);
        EXPECT_STREQ(label, c.got) << c.set;
    }
    ASSERT_EQ(f_setlabel("CARD"), FR_OK);
    f_mount(nullptr, "0:", 0);
    std::string image = tmp_.path("disk.img");
    disk_.save(image);
    Pte p = partition_entry(disk_, 0);
    auto r = fsck(image, uint64_t(p.lba) * 512, uint64_t(p.size) * 512);
    EXPECT_EQ(r.status, 0) << r.output;
    r = mtools("mlabel", Volume{image, uint64_t(p.lba) * 512}, "-s ::");
    EXPECT_NE(r.output.find("CARD"), std::string::npos) << r.output;
}

}  // namespace
