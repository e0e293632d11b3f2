// Rendering into RGB888 and L8 frame buffers, refresh, invalidation, flush and the render thread.
#include <cstdlib>

#include "lv_os_host.h"
#include "lv_test_env.h"

// Gives every test two displays with different pixel formats: a 72 by 16 colour one and a 160 by
// 80 luminance one. Tests build objects on either screen, call render and then read single pixels
// back from the frame buffer.
class LvRenderTest : public LvglTest {
protected:
    void SetUp() override
    {
        LvglTest::SetUp();
        front_ = &make_display(72, 16, LV_COLOR_FORMAT_RGB888);
        back_ = &make_display(160, 80, LV_COLOR_FORMAT_L8);
    }
    lv_obj_t* front_scr() { return lv_display_get_screen_active(front_->disp); }
    lv_obj_t* back_scr() { return lv_display_get_screen_active(back_->disp); }
    TestDisplay* front_ = nullptr;
    TestDisplay* back_ = nullptr;
};

TEST_F(LvRenderTest, Rgb888StoresBlueGreenRedAndL8StoresLuminance)
{
    // The box covers columns 2 to 5 and rows 3 to 7, so (5, 7) is its last pixel, and (6, 7) and
    // (5, 8) are the first ones outside.
    fill(box(front_scr(), 2, 3, 4, 5), 0xFF8000);
    fill(box(back_scr(), 10, 10, 5, 5), 0xFFFFFF);
    fill(box(back_scr(), 20, 10, 5, 5), 0x888888);
    fill(box(back_scr(), 30, 10, 5, 5), 0x00FF00);
    render(*front_);
    render(*back_);
    dump(*front_, "rgb888_fill");
    const uint8_t* p = px(*front_, 2, 3);
    EXPECT_EQ(p[0], 0x00);  // blue
    EXPECT_EQ(p[1], 0x80);  // green
    EXPECT_EQ(p[2], 0xFF);  // red
    EXPECT_EQ(rgb(*front_, 5, 7), 0xFF8000u);
    EXPECT_EQ(rgb(*front_, 6, 7), 0u);
    EXPECT_EQ(rgb(*front_, 5, 8), 0u);
    EXPECT_EQ(lum(*back_, 12, 12), 255);
    EXPECT_EQ(lum(*back_, 22, 12), 0x88);
    // Pure green contributes its own weight alone: 255 * 151 = 38505, and shifted right by 8 that
    // is 150. Greys keep their value, as the 0x88 check shows.
    EXPECT_EQ(lum(*back_, 32, 12), (255 * 151) >> 8);
    EXPECT_EQ(lum(*back_, 9, 12), 0);
}

TEST_F(LvRenderTest, RoundedFillHasAntiAliasedCornersAndAFullCentre)
{
    // With radius 4 each corner takes a 4 by 4 square. Column 10 on the top row and row 6 on the
    // left column are therefore on straight edges and fully covered.
    lv_obj_t* o = box(back_scr(), 0, 0, 20, 12);
    fill(o, 0xFFFFFF);
    lv_obj_set_style_radius(o, 4, 0);
    render(*back_);
    dump(*back_, "rounded_fill");
    EXPECT_EQ(lum(*back_, 0, 0), 0);                  // outside the corner arc
    EXPECT_EQ(lum(*back_, 10, 6), 255);               // centre
    EXPECT_EQ(lum(*back_, 10, 0), 255);               // straight top edge
    EXPECT_EQ(lum(*back_, 0, 6), 255);                // straight left edge
    const uint8_t edge = lum(*back_, 1, 1);           // on the arc: partly covered
    EXPECT_GT(edge, 0);
    EXPECT_LT(edge, 255);
    // The four corners are mirror images.
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 4; x++) {
            // In a 20 by 12 box the mirror of column x is 19 - x and the mirror of row y is 11 -
            // y; column 0 pairs with 19 and row 0 with 11.
            EXPECT_EQ(lum(*back_, x, y), lum(*back_, 19 - x, y));
            EXPECT_EQ(lum(*back_, x, y), lum(*back_, x, 11 - y));
        }
    EXPECT_EQ(lum(*back_, 20, 6), 0);
}

