#pragma once
// Writes a display frame buffer (RGB888 in blue, green, red order, or L8) as a PNG file.
#include <cstdint>
#include <string>

#include "lvgl.h"

/** Returns false (and leaves no file) if the format is not RGB888, XRGB8888, ARGB8888 or L8 or writing fails. */
bool lv_png_dump_buffer(const std::string& path, const uint8_t* buf, int32_t w, int32_t h, lv_color_format_t cf,
                        int scale = 1);
/** The display's own buffer. */
bool lv_png_dump_display(const std::string& path, lv_display_t* disp, int scale = 1);
