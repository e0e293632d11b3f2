// Object tree, classes, events, flags, styles and themes.
#include <string>
#include <vector>

#include "lv_test_env.h"

namespace {

// The class callbacks below append to this list as they run, so a test can compare the exact order
// of calls. It outlives a single test, which is why SetUp empties it.
std::vector<std::string> g_trace;

// Instance layout shared by both test classes. obj has to stay the first member, because
// derived_ctor and the tests cast an lv_obj_t* straight to CustomObj*.
struct CustomObj {
    lv_obj_t obj;
    int constructed_field;
    int other;
};

void base_ctor(const lv_obj_class_t*, lv_obj_t*) { g_trace.push_back("base ctor"); }
void base_dtor(const lv_obj_class_t*, lv_obj_t*) { g_trace.push_back("base dtor"); }
void base_event(const lv_obj_class_t* c, lv_event_t* e);
// Writes beyond the lv_obj_t part of the instance. This stays in bounds because derived_class
// leaves its instance size at 0 and so takes sizeof(CustomObj) from base_class; without the size
// there, the write would overrun the allocation.
void derived_ctor(const lv_obj_class_t*, lv_obj_t* obj)
{
    g_trace.push_back("derived ctor");
    reinterpret_cast<CustomObj*>(obj)->constructed_field = 42;
}
void derived_dtor(const lv_obj_class_t*, lv_obj_t*) { g_trace.push_back("derived dtor"); }
void derived_event(const lv_obj_class_t* c, lv_event_t* e);

int g_user_data_tag = 7;

// The initialiser is positional, so the values must follow the field order of lv_obj_class_t:
// parent class, constructor, destructor, event handler, user data, name, default width and height,
// editable, group default, instance size, theme inheritance.
const lv_obj_class_t base_class = {
    &lv_obj_class, base_ctor, base_dtor, base_event, &g_user_data_tag, "test-base", LV_PCT(100), LV_PCT(50), 0, 0,
    sizeof(CustomObj), 0,
};
// The zeros for width, height and instance size mean "not set here", so LVGL looks them up in
// base_class. The last flag makes a theme treat an instance as a test-base first and as a
// test-derived second.
const lv_obj_class_t derived_class = {
    &base_class, derived_ctor, derived_dtor, derived_event, nullptr, "test-derived", 0, 0, 0, 0, 0,
    LV_OBJ_CLASS_THEME_INHERITABLE_TRUE,
};

// Runs the handlers of the ancestor classes before its own work, which is what makes an event
// travel from the root class down. A result other than LV_RESULT_OK means the object was deleted
// on the way, so the handler returns without doing more.
void base_event(const lv_obj_class_t*, lv_event_t* e)
{
    if (lv_obj_event_base(&base_class, e) != LV_RESULT_OK) return;
    if (lv_event_get_code(e) == LV_EVENT_VALUE_CHANGED) g_trace.push_back("base event");
}
void derived_event(const lv_obj_class_t*, lv_event_t* e)
{
    // The argument is the class that owns this handler, from which LVGL steps up to base_event.
    // That is why "base event" is logged before "derived event".
    if (lv_obj_event_base(&derived_class, e) != LV_RESULT_OK) return;
    if (lv_event_get_code(e) == LV_EVENT_VALUE_CHANGED) g_trace.push_back("derived event");
}

// LVGL builds a widget in two steps: the first call allocates the instance and links it to its
// parent, the second applies the theme and runs the constructors. An object that has been through
// the first call alone is not ready for use.
lv_obj_t* create(const lv_obj_class_t* c, lv_obj_t* parent)
{
    lv_obj_t* o = lv_obj_class_create_obj(c, parent);
    lv_obj_class_init_obj(o);
    return o;
}

}  // namespace

class LvObjTest : public LvglTest {
protected:
    void SetUp() override
    {
        // The library has to be running before a display can be made, so the base SetUp comes
        // first.
        LvglTest::SetUp();
        g_trace.clear();
        disp_ = &make_display(72, 16, LV_COLOR_FORMAT_RGB888);
        scr_ = lv_display_get_screen_active(disp_->disp);
    }
    TestDisplay* disp_ = nullptr;
    lv_obj_t* scr_ = nullptr;
};