TEST_F(LvRenderTest, RadiusLargerThanHalfTheHeightIsClamped)
{
    lv_obj_t* o = box(back_scr(), 0, 0, 30, 6);
    fill(o, 0xFFFFFF);
    // LV_RADIUS_CIRCLE is far larger than the box, so the radius is limited to half the shorter
    // side, here 3. The ends become round while the middle of the top and bottom rows stays full.
    lv_obj_set_style_radius(o, LV_RADIUS_CIRCLE, 0);
    render(*back_);
    EXPECT_EQ(lum(*back_, 15, 0), 255);
    EXPECT_EQ(lum(*back_, 15, 5), 255);
    EXPECT_EQ(lum(*back_, 0, 0), 0);
}

TEST_F(LvRenderTest, HorizontalTwoStopGradientRunsFromTheFirstToTheSecondColour)
{
    lv_obj_t* o = box(front_scr(), 0, 0, 72, 4);
    fill(o, 0x104224);
    lv_obj_set_style_bg_grad_color(o, lv_color_hex(0x16A34A), 0);
    lv_obj_set_style_bg_grad_dir(o, LV_GRAD_DIR_HOR, 0);
    render(*front_);
    dump(*front_, "gradient_hor");
    EXPECT_EQ(rgb(*front_, 0, 0), 0x104224u);
    EXPECT_EQ(rgb(*front_, 71, 3), 0x16A34Au);
    uint8_t prev_g = 0;
    for (int x = 0; x < 72; x++) {
        const uint8_t g = px(*front_, x, 1)[1];
        // Green rises from 0x42 to 0xA3 across the box, so it may stay equal between neighbours
        // but must not drop.
        EXPECT_GE(g, prev_g) << "x " << x;
        prev_g = g;
        EXPECT_EQ(rgb(*front_, x, 0), rgb(*front_, x, 3));  // constant down each column
    }
    const uint8_t mid_g = px(*front_, 36, 0)[1];
    // The halfway value is (66 + 163) / 2 = 114. Column 36 lies just past the middle of 0 to 71,
    // which the tolerance of 2 allows for.
    EXPECT_NEAR(mid_g, (0x42 + 0xA3) / 2, 2);
}

TEST_F(LvRenderTest, VerticalGradientWithStopOpacitiesFadesWhatLiesBelow)
{
    fill(box(back_scr(), 0, 0, 10, 52), 0xFFFFFF);
    // Has the same coordinates as the white box and is created later, so it is drawn on top of it.
    lv_obj_t* fader = box(back_scr(), 0, 0, 10, 52);
    // The style stores a pointer to the descriptor and the object outlives this function, so the
    // gradient must be static.
    static lv_grad_dsc_t grad;
    grad.dir = LV_GRAD_DIR_VER;
    grad.stops_count = 2;
    grad.stops[0] = {lv_color_black(), LV_OPA_TRANSP, 0};
    grad.stops[1] = {lv_color_black(), LV_OPA_COVER, 255};
    // The background opacity is transparent by default, and without this line the gradient would
    // not be drawn at all. It multiplies with the opacities of the stops.
    lv_obj_set_style_bg_opa(fader, LV_OPA_COVER, 0);
    lv_obj_set_style_bg_grad(fader, &grad, 0);
    render(*back_);
    dump(*back_, "gradient_fader");
    EXPECT_EQ(lum(*back_, 5, 0), 255);  // transparent end: the white below shows
    EXPECT_EQ(lum(*back_, 5, 51), 0);   // opaque black end
    // Row 26 of 0 to 51 has a black opacity of about 130 of 255, which leaves about 125 of the
    // white.
    EXPECT_NEAR(lum(*back_, 5, 26), 127, 4);
}

