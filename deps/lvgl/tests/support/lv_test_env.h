#pragma once
// Test fixture: a fresh library per test, a virtual tick, displays over vectors, optional PNG dumps
// (set LVGL_TEST_DUMP_DIR to a folder to get one PNG per dumped frame, scaled for viewing).
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "lv_png_dump.h"
#include "lvgl.h"

class LvglTest : public ::testing::Test {
protected:
    struct TestDisplay {
        lv_display_t* disp = nullptr;
        std::vector<uint8_t> buf;
        int flushes = 0;
        bool auto_ready = true;
        lv_area_t last_area{};
        uint8_t* last_px_map = nullptr;
    };

    static inline uint32_t now_ms = 0;
    static uint32_t tick() { return now_ms; }

    void SetUp() override
    {
        now_ms = 0;
        lv_tick_set_cb(tick);
        lv_init();
    }
    void TearDown() override
    {
        lv_deinit();
        displays_.clear();
    }

    static void flush_cb(lv_display_t* disp, const lv_area_t* area, uint8_t* px_map)
    {
        auto* td = static_cast<TestDisplay*>(lv_display_get_driver_data(disp));
        td->flushes++;
        td->last_area = *area;
        td->last_px_map = px_map;
        if (td->auto_ready) lv_display_flush_ready(disp);
    }

    /** A display in direct mode with a full-frame buffer, as the device's two panels are set up. */
    TestDisplay& make_display(int32_t w, int32_t h, lv_color_format_t cf)
    {
        auto td = std::make_unique<TestDisplay>();
        td->disp = lv_display_create(w, h);
        lv_display_set_color_format(td->disp, cf);
        td->buf.assign(static_cast<size_t>(w) * h * lv_color_format_get_size(cf), 0);
        lv_display_set_buffers(td->disp, td->buf.data(), nullptr, static_cast<uint32_t>(td->buf.size()),
                               LV_DISPLAY_RENDER_MODE_DIRECT);
        lv_display_set_driver_data(td->disp, td.get());
        lv_display_set_flush_cb(td->disp, flush_cb);
        displays_.push_back(std::move(td));
        return *displays_.back();
    }

    static void render(TestDisplay& td) { lv_refr_now(td.disp); }

    static const uint8_t* px(const TestDisplay& td, int32_t x, int32_t y)
    {
        const int32_t w = lv_display_get_horizontal_resolution(td.disp);
        return &td.buf[(static_cast<size_t>(y) * w + x) * lv_color_format_get_size(lv_display_get_color_format(td.disp))];
    }
    /** 0xRRGGBB of an RGB888 pixel (stored blue, green, red). */
    static uint32_t rgb(const TestDisplay& td, int32_t x, int32_t y)
    {
        const uint8_t* p = px(td, x, y);
        return (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0];
    }
    static uint8_t lum(const TestDisplay& td, int32_t x, int32_t y) { return *px(td, x, y); }

    void dump(const TestDisplay& td, const std::string& name)
    {
        const char* dir = std::getenv("LVGL_TEST_DUMP_DIR");
        if (dir == nullptr || *dir == '\0') return;
        lv_png_dump_display(std::string(dir) + "/" + name + ".png", td.disp, 8);
    }

    /** A plain object with no theme styling, placed and sized explicitly. */
    static lv_obj_t* box(lv_obj_t* parent, int32_t x, int32_t y, int32_t w, int32_t h)
    {
        lv_obj_t* o = lv_obj_create(parent);
        lv_obj_set_pos(o, x, y);
        lv_obj_set_size(o, w, h);
        return o;
    }
    static void fill(lv_obj_t* o, uint32_t color, lv_opa_t opa = LV_OPA_COVER)
    {
        lv_obj_set_style_bg_color(o, lv_color_hex(color), 0);
        lv_obj_set_style_bg_opa(o, opa, 0);
    }

private:
    std::vector<std::unique_ptr<TestDisplay>> displays_;
};
