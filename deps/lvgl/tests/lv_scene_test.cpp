// A whole screen as the front panel's install screen builds it: flex column, status row with a
// growing label, a percentage, a fader aligned next to it, and a gradient progress bar.
#include "lv_fs_host.h"
#include "lv_test_env.h"

// Loads a real font through a host file driver, lets each test build a complete screen, and checks
// coordinates and pixels of the rendered result.
class LvSceneTest : public LvglTest {
protected:
    void SetUp() override
    {
        LvglTest::SetUp();
        // The driver letter has to be registered before the font is opened, since the path starts
        // with "F:".
        fs_ = std::make_unique<HostFsDriver>('F', std::string(LVGL_FIXTURE_DIR) + "/");
        font_ = lv_binfont_create("F:/dejavu_sans_8_4bpp.bin");
        ASSERT_NE(font_, nullptr);
    }
    void TearDown() override
    {
        // Labels keep a plain pointer to the font, so the font is destroyed after the base
        // teardown, and the driver it was loaded through goes last.
        LvglTest::TearDown();
        lv_binfont_destroy(font_);
        fs_.reset();
    }
    std::unique_ptr<HostFsDriver> fs_;
    lv_font_t* font_ = nullptr;
};

TEST_F(LvSceneTest, FrontInstallScreen)
{
    TestDisplay& front = make_display(72, 16, LV_COLOR_FORMAT_RGB888);
    lv_obj_t* scr = lv_display_get_screen_active(front.disp);
    fill(scr, 0x000000);
    lv_obj_set_style_text_font(scr, font_, 0);
    lv_obj_set_style_text_color(scr, lv_color_white(), 0);

    lv_obj_t* column = lv_obj_create(scr);
    lv_obj_set_size(column, LV_PCT(100), LV_PCT(100));
    lv_obj_set_flex_flow(column, LV_FLEX_FLOW_COLUMN);
    lv_obj_set_style_pad_row(column, 1, 0);
    lv_obj_t* row = lv_obj_create(column);
    lv_obj_set_size(row, LV_PCT(100), 10);
    lv_obj_set_flex_flow(row, LV_FLEX_FLOW_ROW);
    lv_obj_t* status = lv_label_create(row);
    lv_label_set_text(status, "Installing update");
    lv_label_set_long_mode(status, LV_LABEL_LONG_CLIP);
    // The status label takes the width left over by the percentage. Clip mode cuts the text at
    // that width instead of wrapping it or growing the label.
    lv_obj_set_flex_grow(status, 1);
    lv_obj_t* percent = lv_label_create(row);
    lv_label_set_text(percent, "37%");
    lv_obj_t* fader = lv_obj_create(row);
    // A floating object is left out of the flex layout. Without this the fader would take up a
    // place in the row and shorten the status label.
    lv_obj_add_flag(fader, LV_OBJ_FLAG_FLOATING);
    lv_obj_set_size(fader, 10, LV_PCT(100));
    // Static because the style keeps a pointer to it and the object lives on after this function
    // returns.
    static lv_grad_dsc_t grad;
    grad.dir = LV_GRAD_DIR_HOR;
    grad.stops_count = 2;
    grad.stops[0] = {lv_color_black(), LV_OPA_TRANSP, 0};
    grad.stops[1] = {lv_color_black(), LV_OPA_COVER, 255};
    lv_obj_set_style_bg_opa(fader, LV_OPA_COVER, 0);
    lv_obj_set_style_bg_grad(fader, &grad, 0);
    lv_obj_t* bar = lv_bar_create(column);
    lv_obj_set_size(bar, LV_PCT(100), 4);
    lv_obj_set_style_bg_opa(bar, LV_OPA_COVER, 0);
    lv_obj_set_style_bg_color(bar, lv_color_hex(0x333333), 0);
    lv_obj_set_style_bg_opa(bar, LV_OPA_COVER, LV_PART_INDICATOR);
    lv_obj_set_style_bg_color(bar, lv_color_hex(0x104224), LV_PART_INDICATOR);
    lv_obj_set_style_bg_grad_color(bar, lv_color_hex(0x16A34A), LV_PART_INDICATOR);
    lv_obj_set_style_bg_grad_dir(bar, LV_GRAD_DIR_HOR, LV_PART_INDICATOR);
    lv_bar_set_value(bar, 37, LV_ANIM_OFF);
    // Places the fader against the current position of the percentage, so it comes after the texts
    // and sizes are set. The alignment is done once and does not follow later changes of the
    // percentage.
    lv_obj_align_to(fader, percent, LV_ALIGN_OUT_LEFT_MID, 0, 0);

    render(front);
    dump(front, "scene_front_install");

    lv_area_t pc, fc, bc, sc;
    lv_obj_get_coords(percent, &pc);
    lv_obj_get_coords(fader, &fc);
    lv_obj_get_coords(bar, &bc);
    lv_obj_get_coords(status, &sc);
    EXPECT_EQ(pc.x2, 71);
    EXPECT_EQ(sc.x2 + 1, pc.x1);  // the growing label fills the rest of the row
    EXPECT_EQ(fc.x2 + 1, pc.x1);
    EXPECT_EQ(lv_area_get_width(&fc), 10);
    EXPECT_EQ(fc.y1, 0);
    // The row is 10 pixels high and the column has a gap of 1, which puts the bar at row 11.
    EXPECT_EQ(bc.y1, 11);
    // The fader hides the status text next to the percentage.
    for (int y = 0; y < 10; y++) EXPECT_LT(px(front, fc.x2, y)[1], 0x20) << y;
    int lit_before_fader = 0;
    for (int y = 0; y < 10; y++)
        for (int x = 0; x < fc.x1; x++) lit_before_fader += px(front, x, y)[1] > 0x80;
    EXPECT_GT(lit_before_fader, 10);
    // Bar: 37 % of 72 pixels filled with the gradient, the rest the track colour.
    EXPECT_EQ(rgb(front, 0, 12), 0x104224u);
    EXPECT_EQ(rgb(front, 25, 12), 0x16A34Au);
    EXPECT_EQ(rgb(front, 26, 12), 0x333333u);
    EXPECT_EQ(rgb(front, 71, 14), 0x333333u);
}