// Child indexes count from 0 at the oldest child and from -1 at the newest. With three children,
// -3 names the same child as 0, while 3 and -4 are out of range and give a null pointer instead of
// wrapping round.
TEST_F(LvObjTest, ChildrenAreEnumeratedInCreationOrderAndFromTheEnd)
{
    lv_obj_t* a = lv_obj_create(scr_);
    lv_obj_t* b = lv_obj_create(scr_);
    lv_obj_t* c = lv_obj_create(scr_);
    EXPECT_EQ(lv_obj_get_child_count(scr_), 3u);
    EXPECT_EQ(lv_obj_get_child(scr_, 0), a);
    EXPECT_EQ(lv_obj_get_child(scr_, -1), c);
    EXPECT_EQ(lv_obj_get_child(scr_, -3), a);
    EXPECT_EQ(lv_obj_get_child(scr_, 3), nullptr);
    EXPECT_EQ(lv_obj_get_child(scr_, -4), nullptr);
    EXPECT_EQ(lv_obj_get_index(b), 1);
    EXPECT_EQ(lv_obj_get_parent(b), scr_);
    EXPECT_EQ(lv_obj_get_screen(b), scr_);
    EXPECT_EQ(lv_obj_get_display(b), disp_->disp);
    // Moving c from index 2 to 0 pushes a to 1 and b to 2; no child is lost or replaced.
    lv_obj_move_to_index(c, 0);
    EXPECT_EQ(lv_obj_get_child(scr_, 0), c);
}

TEST_F(LvObjTest, DisplayHasDistinctLayersAndActiveScreen)
{
    lv_display_t* d = disp_->disp;
    std::vector<lv_obj_t*> roots = {lv_display_get_layer_sys(d), lv_display_get_layer_top(d),
                                    lv_display_get_screen_active(d), lv_display_get_layer_bottom(d)};
    for (size_t i = 0; i < roots.size(); i++) {
        ASSERT_NE(roots[i], nullptr);
        EXPECT_EQ(lv_obj_get_parent(roots[i]), nullptr);
        // Starting at i + 1 compares each pair of roots once and keeps a root from being compared
        // with itself.
        for (size_t j = i + 1; j < roots.size(); j++) EXPECT_NE(roots[i], roots[j]);
    }
    // lv_screen_active reads the default display, and LVGL makes the first display created the
    // default one.
    EXPECT_EQ(lv_screen_active(), lv_display_get_screen_active(d));
    lv_obj_update_layout(scr_);
    EXPECT_EQ(lv_obj_get_width(lv_display_get_layer_top(d)), 72);
    EXPECT_EQ(lv_obj_get_height(lv_display_get_layer_sys(d)), 16);
}

TEST_F(LvObjTest, DeletingAnObjectDeletesItsSubtreeAndNotifiesEveryObject)
{
    lv_obj_t* parent = lv_obj_create(scr_);
    lv_obj_t* child = lv_obj_create(parent);
    lv_obj_t* grandchild = lv_obj_create(child);
    int deletes = 0;
    // The lambda captures nothing, so it converts to the plain function pointer LVGL expects. The
    // counter arrives as user data, which lets one callback serve both deletes and child_deleted.
    auto count = [](lv_event_t* e) { (*static_cast<int*>(lv_event_get_user_data(e)))++; };
    for (lv_obj_t* o : {parent, child, grandchild}) lv_obj_add_event_cb(o, count, LV_EVENT_DELETE, &deletes);
    int child_deleted = 0;
    lv_obj_add_event_cb(scr_, count, LV_EVENT_CHILD_DELETED, &child_deleted);

    lv_obj_delete(parent);
    EXPECT_EQ(deletes, 3);
    // Three objects disappear, but the screen loses one direct child, so it is notified once.
    EXPECT_EQ(child_deleted, 1);
    EXPECT_EQ(lv_obj_get_child_count(scr_), 0u);
    // child is a stale pointer here. lv_obj_is_valid looks for the address among the existing
    // objects and does not dereference it.
    EXPECT_FALSE(lv_obj_is_valid(child));
}

