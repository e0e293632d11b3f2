// The real FAT tools as peers of the tests: mkfs.fat makes images, mtools puts files on them and
// reads ours back, fsck.fat judges what our library wrote.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ff.h"
#include "memory_disk.h"

struct CommandResult {
    int status;
    std::string output;  // standard output and error together
};

// Runs a shell command line.
CommandResult run_command(const std::string& command);
std::string shell_quote(const std::string& s);

// A directory under /tmp that is removed with the object.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string path(const std::string& name) const { return dir_ + "/" + name; }

private:
    std::string dir_;
};

// An mtools image argument: the file, and the byte offset of the volume inside it.
struct Volume {
    std::string image;
    uint64_t offset = 0;
    std::string arg() const;
};

CommandResult mtools(const std::string& tool, const Volume& vol, const std::string& args);
void write_host_file(const std::string& path, const std::vector<uint8_t>& data);
std::vector<uint8_t> read_host_file(const std::string& path);
// Copies a byte range of an image into its own file (fsck.fat checks whole files only).
void extract_range(const std::string& image, uint64_t offset, uint64_t size, const std::string& out);

// Deterministic test content.
std::vector<uint8_t> pattern(size_t size, uint32_t seed);

// Reads a whole file through the library.
FRESULT read_whole(const char* path, std::vector<uint8_t>& out);
// Creates or replaces a file through the library.
FRESULT write_whole(const char* path, const std::vector<uint8_t>& data);
// Names of a directory's entries through the library, in directory order.
std::vector<std::string> list_dir(const char* path);
