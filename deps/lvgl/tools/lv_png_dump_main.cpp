// lv_png_dump: turns a raw frame buffer file into a PNG for a human to look at.
//   lv_png_dump <raw file> <width> <height> rgb888|l8 <out.png> [scale]
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "lv_png_dump.h"

int main(int argc, char** argv)
{
    if (argc < 6) {
        std::fprintf(stderr, "usage: %s <raw file> <width> <height> rgb888|l8 <out.png> [scale]\n", argv[0]);
        return 2;
    }
    const int w = std::atoi(argv[2]);
    const int h = std::atoi(argv[3]);
    const std::string fmt = argv[4];
    const lv_color_format_t cf = fmt == "l8" ? LV_COLOR_FORMAT_L8 : LV_COLOR_FORMAT_RGB888;
    const int scale = argc > 6 ? std::atoi(argv[6]) : 1;
    std::ifstream in(argv[1], std::ios::binary);
    std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t need = static_cast<size_t>(w) * h * (cf == LV_COLOR_FORMAT_L8 ? 1 : 3);
    if (w <= 0 || h <= 0 || data.size() < need) {
        std::fprintf(stderr, "%s: %zu bytes, need %zu\n", argv[1], data.size(), need);
        return 1;
    }
    if (!lv_png_dump_buffer(argv[5], data.data(), w, h, cf, scale)) {
        std::fprintf(stderr, "cannot write %s\n", argv[5]);
        return 1;
    }
    return 0;
}