TEST_F(LvRenderTest, OpacitiesMultiplyDownTheTree)
{
    lv_obj_t* parent = box(back_scr(), 0, 0, 40, 20);
    lv_obj_set_style_opa(parent, LV_OPA_50, 0);
    fill(box(parent, 0, 0, 10, 10), 0xFFFFFF);
    // Uses background opacity instead of object opacity; for a single box without children both
    // give 127.
    fill(box(back_scr(), 50, 0, 10, 10), 0xFFFFFF, LV_OPA_50);
    lv_obj_t* hidden = box(back_scr(), 70, 0, 10, 10);
    fill(hidden, 0xFFFFFF);
    lv_obj_set_style_opa(hidden, LV_OPA_TRANSP, 0);
    // Overlapping children of a half-transparent parent: the parent is blended as a whole.
    fill(box(parent, 5, 5, 10, 10), 0xFFFFFF);
    render(*back_);
    EXPECT_NEAR(lum(*back_, 2, 2), 127, 1);
    // (7, 7) lies in both children. Blended one by one they would give 127 + 128 * 127 / 255,
    // about 191. Drawing them together first gives 255, which the parent's opacity then halves
    // once.
    EXPECT_NEAR(lum(*back_, 7, 7), 127, 1);  // not 191 as with each child blended on its own
    EXPECT_NEAR(lum(*back_, 55, 5), 127, 1);
    EXPECT_EQ(lum(*back_, 75, 5), 0);
}

TEST_F(LvRenderTest, ChildrenAreClippedToTheParentAndTheDisplay)
{
    lv_obj_t* parent = box(front_scr(), 10, 4, 10, 8);
    // Positions are relative to the parent, so the child would span columns 5 to 34 and rows -1 to
    // 28. What remains visible is the parent's own area, columns 10 to 19 and rows 4 to 11.
    lv_obj_t* child = box(parent, -5, -5, 30, 30);
    fill(child, 0x0000FF);
    fill(box(front_scr(), 66, 12, 20, 20), 0xFF0000);  // beyond the right and bottom edges
    render(*front_);
    dump(*front_, "clipping");
    EXPECT_EQ(rgb(*front_, 10, 4), 0x0000FFu);
    EXPECT_EQ(rgb(*front_, 19, 11), 0x0000FFu);
    EXPECT_EQ(rgb(*front_, 9, 4), 0u);
    EXPECT_EQ(rgb(*front_, 20, 11), 0u);
    EXPECT_EQ(rgb(*front_, 10, 12), 0u);
    // The red box starts at (66, 12) and would run to (85, 31); the last pixel of the display is
    // still painted and nothing is written past it.
    EXPECT_EQ(rgb(*front_, 71, 15), 0xFF0000u);
    EXPECT_EQ(rgb(*front_, 65, 15), 0u);
}

TEST_F(LvRenderTest, BorderAndOutlineAreDrawnInsideAndOutsideTheCoordinates)
{
    // The box spans 10 to 19. The border takes pixel 10 from the inside, while the outline grows
    // outward: one pixel of padding at 9, then two pixels at 8 and 7.
    lv_obj_t* o = box(back_scr(), 10, 10, 10, 10);
    lv_obj_set_style_border_width(o, 1, 0);
    lv_obj_set_style_border_color(o, lv_color_white(), 0);
    lv_obj_set_style_outline_width(o, 2, 0);
    lv_obj_set_style_outline_pad(o, 1, 0);
    lv_obj_set_style_outline_color(o, lv_color_hex(0x808080), 0);
    render(*back_);
    EXPECT_EQ(lum(*back_, 10, 15), 255);  // border
    EXPECT_EQ(lum(*back_, 11, 15), 0);    // inside the border
    EXPECT_EQ(lum(*back_, 9, 15), 0);     // outline padding
    EXPECT_EQ(lum(*back_, 8, 15), 0x80);  // outline
    EXPECT_EQ(lum(*back_, 7, 15), 0x80);
    EXPECT_EQ(lum(*back_, 6, 15), 0);
}

TEST_F(LvRenderTest, BarIndicatorCoversTheValueShareOfTheContentArea)
{
    lv_obj_t* bar = lv_bar_create(back_scr());
    lv_obj_set_size(bar, 100, 6);
    lv_obj_set_pos(bar, 0, 0);
    lv_obj_set_style_bg_color(bar, lv_color_white(), LV_PART_MAIN);
    lv_obj_set_style_bg_opa(bar, LV_OPA_20, LV_PART_MAIN);
    lv_obj_set_style_bg_color(bar, lv_color_white(), LV_PART_INDICATOR);
    lv_obj_set_style_bg_opa(bar, LV_OPA_COVER, LV_PART_INDICATOR);
    lv_bar_set_value(bar, 37, LV_ANIM_OFF);
    render(*back_);
    dump(*back_, "bar_37");
    // The bar is 100 pixels wide with the default range of 0 to 100, so value 37 fills columns 0
    // to 36. Column 37 shows the track, white at opacity 51.
    EXPECT_EQ(lum(*back_, 36, 3), 255);
    EXPECT_EQ(lum(*back_, 37, 3), 51);
    lv_bar_set_value(bar, 150, LV_ANIM_OFF);
    // Values above the range are limited to its maximum, not stored as given.
    EXPECT_EQ(lv_bar_get_value(bar), 100);
}

