#include "lv_png_dump.h"

#include <png.h>

#include <cstdio>
#include <vector>

bool lv_png_dump_buffer(const std::string& path, const uint8_t* buf, int32_t w, int32_t h, lv_color_format_t cf,
                        int scale)
{
    if (scale < 1 || w <= 0 || h <= 0) return false;
    int px;
    switch (cf) {
        case LV_COLOR_FORMAT_RGB888: px = 3; break;
        case LV_COLOR_FORMAT_XRGB8888:
        case LV_COLOR_FORMAT_ARGB8888: px = 4; break;
        case LV_COLOR_FORMAT_L8: px = 1; break;
        default: return false;
    }
    const int ow = w * scale, oh = h * scale;
    std::vector<uint8_t> rgb(static_cast<size_t>(ow) * oh * 3);
    for (int y = 0; y < oh; y++) {
        for (int x = 0; x < ow; x++) {
            const uint8_t* p = buf + (static_cast<size_t>(y / scale) * w + x / scale) * px;
            uint8_t* o = &rgb[(static_cast<size_t>(y) * ow + x) * 3];
            if (px == 1) {
                o[0] = o[1] = o[2] = p[0];
            } else {
                o[0] = p[2];
                o[1] = p[1];
                o[2] = p[0];
            }
        }
    }
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(ow);
    image.height = static_cast<png_uint_32>(oh);
    image.format = PNG_FORMAT_RGB;
    if (!png_image_write_to_file(&image, path.c_str(), 0, rgb.data(), ow * 3, nullptr)) {
        std::remove(path.c_str());
        return false;
    }
    return true;
}

bool lv_png_dump_display(const std::string& path, lv_display_t* disp, int scale)
{
    if (disp == nullptr || disp->buf_1 == nullptr) return false;
    return lv_png_dump_buffer(path, disp->buf_1, disp->hor_res, disp->ver_res, disp->color_format, scale);
}
