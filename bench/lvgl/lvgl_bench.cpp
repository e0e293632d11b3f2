// Full-frame render time of the two panels' screens, and the heap a display takes.
//   front: 72 x 16 RGB888; back: 160 x 80 L8; each with labels, a gradient bar and an image.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <memory>
#include <string>
#include <vector>

#include "lv_fs_host.h"
#include "lvgl.h"

namespace {

const uint8_t kIcon[] = {
    0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x80, 0xC1, 0x80, 0xA2, 0x80, 0x94, 0x80, 0x88, 0x80,
    0x94, 0x80, 0xA2, 0x80, 0xC1, 0x80, 0xFF, 0x80,
};
lv_image_dsc_t icon_dsc()
{
    lv_image_dsc_t d{};
    d.header.magic = LV_IMAGE_HEADER_MAGIC;
    d.header.cf = LV_COLOR_FORMAT_I1;
    d.header.w = 9;
    d.header.h = 9;
    d.header.stride = 2;
    d.data = kIcon;
    d.data_size = sizeof(kIcon);
    return d;
}
const lv_image_dsc_t kIconDsc = icon_dsc();

uint32_t tick() { return 0; }
void flush(lv_display_t* d, const lv_area_t*, uint8_t*) { lv_display_flush_ready(d); }

struct Screen {
    lv_display_t* disp;
    std::vector<uint8_t> buf;
};

Screen make(int32_t w, int32_t h, lv_color_format_t cf, const lv_font_t* font)
{
    Screen s;
    s.disp = lv_display_create(w, h);
    lv_display_set_color_format(s.disp, cf);
    s.buf.resize(static_cast<size_t>(w) * h * lv_color_format_get_size(cf));
    lv_display_set_buffers(s.disp, s.buf.data(), nullptr, static_cast<uint32_t>(s.buf.size()), LV_DISPLAY_RENDER_MODE_DIRECT);
    lv_display_set_flush_cb(s.disp, flush);
    lv_obj_t* scr = lv_display_get_screen_active(s.disp);
    lv_obj_set_style_bg_opa(scr, LV_OPA_COVER, 0);
    lv_obj_set_style_bg_color(scr, lv_color_black(), 0);
    lv_obj_t* col = lv_obj_create(scr);
    lv_obj_set_size(col, LV_PCT(100), LV_PCT(100));
    lv_obj_set_flex_flow(col, LV_FLEX_FLOW_COLUMN);
    lv_obj_set_style_pad_row(col, 1, 0);
    lv_obj_t* row = lv_obj_create(col);
    lv_obj_set_size(row, LV_PCT(100), LV_SIZE_CONTENT);
    lv_obj_set_flex_flow(row, LV_FLEX_FLOW_ROW);
    lv_obj_set_style_pad_column(row, 2, 0);
    lv_obj_t* img = lv_image_create(row);
    lv_image_set_src(img, &kIconDsc);
    for (const char* t : {"Installing update", "37%"}) {
        lv_obj_t* l = lv_label_create(row);
        lv_label_set_text(l, t);
        lv_obj_set_style_text_font(l, font, 0);
        lv_obj_set_style_text_color(l, lv_color_white(), 0);
    }
    lv_obj_t* bar = lv_bar_create(col);
    lv_obj_set_size(bar, LV_PCT(100), 4);
    lv_obj_set_style_bg_opa(bar, LV_OPA_COVER, LV_PART_MAIN);
    lv_obj_set_style_bg_color(bar, lv_color_hex(0x333333), LV_PART_MAIN);
    lv_obj_set_style_radius(bar, 2, LV_PART_MAIN);
    lv_obj_set_style_bg_opa(bar, LV_OPA_COVER, LV_PART_INDICATOR);
    lv_obj_set_style_bg_color(bar, lv_color_hex(0x104224), LV_PART_INDICATOR);
    lv_obj_set_style_bg_grad_color(bar, lv_color_hex(0x16A34A), LV_PART_INDICATOR);
    lv_obj_set_style_bg_grad_dir(bar, LV_GRAD_DIR_HOR, LV_PART_INDICATOR);
    lv_bar_set_value(bar, 37, LV_ANIM_OFF);
    return s;
}

void render_frames(benchmark::State& state, int32_t w, int32_t h, lv_color_format_t cf)
{
    lv_tick_set_cb(tick);
    lv_init();
    {
        HostFsDriver fs('F', std::string(LVGL_FIXTURE_DIR) + "/");
        lv_font_t* font = lv_binfont_create("F:/dejavu_sans_12_4bpp.bin");
        Screen s = make(w, h, cf, font);
        lv_obj_t* scr = lv_display_get_screen_active(s.disp);
        for (auto _ : state) {
            lv_obj_invalidate(scr);
            lv_refr_now(s.disp);
            benchmark::DoNotOptimize(s.buf.data());
        }
        state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
        lv_display_delete(s.disp);
        lv_binfont_destroy(font);
    }
    lv_deinit();
}

void BM_FullFrameFront72x16Rgb888(benchmark::State& state) { render_frames(state, 72, 16, LV_COLOR_FORMAT_RGB888); }
void BM_FullFrameBack160x80L8(benchmark::State& state) { render_frames(state, 160, 80, LV_COLOR_FORMAT_L8); }
BENCHMARK(BM_FullFrameFront72x16Rgb888)->UseRealTime();
BENCHMARK(BM_FullFrameBack160x80L8)->UseRealTime();

// Heap taken by the library for one display (its four root objects and refresh timer), without the
// frame buffer, which the caller owns, and for the library itself after lv_init.
void BM_HeapPerDisplay(benchmark::State& state)
{
    lv_tick_set_cb(tick);
    const size_t before_init = mallinfo2().uordblks;
    lv_init();
    const size_t after_init = mallinfo2().uordblks;
    size_t per_display = 0;
    for (auto _ : state) {
        const size_t before = mallinfo2().uordblks;
        lv_display_t* d = lv_display_create(160, 80);
        per_display = mallinfo2().uordblks - before;
        lv_display_delete(d);
    }
    state.counters["library_bytes"] = static_cast<double>(after_init - before_init);
    state.counters["display_bytes"] = static_cast<double>(per_display);
    lv_deinit();
}
BENCHMARK(BM_HeapPerDisplay)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