TEST_F(LvObjTest, CleanDeletesOnlyTheChildren)
{
    lv_obj_t* parent = lv_obj_create(scr_);
    lv_obj_create(parent);
    lv_obj_create(parent);
    lv_obj_clean(parent);
    EXPECT_EQ(lv_obj_get_child_count(parent), 0u);
    EXPECT_TRUE(lv_obj_is_valid(parent));
}

TEST_F(LvObjTest, CustomClassRunsConstructorsBaseFirstAndDestructorsDerivedFirst)
{
    lv_obj_t* o = create(&derived_class, scr_);
    EXPECT_EQ((std::vector<std::string>{"base ctor", "derived ctor"}), g_trace);
    EXPECT_EQ(reinterpret_cast<CustomObj*>(o)->constructed_field, 42);
    EXPECT_EQ(reinterpret_cast<CustomObj*>(o)->other, 0);  // instance memory starts zeroed
    // lv_obj_check_type compares the exact class, so base_class fails for a derived instance,
    // while lv_obj_has_class walks up the chain of base classes and accepts every ancestor.
    EXPECT_TRUE(lv_obj_check_type(o, &derived_class));
    EXPECT_FALSE(lv_obj_check_type(o, &base_class));
    EXPECT_TRUE(lv_obj_has_class(o, &base_class));
    EXPECT_TRUE(lv_obj_has_class(o, &lv_obj_class));
    EXPECT_FALSE(lv_obj_has_class(o, &lv_label_class));
    // derived_class has a null user_data of its own, so the tag is read one level up.
    EXPECT_EQ(lv_obj_get_class(o)->base_class->user_data, &g_user_data_tag);

    // Emptying the trace between phases lets each comparison cover construction, event or
    // destruction alone.
    g_trace.clear();
    lv_obj_send_event(o, LV_EVENT_VALUE_CHANGED, nullptr);
    EXPECT_EQ((std::vector<std::string>{"base event", "derived event"}), g_trace);

    g_trace.clear();
    lv_obj_delete(o);
    EXPECT_EQ((std::vector<std::string>{"derived dtor", "base dtor"}), g_trace);
}

TEST_F(LvObjTest, ClassDefaultSizeIsInheritedFromTheNearestClassThatSetsIt)
{
    // derived_class sets no size, so both percentages come from base_class and are taken of the 72
    // by 16 screen: 16 * 50 / 100 gives the height of 8.
    lv_obj_t* o = create(&derived_class, scr_);
    lv_obj_update_layout(o);
    EXPECT_EQ(lv_obj_get_width(o), 72);   // 100 % of the screen, from the base class
    EXPECT_EQ(lv_obj_get_height(o), 8);   // 50 %
}

TEST_F(LvObjTest, EventCallbacksGetTheirUserDataAndFilter)
{
    lv_obj_t* o = lv_obj_create(scr_);
    std::vector<std::pair<int, lv_event_code_t>> seen;
    // One callback is registered twice with different contexts; the id tells which registration
    // ran, and both write to the same list.
    struct Ctx {
        std::vector<std::pair<int, lv_event_code_t>>* seen;
        int id;
    } a{&seen, 1}, b{&seen, 2};
    auto cb = [](lv_event_t* e) {
        auto* c = static_cast<Ctx*>(lv_event_get_user_data(e));
        c->seen->push_back({c->id, lv_event_get_code(e)});
    };
    // Callbacks run in the order they were added. a takes every event code and b takes scroll
    // events, so VALUE_CHANGED yields one entry and SCROLL yields two, with a before b.
    lv_obj_add_event_cb(o, cb, LV_EVENT_ALL, &a);
    lv_obj_add_event_cb(o, cb, LV_EVENT_SCROLL, &b);
    lv_obj_send_event(o, LV_EVENT_VALUE_CHANGED, nullptr);
    lv_obj_send_event(o, LV_EVENT_SCROLL, nullptr);
    EXPECT_EQ(seen, (std::vector<std::pair<int, lv_event_code_t>>{
                        {1, LV_EVENT_VALUE_CHANGED}, {1, LV_EVENT_SCROLL}, {2, LV_EVENT_SCROLL}}));
    seen.clear();
    // Removal has to match both the callback and the user data. cb is registered twice, yet the
    // count is 1 and the registration with &a stays.
    EXPECT_EQ(lv_obj_remove_event_cb_with_user_data(o, cb, &b), 1u);
    lv_obj_send_event(o, LV_EVENT_SCROLL, nullptr);
    EXPECT_EQ(seen.size(), 1u);
    lv_obj_delete(o);  // its LV_EVENT_ALL callback points at this frame
    EXPECT_EQ(seen.back().second, LV_EVENT_DELETE);
}

