#include "image_tools.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <sys/wait.h>

CommandResult run_command(const std::string& command) {
    std::string full = command + " 2>&1";
    FILE* p = popen(full.c_str(), "r");
    if (!p) throw std::runtime_error("popen failed");
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    int st = pclose(p);
    return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, out};
}

std::string shell_quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) {
        if (c == '\'') q += "'\\''";
        else q += c;
    }
    return q + "'";
}

TempDir::TempDir() {
    char tmpl[] = "/tmp/fatfs_test_XXXXXX";
    if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
    dir_ = tmpl;
}

TempDir::~TempDir() {
    run_command("rm -rf " + shell_quote(dir_));
}

std::string Volume::arg() const {
    return shell_quote(image + (offset ? "@@" + std::to_string(offset) : std::string()));
}

CommandResult mtools(const std::string& tool, const Volume& vol, const std::string& args) {
    // No configuration file: the image is named on the command line and its geometry not checked.
    return run_command("MTOOLS_SKIP_CHECK=1 MTOOLSRC=/dev/null LC_ALL=C.UTF-8 " + tool + " -i " + vol.arg() + " " + args);
}

void write_host_file(const std::string& path, const std::vector<uint8_t>& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

std::vector<uint8_t> read_host_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::vector<uint8_t> data(size_t(in.tellg()));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(data.data()), std::streamsize(data.size()));
    return data;
}

void extract_range(const std::string& image, uint64_t offset, uint64_t size, const std::string& out) {
    std::ifstream in(image, std::ios::binary);
    in.seekg(std::streamoff(offset));
    std::vector<char> buf(size);
    in.read(buf.data(), std::streamsize(size));
    if (!in) throw std::runtime_error("short image " + image);
    std::ofstream o(out, std::ios::binary | std::ios::trunc);
    o.write(buf.data(), std::streamsize(size));
}

std::vector<uint8_t> pattern(size_t size, uint32_t seed) {
    std::vector<uint8_t> v(size);
    uint32_t x = seed * 2654435761u + 1;
    for (auto& b : v) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = uint8_t(x);
    }
    return v;
}

FRESULT read_whole(const char* path, std::vector<uint8_t>& out) {
    FIL f;
    FRESULT res = f_open(&f, path, FA_READ);
    if (res != FR_OK) return res;
    // One spare byte: the buffer is never empty, and a read past the size would show.
    out.resize(size_t(f_size(&f)) + 1);
    UINT br = 0;
    res = f_read(&f, out.data(), UINT(out.size()), &br);
    out.pop_back();
    if (res == FR_OK && br != out.size()) res = FR_INT_ERR;
    FRESULT rc = f_close(&f);
    return res != FR_OK ? res : rc;
}

FRESULT write_whole(const char* path, const std::vector<uint8_t>& data) {
    FIL f;
    FRESULT res = f_open(&f, path, FA_WRITE | FA_CREATE_ALWAYS);
    if (res != FR_OK) return res;
    UINT bw = 0;
    static const uint8_t none = 0;
    res = f_write(&f, data.empty() ? &none : data.data(), UINT(data.size()), &bw);
    if (res == FR_OK && bw != data.size()) res = FR_DENIED;
    FRESULT rc = f_close(&f);
    return res != FR_OK ? res : rc;
}

std::vector<std::string> list_dir(const char* path) {
    std::vector<std::string> names;
    DIR d;
    if (f_opendir(&d, path) != FR_OK) return names;
    FILINFO fi;
    while (f_readdir(&d, &fi) == FR_OK && fi.fname[0]) names.push_back(fi.fname);
    f_closedir(&d);
    return names;
}