TEST_F(LvRenderTest, OnlyInvalidatedAreasAreRedrawnAndEachRefreshFlushesTheWholeBufferOnce)
{
    lv_obj_t* a = box(front_scr(), 0, 0, 10, 10);
    fill(a, 0xFFFFFF);
    render(*front_);
    EXPECT_EQ(front_->flushes, 1);
    // In direct mode the flush callback gets the start of the frame buffer, not the start of the
    // changed area.
    EXPECT_EQ(front_->last_px_map, front_->buf.data());
    render(*front_);
    EXPECT_EQ(front_->flushes, 1);  // nothing changed

    // Three bytes per pixel and 72 pixels per row make this the first byte of pixel (40, 5). The
    // box ends at column 9, so a redraw limited to it cannot touch the mark, while a full redraw
    // would erase it.
    front_->buf[(5 * 72 + 40) * 3] = 0x55;  // a mark outside anything that changes
    lv_obj_set_style_bg_color(a, lv_color_hex(0x00FF00), 0);
    render(*front_);
    EXPECT_EQ(front_->flushes, 2);
    EXPECT_EQ(rgb(*front_, 0, 0), 0x00FF00u);
    EXPECT_EQ(front_->buf[(5 * 72 + 40) * 3], 0x55);  // direct mode keeps the rest of the frame
    EXPECT_LE(front_->last_area.x2, 9);
}

TEST_F(LvRenderTest, MovingAnObjectRedrawsWhereItWas)
{
    lv_obj_t* a = box(front_scr(), 0, 0, 4, 4);
    fill(a, 0xFFFFFF);
    render(*front_);
    lv_obj_set_pos(a, 20, 0);
    render(*front_);
    // Nothing else lies at the old position, so a 0 here means that the area left behind was
    // redrawn along with the new one. Hiding the object below has to do the same.
    EXPECT_EQ(rgb(*front_, 0, 0), 0u);
    EXPECT_EQ(rgb(*front_, 20, 0), 0xFFFFFFu);
    lv_obj_add_flag(a, LV_OBJ_FLAG_HIDDEN);
    render(*front_);
    EXPECT_EQ(rgb(*front_, 20, 0), 0u);
}

TEST_F(LvRenderTest, RefreshWaitsUntilTheFlushIsReported)
{
    // The flush callback now leaves the buffer marked as in use until the test reports it ready.
    front_->auto_ready = false;
    lv_obj_t* a = box(front_scr(), 0, 0, 4, 4);
    render(*front_);
    EXPECT_EQ(front_->flushes, 1);
    fill(a, 0xFFFFFF);
    render(*front_);
    EXPECT_EQ(front_->flushes, 1);  // the panel still has the buffer
    lv_display_flush_ready(front_->disp);
    // The change made while the flush was pending has not been lost: its area stayed invalid and
    // is drawn by this refresh.
    render(*front_);
    EXPECT_EQ(front_->flushes, 2);
    EXPECT_EQ(rgb(*front_, 0, 0), 0xFFFFFFu);
}

TEST_F(LvRenderTest, TimerHandlerRefreshesEachDisplayEvery16Ms)
{
    lv_timer_handler();
    EXPECT_EQ(front_->flushes, 0);
    // The test moves the clock by hand. At 15 ms the period has not yet passed, at 16 ms both
    // displays are due.
    now_ms = 15;
    lv_timer_handler();
    EXPECT_EQ(front_->flushes, 0);
    now_ms = 16;
    lv_timer_handler();
    EXPECT_EQ(front_->flushes, 1);
    EXPECT_EQ(back_->flushes, 1);
    EXPECT_EQ(lv_display_get_refr_timer(front_->disp)->period, 16u);
    fill(box(front_scr(), 0, 0, 2, 2), 0xFFFFFF);
    // Just 4 ms after the last refresh, so the new box waits for the one at 32 ms.
    now_ms = 20;
    lv_timer_handler();
    EXPECT_EQ(front_->flushes, 1);
    now_ms = 32;
    lv_timer_handler();
    EXPECT_EQ(front_->flushes, 2);
    EXPECT_EQ(back_->flushes, 1);  // nothing changed there
}