// The first callback deletes the object while its event is still being delivered. LVGL then stops
// the delivery, so the second callback does not run and later stays 0. LV_RESULT_INVALID tells the
// sender that its pointer must not be used again.
TEST_F(LvObjTest, AnObjectDeletedInsideItsOwnEventReportsInvalid)
{
    lv_obj_t* o = lv_obj_create(scr_);
    int later = 0;
    lv_obj_add_event_cb(o, [](lv_event_t* e) { lv_obj_delete(lv_event_get_current_target_obj(e)); },
                        LV_EVENT_VALUE_CHANGED, nullptr);
    lv_obj_add_event_cb(o, [](lv_event_t* e) { (*static_cast<int*>(lv_event_get_user_data(e)))++; },
                        LV_EVENT_VALUE_CHANGED, &later);
    EXPECT_EQ(lv_obj_send_event(o, LV_EVENT_VALUE_CHANGED, nullptr), LV_RESULT_INVALID);
    EXPECT_EQ(later, 0);
    EXPECT_EQ(lv_obj_get_child_count(scr_), 0u);
}

TEST_F(LvObjTest, DisplayCreateEventAndChildCreatedEventNameTheNewObject)
{
    std::vector<lv_obj_t*> created;
    // Registered after SetUp, so the screen and layers that already exist are not in the list. The
    // event parameter carries the new object.
    lv_display_add_event_cb(
        disp_->disp,
        [](lv_event_t* e) {
            static_cast<std::vector<lv_obj_t*>*>(lv_event_get_user_data(e))
                ->push_back(static_cast<lv_obj_t*>(lv_event_get_param(e)));
        },
        LV_EVENT_CREATE, &created);
    lv_obj_t* parent = lv_obj_create(scr_);
    lv_obj_t* seen_child = nullptr;
    lv_obj_add_event_cb(
        parent,
        [](lv_event_t* e) {
            *static_cast<lv_obj_t**>(lv_event_get_user_data(e)) = static_cast<lv_obj_t*>(lv_event_get_param(e));
        },
        LV_EVENT_CHILD_CREATED, &seen_child);
    // One creation is reported twice: to the display as LV_EVENT_CREATE and to the parent as
    // LV_EVENT_CHILD_CREATED. Both name the label, not the receiver of the event.
    lv_obj_t* label = lv_label_create(parent);
    EXPECT_EQ(created, (std::vector<lv_obj_t*>{parent, label}));
    EXPECT_EQ(seen_child, label);

    // Objects of another display are not reported on this one.
    TestDisplay& other = make_display(10, 10, LV_COLOR_FORMAT_L8);
    lv_obj_create(lv_display_get_screen_active(other.disp));
    EXPECT_EQ(created.size(), 2u);
}