namespace {
// 12 x 12 chip icon, 1-bit indexed, white on transparent.
const uint8_t kChip[] = {
    0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF,
    0x24, 0x80, 0x24, 0x80, 0xFF, 0xF0, 0x80, 0x10, 0x9F, 0x90, 0x9F, 0x90,
    0x9F, 0x90, 0x9F, 0x90, 0x80, 0x10, 0xFF, 0xF0, 0x24, 0x80, 0x24, 0x80,
};
}  // namespace

TEST_F(LvSceneTest, BackInstallScreen)
{
    static lv_image_dsc_t chip{};
    chip.header.magic = LV_IMAGE_HEADER_MAGIC;
    chip.header.cf = LV_COLOR_FORMAT_I1;
    chip.header.w = 12;
    chip.header.h = 12;
    // A row of 12 one-bit pixels needs 12 bits, which rounds up to 2 bytes.
    chip.header.stride = 2;
    chip.data = kChip;
    chip.data_size = sizeof(kChip);
    // Uses its own letter because the fixture has already registered 'F'. This local driver is
    // gone before the fixture's TearDown runs, so the font loaded through it is destroyed in this
    // test.
    HostFsDriver fs('G', std::string(LVGL_FIXTURE_DIR) + "/");
    lv_font_t* big = lv_binfont_create("G:/dejavu_sans_12_4bpp.bin");
    ASSERT_NE(big, nullptr);

    TestDisplay& back = make_display(160, 80, LV_COLOR_FORMAT_L8);
    lv_obj_t* scr = lv_display_get_screen_active(back.disp);
    fill(scr, 0x000000);
    lv_obj_set_style_text_color(scr, lv_color_white(), 0);
    lv_obj_set_style_text_font(scr, big, 0);
    lv_obj_t* main_root = lv_obj_create(scr);
    lv_obj_set_size(main_root, 148, 80);
    lv_obj_t* layout = lv_obj_create(main_root);
    lv_obj_set_size(layout, LV_PCT(100), LV_PCT(100));
    lv_obj_set_flex_flow(layout, LV_FLEX_FLOW_COLUMN);
    // Aligning the main axis to the end packs the children against the bottom of the screen, so
    // their positions follow from the heights and margins below them.
    lv_obj_set_flex_align(layout, LV_FLEX_ALIGN_END, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_CENTER);
    // With a width of 148 and 2 pixels of padding on both sides, the children get columns 2 to
    // 145, which is 144 pixels.
    lv_obj_set_style_pad_left(layout, 2, 0);
    lv_obj_set_style_pad_right(layout, 2, 0);
    lv_obj_t* status = lv_obj_create(layout);
    lv_obj_set_size(status, LV_PCT(100), LV_SIZE_CONTENT);
    lv_obj_set_flex_flow(status, LV_FLEX_FLOW_ROW);
    lv_obj_set_flex_align(status, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_END, LV_FLEX_ALIGN_START);
    lv_obj_set_style_pad_column(status, 4, 0);
    lv_obj_set_style_margin_bottom(status, 7, 0);
    lv_obj_t* icon = lv_image_create(status);
    lv_image_set_src(icon, &chip);
    lv_obj_set_style_pad_bottom(icon, 1, 0);
    lv_label_set_text(lv_label_create(status), "Installing update");
    lv_obj_t* percent = lv_label_create(status);
    lv_label_set_text(percent, "37%");
    // Takes the percentage out of the flex row, so that the alignment in the next line decides its
    // position. It does not take space from the text.
    lv_obj_add_flag(percent, LV_OBJ_FLAG_IGNORE_LAYOUT);
    lv_obj_set_align(percent, LV_ALIGN_RIGHT_MID);
    lv_obj_t* bar = lv_bar_create(layout);
    lv_obj_set_size(bar, LV_PCT(100), 6);
    lv_obj_set_style_margin_bottom(bar, 15, 0);
    lv_obj_set_style_bg_opa(bar, LV_OPA_20, 0);
    lv_obj_set_style_bg_color(bar, lv_color_white(), 0);
    lv_obj_set_style_radius(bar, 3, 0);
    lv_obj_set_style_bg_opa(bar, LV_OPA_COVER, LV_PART_INDICATOR);
    lv_obj_set_style_bg_color(bar, lv_color_white(), LV_PART_INDICATOR);
    lv_obj_set_style_radius(bar, 3, LV_PART_INDICATOR);
    lv_bar_set_value(bar, 37, LV_ANIM_OFF);
    lv_obj_t* detail_row = lv_obj_create(layout);
    lv_obj_set_size(detail_row, LV_SIZE_CONTENT, LV_SIZE_CONTENT);
    lv_obj_set_flex_flow(detail_row, LV_FLEX_FLOW_ROW);
    lv_obj_set_style_pad_bottom(detail_row, 8, 0);
    lv_obj_t* detail = lv_label_create(detail_row);
    lv_label_set_text(detail, "Writing flash");
    // Overrides the larger font inherited from the screen with the fixture's smaller one.
    lv_obj_set_style_text_font(detail, font_, 0);
    lv_obj_set_style_text_color(detail, lv_color_hex(0x888888), 0);

    render(back);
    dump(back, "scene_back_install");

    lv_area_t bc, pc, ic;
    lv_obj_get_coords(bar, &bc);
    lv_obj_get_coords(percent, &pc);
    lv_obj_get_coords(icon, &ic);
    EXPECT_EQ(bc.x1, 2);
    EXPECT_EQ(bc.x2, 145);
    // Works out to row 46. With a height of 6 the bar begins at row 41, and bc.y1 + 3 below is a
    // row in its middle.
    EXPECT_EQ(bc.y2, 80 - 8 - 10 - 15 - 1);  // above the detail row (8 padding + 10 line) and the margin
    EXPECT_EQ(pc.x2, 145);                    // right end of the status row
    // 37 % of 144 pixels is 53, so the fill ends at column 54. Column 22 lies inside it and column
    // 102 on the track, where white at opacity 51 gives 51.
    EXPECT_EQ(lum(back, 2 + 20, bc.y1 + 3), 255);     // fill
    EXPECT_EQ(lum(back, 2 + 100, bc.y1 + 3), 51);     // track
    EXPECT_LT(lum(back, 2, bc.y1), 51);               // rounded end
    EXPECT_EQ(lum(back, ic.x1 + 1, ic.y1 + 3), 0);    // transparent inside the chip outline
    EXPECT_EQ(lum(back, ic.x1, ic.y1 + 3), 255);      // the outline
    uint8_t detail_max = 0;
    // These ten rows, 62 to 71, hold the detail line just above the 8 pixels of bottom padding.
    for (int y = 80 - 18; y < 80 - 8; y++)
        for (int x = 2; x < 80; x++) detail_max = std::max(detail_max, lum(back, x, y));
    EXPECT_LE(detail_max, 0x88);  // grey text: never brighter than its colour
    // The lower bound shows that some text was drawn; an empty area would pass the upper bound as
    // well.
    EXPECT_GT(detail_max, 0x60);
    // The labels on this display use big, so the display goes first, then the font, and the local
    // file driver last when the function ends.
    lv_display_delete(back.disp);
    lv_binfont_destroy(big);
}