TEST_F(LvRenderTest, LayersDrawAboveAndBelowTheActiveScreen)
{
    lv_display_t* d = front_->disp;
    // The stacking order is bottom layer, active screen, top layer, system layer. The box on the
    // screen is transparent, so (10, 10) shows the bottom layer; (3, 3) lies in both upper boxes
    // and shows the system layer.
    fill(box(lv_display_get_layer_bottom(d), 0, 0, 72, 16), 0x0000FF);
    fill(box(lv_display_get_layer_top(d), 0, 0, 4, 4), 0x00FF00);
    fill(box(lv_display_get_layer_sys(d), 2, 2, 4, 4), 0xFF0000);
    fill(box(front_scr(), 0, 0, 10, 10), 0xFFFFFF, LV_OPA_TRANSP);
    render(*front_);
    EXPECT_EQ(rgb(*front_, 10, 10), 0x0000FFu);
    EXPECT_EQ(rgb(*front_, 0, 0), 0x00FF00u);
    EXPECT_EQ(rgb(*front_, 3, 3), 0xFF0000u);
}

TEST_F(LvRenderTest, RenderingRunsOnOneSwdrawThreadCreatedThroughTheOsLayer)
{
    EXPECT_EQ(lv_os_host::last_name(), "swdraw");
    EXPECT_EQ(lv_os_host::last_prio(), LV_THREAD_PRIO_HIGH);
    EXPECT_EQ(lv_os_host::last_stack_size(), 4096u);
    // Counted after the library and both displays are set up, so any later increase would come
    // from rendering.
    const int created = lv_os_host::threads_created_count();
    fill(box(front_scr(), 0, 0, 2, 2), 0xFFFFFF);
    render(*front_);
    render(*back_);
    EXPECT_EQ(lv_os_host::threads_created_count(), created);  // no thread per frame
    lv_deinit();
    EXPECT_EQ(lv_os_host::threads_alive_count(), 0);  // the render thread ends with the library
    // Started again because the test began with a running library and the fixture's teardown is
    // still to come.
    lv_init();
}

TEST_F(LvRenderTest, ThemeScreenStyleAppliesWhenSetOnAFreshDisplay)
{
    static lv_style_t screen;
    lv_style_init(&screen);
    lv_style_set_bg_opa(&screen, LV_OPA_COVER);
    lv_style_set_bg_color(&screen, lv_color_hex(0x202020));
    static lv_theme_t th{};
    th.apply_cb = [](lv_theme_t*, lv_obj_t* obj) {
        // Picks objects without a parent, as the active screen is. That screen exists before the
        // theme is set, so the grey of 0x20 can only appear if setting the theme also styles
        // existing objects.
        if (lv_obj_get_parent(obj) == nullptr) lv_obj_add_style(obj, &screen, 0);
    };
    lv_display_set_theme(back_->disp, &th);
    render(*back_);
    EXPECT_EQ(lum(*back_, 80, 40), 0x20);
    lv_display_set_theme(back_->disp, nullptr);
}

TEST_F(LvRenderTest, ABufferSmallerThanTheScreenIsRefusedNotOverrun)
{
    // The display needs 20 * 20 = 400 bytes but is told it has 100. The 16 bytes behind those are
    // a guard zone that belongs to the vector, so a small overrun changes the 0xA5 pattern instead
    // of damaging other memory.
    std::vector<uint8_t> small(100 + 16, 0xA5);
    TestDisplay& d = make_display(20, 20, LV_COLOR_FORMAT_L8);
    lv_display_set_buffers(d.disp, small.data(), nullptr, 100, LV_DISPLAY_RENDER_MODE_DIRECT);
    fill(box(lv_display_get_screen_active(d.disp), 0, 0, 20, 20), 0xFFFFFF);
    render(d);
    // No flush is expected either: the frame is dropped as a whole and not drawn in part.
    EXPECT_EQ(d.flushes, 0);
    for (uint8_t b : small) EXPECT_EQ(b, 0xA5);
}