TEST_F(LvObjTest, FlagsAndStatesAreSetAndCleared)
{
    lv_obj_t* o = lv_obj_create(scr_);
    EXPECT_TRUE(lv_obj_has_flag(o, LV_OBJ_FLAG_SCROLLABLE));
    lv_obj_remove_flag(o, LV_OBJ_FLAG_SCROLLABLE);
    lv_obj_add_flag(o, LV_OBJ_FLAG_HIDDEN | LV_OBJ_FLAG_FLOATING);
    EXPECT_FALSE(lv_obj_has_flag(o, LV_OBJ_FLAG_SCROLLABLE));
    // lv_obj_has_flag needs all the given bits, lv_obj_has_flag_any needs one. With HIDDEN set and
    // IGNORE_LAYOUT clear, the same mask therefore passes the second check and fails the first.
    EXPECT_TRUE(lv_obj_has_flag(o, LV_OBJ_FLAG_HIDDEN | LV_OBJ_FLAG_FLOATING));
    EXPECT_TRUE(lv_obj_has_flag_any(o, LV_OBJ_FLAG_HIDDEN | LV_OBJ_FLAG_IGNORE_LAYOUT));
    EXPECT_FALSE(lv_obj_has_flag(o, LV_OBJ_FLAG_HIDDEN | LV_OBJ_FLAG_IGNORE_LAYOUT));
    lv_obj_add_state(o, LV_STATE_FOCUSED);
    EXPECT_TRUE(lv_obj_has_state(o, LV_STATE_FOCUSED));
    lv_obj_remove_state(o, LV_STATE_FOCUSED);
    EXPECT_EQ(lv_obj_get_state(o), LV_STATE_DEFAULT);
    int tag = 0;
    lv_obj_set_user_data(o, &tag);
    EXPECT_EQ(lv_obj_get_user_data(o), &tag);
}

TEST_F(LvObjTest, StylePrecedenceLocalThenNewestSharedThenStateSpecific)
{
    lv_obj_t* o = lv_obj_create(scr_);
    lv_style_t older, newer, focused;
    lv_style_init(&older);
    lv_style_init(&newer);
    lv_style_init(&focused);
    lv_style_set_text_color(&older, lv_color_hex(0x111111));
    lv_style_set_text_color(&newer, lv_color_hex(0x222222));
    lv_style_set_text_color(&focused, lv_color_hex(0x333333));
    // Selector 0 is the same as LV_PART_MAIN | LV_STATE_DEFAULT, so older and newer compete for
    // the same slot and the one added later wins.
    lv_obj_add_style(o, &older, 0);
    lv_obj_add_style(o, &focused, LV_STATE_FOCUSED);
    lv_obj_add_style(o, &newer, LV_PART_MAIN | LV_STATE_DEFAULT);
    EXPECT_EQ(lv_color_to_int(lv_obj_get_style_text_color(o, LV_PART_MAIN)), 0x222222u);
    // The focused style was added before newer but still wins, because a matching state outranks
    // the order of adding. The later steps peel the layers off again: 0x444444 local, 0x222222
    // once the state is gone, 0x111111 once newer is removed.
    lv_obj_add_state(o, LV_STATE_FOCUSED);
    EXPECT_EQ(lv_color_to_int(lv_obj_get_style_text_color(o, LV_PART_MAIN)), 0x333333u);
    lv_obj_set_style_text_color(o, lv_color_hex(0x444444), LV_STATE_FOCUSED);
    EXPECT_EQ(lv_color_to_int(lv_obj_get_style_text_color(o, LV_PART_MAIN)), 0x444444u);
    lv_obj_remove_state(o, LV_STATE_FOCUSED);
    EXPECT_EQ(lv_color_to_int(lv_obj_get_style_text_color(o, LV_PART_MAIN)), 0x222222u);
    lv_obj_remove_style(o, &newer, LV_PART_MAIN);
    EXPECT_EQ(lv_color_to_int(lv_obj_get_style_text_color(o, LV_PART_MAIN)), 0x111111u);
    // Parts are separate.
    lv_obj_set_style_bg_opa(o, 77, LV_PART_SCROLLBAR);
    EXPECT_EQ(lv_obj_get_style_bg_opa(o, LV_PART_SCROLLBAR), 77);
    EXPECT_EQ(lv_obj_get_style_bg_opa(o, LV_PART_MAIN), LV_OPA_TRANSP);
    // The object keeps pointers to the three styles, which live on this stack frame, so it has to
    // go before they are reset.
    lv_obj_delete(o);
    lv_style_reset(&older);
    lv_style_reset(&newer);
    lv_style_reset(&focused);
}

// A text property that is not set on the child is looked up in its parent, while background, size
// limits and opacity fall back to the library default. The blue-grey 0x123456 background of the
// parent therefore does not reach the child.
TEST_F(LvObjTest, TextPropertiesAreInheritedOthersAreNot)
{
    lv_obj_t* parent = lv_obj_create(scr_);
    lv_obj_t* child = lv_obj_create(parent);
    lv_obj_set_style_text_color(parent, lv_color_hex(0xAABBCC), 0);
    lv_obj_set_style_text_opa(parent, 100, 0);
    lv_obj_set_style_bg_color(parent, lv_color_hex(0x123456), 0);
    EXPECT_EQ(lv_color_to_int(lv_obj_get_style_text_color(child, 0)), 0xAABBCCu);
    EXPECT_EQ(lv_obj_get_style_text_opa(child, 0), 100);
    EXPECT_EQ(lv_color_to_int(lv_obj_get_style_bg_color(child, 0)), 0xFFFFFFu);  // LVGL's default
    EXPECT_EQ(lv_obj_get_style_max_width(child, 0), LV_COORD_MAX);
    EXPECT_EQ(lv_obj_get_style_opa(child, 0), LV_OPA_COVER);
}

namespace {
// Both themes point their user_data at one ThemeLog, so the entries of parent and child theme end
// up in a single ordered list.
struct ThemeLog {
    std::vector<std::string> calls;
};
// Logs the class the object reports at the moment of the call. While a theme is applied for an
// inherited class, that is the base class and not the class the object was created with.
void apply_parent(lv_theme_t* th, lv_obj_t* obj)
{
    static_cast<ThemeLog*>(th->user_data)->calls.push_back(std::string("parent:") + lv_obj_get_class(obj)->name);
}
void apply_child(lv_theme_t* th, lv_obj_t* obj)
{
    static_cast<ThemeLog*>(th->user_data)->calls.push_back(std::string("theme:") + lv_obj_get_class(obj)->name);
}
}  // namespace

TEST_F(LvObjTest, ThemeAppliesToEveryNewObjectParentThemeFirstAndInheritableClassesAsTheirBaseFirst)
{
    ThemeLog log;
    lv_theme_t parent{};
    parent.apply_cb = apply_parent;
    parent.user_data = &log;
    lv_theme_t th{};
    th.apply_cb = apply_child;
    th.user_data = &log;
    lv_theme_set_parent(&th, &parent);
    lv_display_set_theme(disp_->disp, &th);
    // Setting a theme can already run the callbacks on the display's existing screen, so those
    // entries are dropped before the part that is checked.
    log.calls.clear();

    create(&base_class, scr_);
    EXPECT_EQ(log.calls, (std::vector<std::string>{"parent:test-base", "theme:test-base"}));
    log.calls.clear();
    lv_obj_t* d = create(&derived_class, scr_);
    // The object is themed once as test-base and once as test-derived, and in both rounds the
    // parent theme goes first. The chain stops at test-base because base_class does not set the
    // inheritable flag, so no entry for lv_obj_class appears.
    EXPECT_EQ(log.calls, (std::vector<std::string>{"parent:test-base", "theme:test-base", "parent:test-derived",
                                                   "theme:test-derived"}));
    // The class is switched while the themes run and must be back to derived_class afterwards.
    EXPECT_TRUE(lv_obj_check_type(d, &derived_class));
}

TEST_F(LvObjTest, ThemeStylesApplyAndLaterLocalStylesOverrideThem)
{
    // The theme callback captures nothing, so it can reach the style through static storage but
    // not through a local variable.
    static lv_style_t s;
    lv_style_init(&s);
    lv_style_set_bg_opa(&s, 200);
    lv_theme_t th{};
    th.apply_cb = [](lv_theme_t*, lv_obj_t* obj) {
        // Objects without a parent are skipped, which keeps the style off the screen and the
        // layers. That leaves o as its one user, and deleting o makes the reset below possible.
        if (lv_obj_get_parent(obj) != nullptr) lv_obj_add_style(obj, &s, 0);
    };
    lv_display_set_theme(disp_->disp, &th);
    lv_obj_t* o = lv_obj_create(scr_);
    EXPECT_EQ(lv_obj_get_style_bg_opa(o, 0), 200);
    lv_obj_set_style_bg_opa(o, 10, 0);
    EXPECT_EQ(lv_obj_get_style_bg_opa(o, 0), 10);
    lv_obj_delete(o);
    lv_style_reset(&s);
}

TEST_F(LvObjTest, GroupFocusMovesTheFocusedState)
{
    lv_group_t* g = lv_group_create();
    lv_obj_t* a = lv_obj_create(scr_);
    lv_obj_t* b = lv_obj_create(scr_);
    // The first object to join an empty group gets the focus at once, so a is focused before any
    // focus call.
    lv_group_add_obj(g, a);
    lv_group_add_obj(g, b);
    EXPECT_TRUE(lv_obj_has_state(a, LV_STATE_FOCUSED));
    lv_group_focus_next(g);
    EXPECT_EQ(lv_group_get_focused(g), b);
    EXPECT_FALSE(lv_obj_has_state(a, LV_STATE_FOCUSED));
    lv_group_focus_next(g);  // wraps
    EXPECT_EQ(lv_group_get_focused(g), a);
    // Deleting the focused object passes the focus to the remaining member instead of leaving a
    // stale pointer in the group.
    lv_obj_delete(a);
    EXPECT_EQ(lv_group_get_focused(g), b);

    // LV_OBJ_CLASS_GROUP_DEF_TRUE makes new instances join the default group on creation. That
    // happens only when a default group has been set, hence the call below.
    static const lv_obj_class_t focusable = {&lv_obj_class, nullptr, nullptr, nullptr, nullptr, "test-focusable", 0, 0,
                                             0, LV_OBJ_CLASS_GROUP_DEF_TRUE, 0, 0};
    lv_group_set_default(g);
    lv_obj_t* joined = create(&focusable, scr_);
    lv_obj_create(scr_);  // plain objects do not join
    // The two members are b and joined: a left the group when it was deleted.
    EXPECT_EQ(lv_group_get_obj_count(g), 2u);
    EXPECT_EQ(lv_obj_get_group(joined), g);
    lv_group_delete(g);
    EXPECT_EQ(lv_group_get_default(), nullptr);
}

namespace {
// Sets the opacity as a local style, which outranks any style a theme adds with the same selector.
void fader_ctor(const lv_obj_class_t*, lv_obj_t* obj)
{
    lv_obj_add_flag(obj, LV_OBJ_FLAG_FLOATING);
    lv_obj_set_style_bg_opa(obj, LV_OPA_COVER, 0);
}
const lv_obj_class_t fader_class = {&lv_obj_class, fader_ctor, nullptr, nullptr, nullptr, "test-fader", 0, 0, 0, 0, 0, 0};
}  // namespace

TEST_F(LvObjTest, ConstructorSettingsSurviveTheTheme)
{
    static lv_style_t s;
    lv_style_init(&s);
    lv_style_set_bg_opa(&s, 10);
    lv_style_set_radius(&s, 3);
    lv_theme_t th{};
    th.apply_cb = [](lv_theme_t*, lv_obj_t* obj) { lv_obj_add_style(obj, &s, 0); };
    lv_display_set_theme(disp_->disp, &th);
    lv_obj_t* o = create(&fader_class, scr_);
    // The theme sets both opacity 10 and radius 3. The constructor's local value beats the first,
    // and since it sets no radius, the second still shows through.
    EXPECT_EQ(lv_obj_get_style_bg_opa(o, 0), LV_OPA_COVER);
    EXPECT_EQ(lv_obj_get_style_radius(o, 0), 3);
    EXPECT_TRUE(lv_obj_has_flag(o, LV_OBJ_FLAG_FLOATING));
    lv_obj_delete(o);
    lv_display_set_theme(disp_->disp, nullptr);
    lv_style_reset(&s);
}
