/* Object tree, classes, events, flags, states, styles, themes and groups. */
#include "../lv_internal.h"

static void lv_obj_constructor(const lv_obj_class_t * class_p, lv_obj_t * obj);
static void lv_obj_destructor(const lv_obj_class_t * class_p, lv_obj_t * obj);
static void lv_obj_event(const lv_obj_class_t * class_p, lv_event_t * e);

const lv_obj_class_t lv_obj_class = {
    NULL, lv_obj_constructor, lv_obj_destructor, lv_obj_event, NULL, "lv_obj", LV_DPX(100), LV_DPX(100),
    LV_OBJ_CLASS_EDITABLE_FALSE, LV_OBJ_CLASS_GROUP_DEF_FALSE, sizeof(lv_obj_t), 0,
};

/* ---------------- creation and deletion ---------------- */

static uint32_t class_instance_size(const lv_obj_class_t * c)
{
    while(c && c->instance_size == 0) c = c->base_class;
    return c ? c->instance_size : sizeof(lv_obj_t);
}

lv_obj_t * lv_obj_class_create_obj(const lv_obj_class_t * class_p, lv_obj_t * parent)
{
    lv_obj_t * obj = (lv_obj_t *)lv_malloc_zeroed(class_instance_size(class_p));
    obj->class_p = class_p;
    obj->parent = parent;
    obj->being_created_ = 1;
    if(parent == NULL) {
        lv_display_t * disp = lv_display_get_default();
        obj->disp_ = disp;
        if(disp) {
            disp->screens = (lv_obj_t **)lv_realloc(disp->screens, sizeof(lv_obj_t *) * (disp->screen_cnt + 1));
            disp->screens[disp->screen_cnt++] = obj;
            lv_area_set(&obj->coords, 0, 0, disp->hor_res - 1, disp->ver_res - 1);
        }
    }
    else {
        parent->children_ = (lv_obj_t **)lv_realloc(parent->children_, sizeof(lv_obj_t *) * (parent->child_cnt_ + 1));
        parent->children_[parent->child_cnt_++] = obj;
    }
    return obj;
}

static void construct(const lv_obj_class_t * c, lv_obj_t * obj)
{
    if(c->base_class) construct(c->base_class, obj);
    const lv_obj_class_t * saved = obj->class_p;
    obj->class_p = c;
    if(c->constructor_cb) c->constructor_cb(c, obj);
    obj->class_p = saved;
}

void lv_obj_class_init_obj(lv_obj_t * obj)
{
    /* The theme goes first, so that constructors may override what it set. */
    lv_theme_apply(obj);
    construct(obj->class_p, obj);
    obj->being_created_ = 0;
    if(lv_global.group_default) {
        const lv_obj_class_t * c = obj->class_p;
        while(c && c->group_def == LV_OBJ_CLASS_GROUP_DEF_INHERIT) c = c->base_class;
        if(c && c->group_def == LV_OBJ_CLASS_GROUP_DEF_TRUE) lv_group_add_obj(lv_global.group_default, obj);
    }
    lv_obj_mark_layout_as_dirty(obj);
    lv_obj_invalidate(obj);
    lv_obj_send_event(obj, LV_EVENT_CREATE, NULL);
    lv_obj_t * parent = obj->parent;
    if(parent) {
        lv_obj_send_event(parent, LV_EVENT_CHILD_CHANGED, obj);
        lv_obj_send_event(parent, LV_EVENT_CHILD_CREATED, obj);
    }
    lv_display_t * disp = lv_obj_get_display(obj);
    if(disp) lv_display_send_event(disp, LV_EVENT_CREATE, obj);
}

lv_obj_t * lv_obj_create(lv_obj_t * parent)
{
    lv_obj_t * obj = lv_obj_class_create_obj(&lv_obj_class, parent);
    lv_obj_class_init_obj(obj);
    return obj;
}

static void lv_obj_constructor(const lv_obj_class_t * class_p, lv_obj_t * obj)
{
    LV_UNUSED(class_p);
    obj->flags |= LV_OBJ_FLAG_CLICKABLE | LV_OBJ_FLAG_SNAPPABLE | LV_OBJ_FLAG_CLICK_FOCUSABLE | LV_OBJ_FLAG_SCROLLABLE |
                 LV_OBJ_FLAG_SCROLL_ELASTIC | LV_OBJ_FLAG_SCROLL_MOMENTUM | LV_OBJ_FLAG_SCROLL_WITH_ARROW;
    if(obj->parent) obj->flags |= LV_OBJ_FLAG_SCROLL_CHAIN | LV_OBJ_FLAG_SCROLL_ON_FOCUS;
    obj->scrollbar_mode_ = LV_SCROLLBAR_MODE_AUTO;
    obj->scroll_dir_ = LV_DIR_ALL;
}

static void lv_obj_destructor(const lv_obj_class_t * class_p, lv_obj_t * obj)
{
    LV_UNUSED(class_p);
    for(uint32_t i = 0; i < obj->style_cnt; i++) {
        if(obj->styles[i].is_local) {
            lv_style_reset((lv_style_t *)obj->styles[i].style);
            lv_free((void *)obj->styles[i].style);
        }
    }
    lv_free(obj->styles);
    obj->styles = NULL;
    obj->style_cnt = 0;
    lv_event_list_free_(&obj->event_list_);
}

static void destruct(const lv_obj_class_t * c, lv_obj_t * obj)
{
    for(; c; c = c->base_class)
        if(c->destructor_cb) c->destructor_cb(c, obj);
}

static void unlink_from_parent(lv_obj_t * obj)
{
    lv_obj_t * parent = obj->parent;
    if(parent == NULL) {
        lv_display_t * disp = obj->disp_;
        if(disp == NULL) return;
        for(uint32_t i = 0; i < disp->screen_cnt; i++) {
            if(disp->screens[i] == obj) {
                for(uint32_t j = i; j + 1 < disp->screen_cnt; j++) disp->screens[j] = disp->screens[j + 1];
                disp->screen_cnt--;
                break;
            }
        }
        if(disp->act_scr == obj) disp->act_scr = NULL;
        if(disp->top_layer == obj) disp->top_layer = NULL;
        if(disp->sys_layer == obj) disp->sys_layer = NULL;
        if(disp->bottom_layer == obj) disp->bottom_layer = NULL;
        return;
    }
    for(uint32_t i = 0; i < parent->child_cnt_; i++) {
        if(parent->children_[i] == obj) {
            for(uint32_t j = i; j + 1 < parent->child_cnt_; j++) parent->children_[j] = parent->children_[j + 1];
            parent->child_cnt_--;
            break;
        }
    }
    if(parent->child_cnt_ == 0) {
        lv_free(parent->children_);
        parent->children_ = NULL;
    }
}

static void delete_core(lv_obj_t * obj)
{
    obj->is_deleting = 1;
    lv_obj_send_event(obj, LV_EVENT_DELETE, NULL);
    while(obj->child_cnt_) delete_core(obj->children_[obj->child_cnt_ - 1]);
    lv_group_remove_all_of_(obj);
    lv_anim_delete_var_(obj);
    destruct(obj->class_p, obj);
    unlink_from_parent(obj);
    lv_event_mark_deleted_(obj);
    lv_free(obj->children_);
    lv_free(obj);
}

void lv_obj_delete(lv_obj_t * obj)
{
    if(obj->is_deleting) return;
    lv_obj_invalidate(obj);
    lv_obj_t * parent = obj->parent;
    lv_display_t * disp = lv_obj_get_display(obj);
    delete_core(obj);
    if(parent) {
        lv_obj_mark_layout_as_dirty(parent);
        lv_obj_send_event(parent, LV_EVENT_CHILD_CHANGED, NULL);
        lv_obj_send_event(parent, LV_EVENT_CHILD_DELETED, NULL);
    }
    else if(disp) lv_display_mark_layout_dirty_(disp);
}

void lv_obj_delete_screen_tree_(lv_obj_t * scr) { delete_core(scr); }

static void delete_async_cb(lv_timer_t * t)
{
    lv_obj_t * obj = (lv_obj_t *)t->user_data;
    lv_timer_delete(t);
    lv_obj_delete(obj);
}
void lv_obj_delete_async(lv_obj_t * obj)
{
    lv_timer_t * t = lv_timer_create(delete_async_cb, 0, obj);
    lv_timer_set_repeat_count(t, 1);
}

void lv_obj_clean(lv_obj_t * obj)
{
    lv_obj_invalidate(obj);
    while(obj->child_cnt_) lv_obj_delete(obj->children_[obj->child_cnt_ - 1]);
}

static bool obj_valid_in(const lv_obj_t * root, const lv_obj_t * obj)
{
    if(root == obj) return true;
    for(uint32_t i = 0; i < root->child_cnt_; i++)
        if(obj_valid_in(root->children_[i], obj)) return true;
    return false;
}
bool lv_obj_is_valid(const lv_obj_t * obj)
{
    for(lv_display_t * d = lv_global.disp_head; d; d = d->next_)
        for(uint32_t i = 0; i < d->screen_cnt; i++)
            if(obj_valid_in(d->screens[i], obj)) return true;
    return false;
}

/* ---------------- classes ---------------- */

const lv_obj_class_t * lv_obj_get_class(const lv_obj_t * obj) { return obj->class_p; }
bool lv_obj_check_type(const lv_obj_t * obj, const lv_obj_class_t * class_p) { return obj && obj->class_p == class_p; }
bool lv_obj_has_class(const lv_obj_t * obj, const lv_obj_class_t * class_p)
{
    for(const lv_obj_class_t * c = obj->class_p; c; c = c->base_class)
        if(c == class_p) return true;
    return false;
}
bool lv_obj_is_editable(lv_obj_t * obj)
{
    for(const lv_obj_class_t * c = obj->class_p; c; c = c->base_class)
        if(c->editable != LV_OBJ_CLASS_EDITABLE_INHERIT) return c->editable == LV_OBJ_CLASS_EDITABLE_TRUE;
    return false;
}

/* ---------------- tree ---------------- */

lv_obj_t * lv_obj_get_parent(const lv_obj_t * obj) { return obj ? obj->parent : NULL; }
lv_obj_t * lv_obj_get_screen(const lv_obj_t * obj)
{
    const lv_obj_t * o = obj;
    while(o->parent) o = o->parent;
    return (lv_obj_t *)o;
}
lv_display_t * lv_obj_get_display(const lv_obj_t * obj) { return lv_obj_get_screen(obj)->disp_; }
lv_display_t * lv_obj_get_display_(const lv_obj_t * obj) { return lv_obj_get_display(obj); }

lv_obj_t * lv_obj_get_child(const lv_obj_t * obj, int32_t idx)
{
    int32_t cnt = (int32_t)obj->child_cnt_;
    if(idx < 0) idx = cnt + idx;
    if(idx < 0 || idx >= cnt) return NULL;
    return obj->children_[idx];
}
lv_obj_t * lv_obj_get_child_by_type(const lv_obj_t * obj, int32_t idx, const lv_obj_class_t * class_p)
{
    int32_t cnt = (int32_t)obj->child_cnt_;
    if(idx >= 0) {
        for(int32_t i = 0; i < cnt; i++)
            if(obj->children_[i]->class_p == class_p && idx-- == 0) return obj->children_[i];
    }
    else {
        for(int32_t i = cnt - 1; i >= 0; i--)
            if(obj->children_[i]->class_p == class_p && ++idx == 0) return obj->children_[i];
    }
    return NULL;
}
uint32_t lv_obj_get_child_count(const lv_obj_t * obj) { return obj ? obj->child_cnt_ : 0; }
uint32_t lv_obj_get_child_count_by_type(const lv_obj_t * obj, const lv_obj_class_t * class_p)
{
    uint32_t n = 0;
    for(uint32_t i = 0; i < obj->child_cnt_; i++) n += obj->children_[i]->class_p == class_p;
    return n;
}
int32_t lv_obj_get_index(const lv_obj_t * obj)
{
    if(obj->parent == NULL) return -1;
    for(uint32_t i = 0; i < obj->parent->child_cnt_; i++)
        if(obj->parent->children_[i] == obj) return (int32_t)i;
    return -1;
}
void lv_obj_set_parent(lv_obj_t * obj, lv_obj_t * parent)
{
    if(obj->parent == NULL || parent == NULL || obj->parent == parent) return;
    lv_obj_invalidate(obj);
    lv_obj_t * old = obj->parent;
    unlink_from_parent(obj);
    obj->parent = parent;
    parent->children_ = (lv_obj_t **)lv_realloc(parent->children_, sizeof(lv_obj_t *) * (parent->child_cnt_ + 1));
    parent->children_[parent->child_cnt_++] = obj;
    lv_obj_mark_layout_as_dirty(old);
    lv_obj_mark_layout_as_dirty(parent);
    lv_obj_send_event(old, LV_EVENT_CHILD_CHANGED, obj);
    lv_obj_send_event(parent, LV_EVENT_CHILD_CHANGED, obj);
    lv_obj_invalidate(obj);
}
void lv_obj_move_to_index(lv_obj_t * obj, int32_t index)
{
    lv_obj_t * p = obj->parent;
    if(p == NULL) return;
    int32_t cnt = (int32_t)p->child_cnt_;
    if(index < 0) index = cnt + index;
    if(index < 0) index = 0;
    if(index >= cnt) index = cnt - 1;
    int32_t cur = lv_obj_get_index(obj);
    if(cur == index) return;
    if(cur < index)
        for(int32_t i = cur; i < index; i++) p->children_[i] = p->children_[i + 1];
    else
        for(int32_t i = cur; i > index; i--) p->children_[i] = p->children_[i - 1];
    p->children_[index] = obj;
    lv_obj_mark_layout_as_dirty(p);
    lv_obj_invalidate(p);
}
void lv_obj_move_foreground(lv_obj_t * obj) { lv_obj_move_to_index(obj, -1); }
void lv_obj_move_background(lv_obj_t * obj) { lv_obj_move_to_index(obj, 0); }

/* ---------------- flags and states ---------------- */

static const lv_obj_flag_t layout_flags = LV_OBJ_FLAG_HIDDEN | LV_OBJ_FLAG_IGNORE_LAYOUT | LV_OBJ_FLAG_FLOATING;

void lv_obj_add_flag(lv_obj_t * obj, lv_obj_flag_t f)
{
    bool was_hidden = lv_obj_has_flag(obj, LV_OBJ_FLAG_HIDDEN);
    if(f & LV_OBJ_FLAG_HIDDEN) lv_obj_invalidate(obj);
    obj->flags |= f;
    if((f & LV_OBJ_FLAG_HIDDEN) && !was_hidden) lv_obj_invalidate(obj);
    if(f & layout_flags) {
        if(obj->parent) lv_obj_mark_layout_as_dirty(obj->parent);
        lv_obj_mark_layout_as_dirty(obj);
    }
    if(f & LV_OBJ_FLAG_SCROLLABLE) lv_obj_invalidate(obj);
}
void lv_obj_remove_flag(lv_obj_t * obj, lv_obj_flag_t f)
{
    obj->flags &= ~f;
    if(f & LV_OBJ_FLAG_HIDDEN) lv_obj_invalidate(obj);
    if(f & layout_flags) {
        if(obj->parent) lv_obj_mark_layout_as_dirty(obj->parent);
        lv_obj_mark_layout_as_dirty(obj);
    }
}
void lv_obj_update_flag(lv_obj_t * obj, lv_obj_flag_t f, bool v)
{
    if(v) lv_obj_add_flag(obj, f);
    else lv_obj_remove_flag(obj, f);
}
bool lv_obj_has_flag(const lv_obj_t * obj, lv_obj_flag_t f) { return (obj->flags & f) == f; }
bool lv_obj_has_flag_any(const lv_obj_t * obj, lv_obj_flag_t f) { return (obj->flags & f) != 0; }

static void state_changed(lv_obj_t * obj)
{
    lv_obj_invalidate(obj);
    lv_obj_mark_layout_as_dirty(obj);
    if(obj->parent) lv_obj_mark_layout_as_dirty(obj->parent);
    lv_obj_send_event(obj, LV_EVENT_STYLE_CHANGED, NULL);
}
void lv_obj_add_state(lv_obj_t * obj, lv_state_t state)
{
    lv_state_t n = obj->state | state;
    if(n == obj->state) return;
    obj->state = n;
    state_changed(obj);
}
void lv_obj_remove_state(lv_obj_t * obj, lv_state_t state)
{
    lv_state_t n = obj->state & ~state;
    if(n == obj->state) return;
    obj->state = n;
    state_changed(obj);
}
void lv_obj_set_state(lv_obj_t * obj, lv_state_t state, bool v)
{
    if(v) lv_obj_add_state(obj, state);
    else lv_obj_remove_state(obj, state);
}
lv_state_t lv_obj_get_state(const lv_obj_t * obj) { return obj->state; }
bool lv_obj_has_state(const lv_obj_t * obj, lv_state_t state) { return (obj->state & state) != 0; }

/* ---------------- events ---------------- */

void lv_event_list_add_(lv_event_list_t * list, lv_event_cb_t cb, lv_event_code_t filter, void * user_data,
                        lv_event_dsc_t ** out)
{
    lv_event_dsc_t * d = (lv_event_dsc_t *)lv_malloc(sizeof(lv_event_dsc_t));
    d->cb = cb;
    d->filter = filter;
    d->user_data = user_data;
    list->dsc = (lv_event_dsc_t **)lv_realloc(list->dsc, sizeof(lv_event_dsc_t *) * (list->cnt + 1));
    list->dsc[list->cnt++] = d;
    if(out) *out = d;
}

void lv_event_list_free_(lv_event_list_t * list)
{
    for(uint32_t i = 0; i < list->cnt; i++) lv_free(list->dsc[i]);
    lv_free(list->dsc);
    list->dsc = NULL;
    list->cnt = 0;
}

static bool event_list_remove_at(lv_event_list_t * list, uint32_t index)
{
    if(index >= list->cnt) return false;
    lv_free(list->dsc[index]);
    for(uint32_t j = index; j + 1 < list->cnt; j++) list->dsc[j] = list->dsc[j + 1];
    list->cnt--;
    return true;
}

lv_result_t lv_event_list_send_(lv_event_list_t * list, lv_event_t * e, bool preprocess)
{
    LV_UNUSED(preprocess);
    for(uint32_t i = 0; i < list->cnt; i++) {
        lv_event_dsc_t * d = list->dsc[i];
        if(d->cb == NULL) continue;
        uint32_t filter = d->filter & ~LV_EVENT_PREPROCESS;
        if(filter != LV_EVENT_ALL && filter != (uint32_t)e->code) continue;
        e->user_data = d->user_data;
        d->cb(e);
        if(e->deleted) return LV_RESULT_INVALID;
        if(e->stop_processing) return LV_RESULT_OK;
        /* A callback may have removed entries. */
        if(i >= list->cnt || list->dsc[i] != d) i--;
    }
    return LV_RESULT_OK;
}

void lv_event_mark_deleted_(void * target)
{
    for(lv_event_t * e = lv_global.event_head; e; e = e->prev)
        if(e->current_target == target || e->original_target == target) e->deleted = 1;
}

lv_result_t lv_obj_event_base(const lv_obj_class_t * class_p, lv_event_t * e)
{
    lv_obj_t * obj = (lv_obj_t *)e->current_target;
    const lv_obj_class_t * base = class_p ? class_p->base_class : obj->class_p;
    while(base && base->event_cb == NULL) base = base->base_class;
    if(base == NULL) return LV_RESULT_OK;
    base->event_cb(base, e);
    return e->deleted ? LV_RESULT_INVALID : LV_RESULT_OK;
}

static lv_result_t obj_send_core(lv_obj_t * obj, lv_event_t * e)
{
    e->current_target = obj;
    lv_result_t res = lv_obj_event_base(NULL, e);
    if(res != LV_RESULT_OK || e->stop_processing) return res;
    res = lv_event_list_send_(&obj->event_list_, e, false);
    if(res != LV_RESULT_OK) return res;
    if(!e->stop_bubbling && lv_obj_has_flag(obj, LV_OBJ_FLAG_EVENT_BUBBLE) && obj->parent &&
       e->code != LV_EVENT_DELETE && e->code != LV_EVENT_CHILD_CREATED) {
        return obj_send_core(obj->parent, e);
    }
    return LV_RESULT_OK;
}

lv_result_t lv_obj_send_event(lv_obj_t * obj, lv_event_code_t code, void * param)
{
    if(obj == NULL) return LV_RESULT_OK;
    lv_event_t e;
    lv_memzero(&e, sizeof(e));
    e.current_target = obj;
    e.original_target = obj;
    e.code = code;
    e.param = param;
    e.prev = lv_global.event_head;
    lv_global.event_head = &e;
    lv_result_t res = obj_send_core(obj, &e);
    lv_global.event_head = e.prev;
    return e.deleted ? LV_RESULT_INVALID : res;
}

lv_event_dsc_t * lv_obj_add_event_cb(lv_obj_t * obj, lv_event_cb_t event_cb, lv_event_code_t filter, void * user_data)
{
    lv_event_dsc_t * d;
    lv_event_list_add_(&obj->event_list_, event_cb, filter, user_data, &d);
    return d;
}
uint32_t lv_obj_get_event_count(lv_obj_t * obj) { return obj->event_list_.cnt; }
lv_event_dsc_t * lv_obj_get_event_dsc(lv_obj_t * obj, uint32_t index)
{
    return index < obj->event_list_.cnt ? obj->event_list_.dsc[index] : NULL;
}
bool lv_obj_remove_event(lv_obj_t * obj, uint32_t index) { return event_list_remove_at(&obj->event_list_, index); }
bool lv_obj_remove_event_cb(lv_obj_t * obj, lv_event_cb_t event_cb)
{
    for(uint32_t i = 0; i < obj->event_list_.cnt; i++)
        if(event_cb == NULL || obj->event_list_.dsc[i]->cb == event_cb) return event_list_remove_at(&obj->event_list_, i);
    return false;
}
bool lv_obj_remove_event_dsc(lv_obj_t * obj, lv_event_dsc_t * dsc)
{
    for(uint32_t i = 0; i < obj->event_list_.cnt; i++)
        if(obj->event_list_.dsc[i] == dsc) return event_list_remove_at(&obj->event_list_, i);
    return false;
}
uint32_t lv_obj_remove_event_cb_with_user_data(lv_obj_t * obj, lv_event_cb_t event_cb, void * user_data)
{
    uint32_t n = 0;
    for(uint32_t i = 0; i < obj->event_list_.cnt;) {
        lv_event_dsc_t * d = obj->event_list_.dsc[i];
        if((event_cb == NULL || d->cb == event_cb) && d->user_data == user_data) {
            event_list_remove_at(&obj->event_list_, i);
            n++;
        }
        else i++;
    }
    return n;
}

lv_event_code_t lv_event_get_code(lv_event_t * e) { return (lv_event_code_t)(e->code & ~LV_EVENT_PREPROCESS); }
void * lv_event_get_target(lv_event_t * e) { return e->original_target; }
void * lv_event_get_current_target(lv_event_t * e) { return e->current_target; }
lv_obj_t * lv_event_get_target_obj(lv_event_t * e) { return (lv_obj_t *)e->original_target; }
lv_obj_t * lv_event_get_current_target_obj(lv_event_t * e) { return (lv_obj_t *)e->current_target; }
void * lv_event_get_param(lv_event_t * e) { return e->param; }
void * lv_event_get_user_data(lv_event_t * e) { return e->user_data; }
void lv_event_stop_bubbling(lv_event_t * e) { e->stop_bubbling = 1; }
void lv_event_stop_processing(lv_event_t * e) { e->stop_processing = 1; }
lv_layer_t * lv_event_get_layer(lv_event_t * e)
{
    switch(e->code) {
        case LV_EVENT_DRAW_MAIN_BEGIN:
        case LV_EVENT_DRAW_MAIN:
        case LV_EVENT_DRAW_MAIN_END:
        case LV_EVENT_DRAW_POST_BEGIN:
        case LV_EVENT_DRAW_POST:
        case LV_EVENT_DRAW_POST_END: return (lv_layer_t *)e->param;
        default: return NULL;
    }
}
uint32_t lv_event_register_id(void)
{
    static uint32_t last = LV_EVENT_LAST;
    return ++last;
}

/* ---------------- styles ---------------- */

static const uint8_t inheritable_props[] = {LV_STYLE_TEXT_COLOR, LV_STYLE_TEXT_OPA, LV_STYLE_TEXT_FONT,
                                            LV_STYLE_TEXT_LETTER_SPACE, LV_STYLE_TEXT_LINE_SPACE,
                                            LV_STYLE_TEXT_ALIGN, LV_STYLE_TEXT_DECOR, LV_STYLE_BASE_DIR};

bool lv_style_prop_is_inheritable(lv_style_prop_t prop)
{
    for(uint8_t p : inheritable_props)
        if(p == prop) return true;
    return false;
}

bool lv_style_prop_affects_layout(lv_style_prop_t prop)
{
    switch(prop) {
        case LV_STYLE_WIDTH: case LV_STYLE_MIN_WIDTH: case LV_STYLE_MAX_WIDTH: case LV_STYLE_HEIGHT:
        case LV_STYLE_MIN_HEIGHT: case LV_STYLE_MAX_HEIGHT: case LV_STYLE_X: case LV_STYLE_Y: case LV_STYLE_ALIGN:
        case LV_STYLE_PAD_TOP: case LV_STYLE_PAD_BOTTOM: case LV_STYLE_PAD_LEFT: case LV_STYLE_PAD_RIGHT:
        case LV_STYLE_PAD_ROW: case LV_STYLE_PAD_COLUMN: case LV_STYLE_MARGIN_TOP: case LV_STYLE_MARGIN_BOTTOM:
        case LV_STYLE_MARGIN_LEFT: case LV_STYLE_MARGIN_RIGHT: case LV_STYLE_BORDER_WIDTH: case LV_STYLE_TEXT_FONT:
        case LV_STYLE_TEXT_LETTER_SPACE: case LV_STYLE_TEXT_LINE_SPACE: case LV_STYLE_LAYOUT: case LV_STYLE_FLEX_FLOW:
        case LV_STYLE_FLEX_MAIN_PLACE: case LV_STYLE_FLEX_CROSS_PLACE: case LV_STYLE_FLEX_TRACK_PLACE:
        case LV_STYLE_FLEX_GROW: case LV_STYLE_LENGTH: return true;
        default: return false;
    }
}

lv_style_value_t lv_style_prop_get_default(lv_style_prop_t prop)
{
    switch(prop) {
        case LV_STYLE_MAX_WIDTH:
        case LV_STYLE_MAX_HEIGHT: return lv_style_value_num_(LV_COORD_MAX);
        case LV_STYLE_WIDTH:
        case LV_STYLE_HEIGHT: return lv_style_value_num_(LV_SIZE_CONTENT);
        case LV_STYLE_BG_COLOR: return lv_style_value_color_(lv_color_white());
        case LV_STYLE_BG_GRAD_COLOR:
        case LV_STYLE_BORDER_COLOR:
        case LV_STYLE_OUTLINE_COLOR:
        case LV_STYLE_TEXT_COLOR:
        case LV_STYLE_IMAGE_RECOLOR: return lv_style_value_color_(lv_color_black());
        case LV_STYLE_BG_GRAD_STOP:
        case LV_STYLE_BG_MAIN_OPA:
        case LV_STYLE_BG_GRAD_OPA:
        case LV_STYLE_BORDER_OPA:
        case LV_STYLE_OUTLINE_OPA:
        case LV_STYLE_IMAGE_OPA:
        case LV_STYLE_TEXT_OPA:
        case LV_STYLE_OPA: return lv_style_value_num_(LV_OPA_COVER);
        case LV_STYLE_BORDER_SIDE: return lv_style_value_num_(LV_BORDER_SIDE_FULL);
        case LV_STYLE_TEXT_FONT: return lv_style_value_ptr_(lv_font_get_default());
        case LV_STYLE_ANIM_DURATION: return lv_style_value_num_(0);
        default: return lv_style_value_num_(0);
    }
}

void lv_grad_init_stops(lv_grad_dsc_t * grad, const lv_color_t colors[], const lv_opa_t opa[], const uint8_t fracs[],
                        int num_stops)
{
    if(num_stops > LV_GRADIENT_MAX_STOPS) num_stops = LV_GRADIENT_MAX_STOPS;
    if(num_stops < 0) num_stops = 0;
    grad->stops_count = (uint8_t)num_stops;
    for(int i = 0; i < num_stops; i++) {
        grad->stops[i].color = colors[i];
        grad->stops[i].opa = opa ? opa[i] : (lv_opa_t)LV_OPA_COVER;
        grad->stops[i].frac = fracs ? fracs[i] : (uint8_t)(num_stops > 1 ? 255 * i / (num_stops - 1) : 0);
    }
}

void lv_style_init(lv_style_t * style)
{
    style->props_ = NULL;
    style->prop_cnt = 0;
}
void lv_style_reset(lv_style_t * style)
{
    lv_free(style->props_);
    lv_style_init(style);
}
void lv_style_set_prop(lv_style_t * style, lv_style_prop_t prop, lv_style_value_t value)
{
    for(uint8_t i = 0; i < style->prop_cnt; i++) {
        if(style->props_[i].prop == prop) {
            style->props_[i].value = value;
            return;
        }
    }
    style->props_ = (lv_style_const_prop_t *)lv_realloc(style->props_, sizeof(lv_style_const_prop_t) * (style->prop_cnt + 1));
    style->props_[style->prop_cnt].prop = prop;
    style->props_[style->prop_cnt].value = value;
    style->prop_cnt++;
}
lv_result_t lv_style_get_prop(const lv_style_t * style, lv_style_prop_t prop, lv_style_value_t * value)
{
    for(uint8_t i = 0; i < style->prop_cnt; i++) {
        if(style->props_[i].prop == prop) {
            *value = style->props_[i].value;
            return LV_RESULT_OK;
        }
    }
    return LV_RESULT_INVALID;
}
bool lv_style_remove_prop(lv_style_t * style, lv_style_prop_t prop)
{
    for(uint8_t i = 0; i < style->prop_cnt; i++) {
        if(style->props_[i].prop == prop) {
            for(uint8_t j = i; j + 1 < style->prop_cnt; j++) style->props_[j] = style->props_[j + 1];
            style->prop_cnt--;
            return true;
        }
    }
    return false;
}
bool lv_style_is_empty(const lv_style_t * style) { return style->prop_cnt == 0; }

static void style_changed(lv_obj_t * obj)
{
    if(obj->being_created_) return;
    lv_obj_invalidate(obj);
    lv_obj_mark_layout_as_dirty(obj);
    if(obj->parent) lv_obj_mark_layout_as_dirty(obj->parent);
    lv_obj_send_event(obj, LV_EVENT_STYLE_CHANGED, NULL);
    /* Inherited text properties may change the look of every descendant. */
    for(uint32_t i = 0; i < obj->child_cnt_; i++) {
        lv_obj_invalidate(obj->children_[i]);
        lv_obj_mark_layout_as_dirty(obj->children_[i]);
    }
}

void lv_obj_add_style(lv_obj_t * obj, const lv_style_t * style, lv_style_selector_t selector)
{
    /* Local styles stay in front; a newer shared style outranks older ones. */
    uint32_t i = 0;
    while(i < obj->style_cnt && obj->styles[i].is_local) i++;
    obj->styles = (lv_obj_style_t *)lv_realloc(obj->styles, sizeof(lv_obj_style_t) * (obj->style_cnt + 1));
    for(uint32_t j = obj->style_cnt; j > i; j--) obj->styles[j] = obj->styles[j - 1];
    obj->styles[i].style = style;
    obj->styles[i].selector = selector;
    obj->styles[i].is_local = 0;
    obj->style_cnt++;
    style_changed(obj);
}

void lv_obj_remove_style(lv_obj_t * obj, const lv_style_t * style, lv_style_selector_t selector)
{
    lv_state_t state = lv_obj_style_get_selector_state(selector);
    lv_part_t part = lv_obj_style_get_selector_part(selector);
    bool changed = false;
    for(uint32_t i = 0; i < obj->style_cnt;) {
        lv_obj_style_t * s = &obj->styles[i];
        lv_state_t s_state = lv_obj_style_get_selector_state(s->selector);
        lv_part_t s_part = lv_obj_style_get_selector_part(s->selector);
        bool match = (state == LV_STATE_ANY || s_state == state) && (part == LV_PART_ANY || s_part == part) &&
                     (style == NULL || s->style == style);
        if(match && (style != NULL || !s->is_local || (state == LV_STATE_ANY && part == LV_PART_ANY))) {
            if(s->is_local) {
                lv_style_reset((lv_style_t *)s->style);
                lv_free((void *)s->style);
            }
            for(uint32_t j = i; j + 1 < obj->style_cnt; j++) obj->styles[j] = obj->styles[j + 1];
            obj->style_cnt--;
            changed = true;
        }
        else i++;
    }
    if(changed) style_changed(obj);
}

void lv_obj_remove_style_all(lv_obj_t * obj) { lv_obj_remove_style(obj, NULL, LV_PART_ANY | LV_STATE_ANY); }

static bool obj_uses_style(lv_obj_t * obj, const lv_style_t * style)
{
    for(uint32_t i = 0; i < obj->style_cnt; i++)
        if(style == NULL || obj->styles[i].style == style) return true;
    return false;
}
static void report_style_change_tree(lv_obj_t * obj, lv_style_t * style)
{
    if(obj_uses_style(obj, style)) style_changed(obj);
    for(uint32_t i = 0; i < obj->child_cnt_; i++) report_style_change_tree(obj->children_[i], style);
}
void lv_obj_report_style_change(lv_style_t * style)
{
    for(lv_display_t * d = lv_global.disp_head; d; d = d->next_)
        for(uint32_t i = 0; i < d->screen_cnt; i++) report_style_change_tree(d->screens[i], style);
}
void lv_obj_refresh_style(lv_obj_t * obj, lv_part_t part, lv_style_prop_t prop)
{
    LV_UNUSED(part);
    LV_UNUSED(prop);
    style_changed(obj);
}

void lv_obj_set_local_style_prop(lv_obj_t * obj, lv_style_prop_t prop, lv_style_value_t value, lv_style_selector_t selector)
{
    lv_style_t * local = NULL;
    for(uint32_t i = 0; i < obj->style_cnt; i++) {
        if(obj->styles[i].is_local && obj->styles[i].selector == selector) {
            local = (lv_style_t *)obj->styles[i].style;
            break;
        }
    }
    if(local == NULL) {
        local = (lv_style_t *)lv_malloc_zeroed(sizeof(lv_style_t));
        lv_style_init(local);
        obj->styles = (lv_obj_style_t *)lv_realloc(obj->styles, sizeof(lv_obj_style_t) * (obj->style_cnt + 1));
        for(uint32_t j = obj->style_cnt; j > 0; j--) obj->styles[j] = obj->styles[j - 1];
        obj->styles[0].style = local;
        obj->styles[0].selector = selector;
        obj->styles[0].is_local = 1;
        obj->style_cnt++;
    }
    lv_style_set_prop(local, prop, value);
    style_changed(obj);
}

lv_result_t lv_obj_get_local_style_prop(lv_obj_t * obj, lv_style_prop_t prop, lv_style_value_t * value,
                                        lv_style_selector_t selector)
{
    for(uint32_t i = 0; i < obj->style_cnt; i++)
        if(obj->styles[i].is_local && obj->styles[i].selector == selector)
            return lv_style_get_prop(obj->styles[i].style, prop, value);
    return LV_RESULT_INVALID;
}

bool lv_obj_remove_local_style_prop(lv_obj_t * obj, lv_style_prop_t prop, lv_style_selector_t selector)
{
    for(uint32_t i = 0; i < obj->style_cnt; i++) {
        if(obj->styles[i].is_local && obj->styles[i].selector == selector) {
            bool r = lv_style_remove_prop((lv_style_t *)obj->styles[i].style, prop);
            if(r) style_changed(obj);
            return r;
        }
    }
    return false;
}

static bool find_prop(const lv_obj_t * obj, lv_part_t part, lv_style_prop_t prop, lv_style_value_t * v)
{
    int32_t best_weight = -1;
    for(uint32_t i = 0; i < obj->style_cnt; i++) {
        const lv_obj_style_t * s = &obj->styles[i];
        if(lv_obj_style_get_selector_part(s->selector) != part) continue;
        lv_state_t st = lv_obj_style_get_selector_state(s->selector);
        if(st & ~obj->state) continue;
        /* A style for a more specific state wins; at equal state the earlier (newer) one. */
        if((int32_t)st <= best_weight) continue;
        lv_style_value_t tmp;
        if(lv_style_get_prop(s->style, prop, &tmp) == LV_RESULT_OK) {
            *v = tmp;
            best_weight = st;
            if(st == obj->state) break;
        }
    }
    return best_weight >= 0;
}

lv_style_value_t lv_obj_get_style_prop(const lv_obj_t * obj, lv_part_t part, lv_style_prop_t prop)
{
    lv_style_value_t v;
    if(find_prop(obj, part, prop, &v)) return v;
    if(lv_style_prop_is_inheritable(prop)) {
        for(const lv_obj_t * p = obj->parent; p; p = p->parent)
            if(find_prop(p, LV_PART_MAIN, prop, &v)) return v;
    }
    if(part == LV_PART_MAIN && (prop == LV_STYLE_WIDTH || prop == LV_STYLE_HEIGHT)) {
        for(const lv_obj_class_t * c = obj->class_p; c; c = c->base_class) {
            int32_t d = prop == LV_STYLE_WIDTH ? c->width_def : c->height_def;
            if(d != 0) return lv_style_value_num_(d);
        }
        return lv_style_value_num_(LV_SIZE_CONTENT);
    }
    /* Parts other than the main one (scrollbar, indicator) have no size unless styled. */
    if(prop == LV_STYLE_WIDTH || prop == LV_STYLE_HEIGHT) return lv_style_value_num_(0);
    if(prop == LV_STYLE_TEXT_FONT) {
        lv_display_t * disp = lv_obj_get_display(obj);
        if(disp && disp->theme && disp->theme->font_normal) return lv_style_value_ptr_(disp->theme->font_normal);
    }
    return lv_style_prop_get_default(prop);
}

lv_opa_t lv_obj_get_style_opa_recursive(const lv_obj_t * obj, lv_part_t part)
{
    uint32_t opa = lv_obj_get_style_opa(obj, part);
    for(const lv_obj_t * p = obj->parent; p && opa > 0; p = p->parent) opa = opa * lv_obj_get_style_opa(p, LV_PART_MAIN) / 255;
    return (lv_opa_t)opa;
}

void lv_obj_init_draw_rect_dsc(lv_obj_t * obj, lv_part_t part, lv_draw_rect_dsc_t * d)
{
    d->base.obj = obj;
    d->base.part = part;
    d->radius = lv_obj_get_style_radius(obj, part);
    d->bg_opa = lv_obj_get_style_bg_opa(obj, part);
    d->bg_color = lv_obj_get_style_bg_color(obj, part);
    const lv_grad_dsc_t * g = lv_obj_get_style_bg_grad(obj, part);
    if(g) d->bg_grad = *g;
    else {
        d->bg_grad.dir = lv_obj_get_style_bg_grad_dir(obj, part);
        d->bg_grad.stops_count = 2;
        d->bg_grad.stops[0].color = d->bg_color;
        d->bg_grad.stops[0].opa = lv_obj_get_style_bg_main_opa(obj, part);
        d->bg_grad.stops[0].frac = (uint8_t)LV_CLAMP(0, lv_obj_get_style_bg_main_stop(obj, part), 255);
        d->bg_grad.stops[1].color = lv_obj_get_style_bg_grad_color(obj, part);
        d->bg_grad.stops[1].opa = lv_obj_get_style_bg_grad_opa(obj, part);
        d->bg_grad.stops[1].frac = (uint8_t)LV_CLAMP(0, lv_obj_get_style_bg_grad_stop(obj, part), 255);
    }
    d->border_width = lv_obj_get_style_border_width(obj, part);
    d->border_color = lv_obj_get_style_border_color(obj, part);
    d->border_opa = lv_obj_get_style_border_opa(obj, part);
    d->border_side = lv_obj_get_style_border_side(obj, part);
    d->outline_width = lv_obj_get_style_outline_width(obj, part);
    d->outline_color = lv_obj_get_style_outline_color(obj, part);
    d->outline_opa = lv_obj_get_style_outline_opa(obj, part);
    d->outline_pad = lv_obj_get_style_outline_pad(obj, part);
    d->blend_mode = lv_obj_get_style_blend_mode(obj, part);
}

void lv_obj_init_draw_label_dsc(lv_obj_t * obj, lv_part_t part, lv_draw_label_dsc_t * d)
{
    d->base.obj = obj;
    d->base.part = part;
    d->opa = lv_obj_get_style_text_opa(obj, part);
    d->color = lv_obj_get_style_text_color(obj, part);
    d->font = lv_obj_get_style_text_font(obj, part);
    d->letter_space = lv_obj_get_style_text_letter_space(obj, part);
    d->line_space = lv_obj_get_style_text_line_space(obj, part);
    d->decor = lv_obj_get_style_text_decor(obj, part);
    d->align = lv_obj_get_style_text_align(obj, part);
    d->blend_mode = lv_obj_get_style_blend_mode(obj, part);
}

void lv_obj_init_draw_image_dsc(lv_obj_t * obj, lv_part_t part, lv_draw_image_dsc_t * d)
{
    d->base.obj = obj;
    d->base.part = part;
    d->opa = lv_obj_get_style_image_opa(obj, part);
    d->recolor = lv_obj_get_style_image_recolor(obj, part);
    d->recolor_opa = lv_obj_get_style_image_recolor_opa(obj, part);
    d->blend_mode = lv_obj_get_style_blend_mode(obj, part);
}

/* ---------------- the plain object's drawing ---------------- */

static void draw_scrollbar(lv_obj_t * obj, lv_layer_t * layer)
{
    lv_area_t hor, ver;
    lv_obj_get_scrollbar_area(obj, &hor, &ver);
    if(lv_area_get_size(&ver) == 0) return;
    lv_draw_rect_dsc_t d;
    lv_draw_rect_dsc_init(&d);
    lv_obj_init_draw_rect_dsc(obj, LV_PART_SCROLLBAR, &d);
    if(d.bg_opa <= LV_OPA_MIN && (d.border_opa <= LV_OPA_MIN || d.border_width == 0)) return;
    d.outline_width = 0;
    lv_draw_rect(layer, &d, &ver);
}

static void lv_obj_event(const lv_obj_class_t * class_p, lv_event_t * e)
{
    LV_UNUSED(class_p);
    lv_obj_t * obj = (lv_obj_t *)e->current_target;
    switch(e->code) {
        case LV_EVENT_DRAW_MAIN: {
            lv_draw_rect_dsc_t d;
            lv_draw_rect_dsc_init(&d);
            lv_obj_init_draw_rect_dsc(obj, LV_PART_MAIN, &d);
            if(d.bg_opa > LV_OPA_MIN || (d.border_width > 0 && d.border_opa > LV_OPA_MIN) ||
               (d.outline_width > 0 && d.outline_opa > LV_OPA_MIN))
                lv_draw_rect((lv_layer_t *)e->param, &d, &obj->coords);
            break;
        }
        case LV_EVENT_DRAW_POST: draw_scrollbar(obj, (lv_layer_t *)e->param); break;
        case LV_EVENT_CHILD_CHANGED: lv_obj_mark_layout_as_dirty(obj); break;
        default: break;
    }
}

/* ---------------- themes ---------------- */

lv_theme_t * lv_theme_get_from_obj(lv_obj_t * obj)
{
    lv_display_t * disp = obj ? lv_obj_get_display(obj) : lv_display_get_default();
    return disp ? disp->theme : NULL;
}

static void apply_theme(lv_theme_t * th, lv_obj_t * obj)
{
    if(th->parent) apply_theme(th->parent, obj);
    if(th->apply_cb) th->apply_cb(th, obj);
}

static void apply_theme_recursion(lv_theme_t * th, lv_obj_t * obj)
{
    const lv_obj_class_t * original = obj->class_p;
    if(original->base_class && original->theme_inheritable == LV_OBJ_CLASS_THEME_INHERITABLE_TRUE) {
        obj->class_p = original->base_class;
        apply_theme_recursion(th, obj);
        obj->class_p = original;
    }
    apply_theme(th, obj);
}

void lv_theme_apply(lv_obj_t * obj)
{
    lv_theme_t * th = lv_theme_get_from_obj(obj);
    if(th == NULL) return;
    lv_obj_remove_style_all(obj);
    apply_theme_recursion(th, obj);
}
void lv_theme_set_parent(lv_theme_t * new_theme, lv_theme_t * parent) { new_theme->parent = parent; }
void lv_theme_set_apply_cb(lv_theme_t * theme, lv_theme_apply_cb_t apply_cb) { theme->apply_cb = apply_cb; }
const lv_font_t * lv_theme_get_font_small(lv_obj_t * obj)
{
    lv_theme_t * th = lv_theme_get_from_obj(obj);
    return th ? th->font_small : lv_font_get_default();
}
const lv_font_t * lv_theme_get_font_normal(lv_obj_t * obj)
{
    lv_theme_t * th = lv_theme_get_from_obj(obj);
    return th ? th->font_normal : lv_font_get_default();
}
const lv_font_t * lv_theme_get_font_large(lv_obj_t * obj)
{
    lv_theme_t * th = lv_theme_get_from_obj(obj);
    return th ? th->font_large : lv_font_get_default();
}
lv_color_t lv_theme_get_color_primary(lv_obj_t * obj)
{
    lv_theme_t * th = lv_theme_get_from_obj(obj);
    return th ? th->color_primary : lv_color_hex(0x2196F3);
}
lv_color_t lv_theme_get_color_secondary(lv_obj_t * obj)
{
    lv_theme_t * th = lv_theme_get_from_obj(obj);
    return th ? th->color_secondary : lv_color_hex(0xF44336);
}

/* ---------------- groups ---------------- */

struct _lv_group_t {
    lv_obj_t ** objs;
    uint32_t cnt;
    int32_t focused;
    bool wrap;
    lv_group_t * next;
};

lv_group_t * lv_group_create(void)
{
    lv_group_t * g = (lv_group_t *)lv_malloc_zeroed(sizeof(lv_group_t));
    g->focused = -1;
    g->wrap = true;
    g->next = lv_global.group_head;
    lv_global.group_head = g;
    return g;
}
void lv_group_set_default(lv_group_t * group) { lv_global.group_default = group; }
lv_group_t * lv_group_get_default(void) { return lv_global.group_default; }

void lv_group_delete(lv_group_t * group)
{
    if(lv_global.group_default == group) lv_global.group_default = NULL;
    if(group->focused >= 0) lv_obj_remove_state(group->objs[group->focused], LV_STATE_FOCUSED);
    lv_group_t ** pp = &lv_global.group_head;
    while(*pp && *pp != group) pp = &(*pp)->next;
    if(*pp) *pp = group->next;
    lv_free(group->objs);
    lv_free(group);
}
static void group_focus_index(lv_group_t * g, int32_t idx)
{
    if(g->focused == idx) return;
    if(g->focused >= 0) {
        lv_obj_t * old = g->objs[g->focused];
        lv_obj_remove_state(old, LV_STATE_FOCUSED);
        lv_obj_send_event(old, LV_EVENT_DEFOCUSED, NULL);
    }
    g->focused = idx;
    if(idx >= 0) {
        lv_obj_add_state(g->objs[idx], LV_STATE_FOCUSED);
        lv_obj_send_event(g->objs[idx], LV_EVENT_FOCUSED, NULL);
    }
}
void lv_group_add_obj(lv_group_t * group, lv_obj_t * obj)
{
    lv_group_remove_obj(obj);
    group->objs = (lv_obj_t **)lv_realloc(group->objs, sizeof(lv_obj_t *) * (group->cnt + 1));
    group->objs[group->cnt++] = obj;
    if(group->focused < 0) group_focus_index(group, 0);
}
static void group_remove(lv_group_t * g, lv_obj_t * obj)
{
    for(uint32_t i = 0; i < g->cnt; i++) {
        if(g->objs[i] != obj) continue;
        bool was_focused = g->focused == (int32_t)i;
        if(was_focused && !obj->is_deleting) lv_obj_remove_state(obj, LV_STATE_FOCUSED);
        for(uint32_t j = i; j + 1 < g->cnt; j++) g->objs[j] = g->objs[j + 1];
        g->cnt--;
        if(g->focused > (int32_t)i) g->focused--;
        else if(was_focused) {
            g->focused = -1;
            if(g->cnt) group_focus_index(g, 0);
        }
        return;
    }
}
void lv_group_remove_obj(lv_obj_t * obj)
{
    for(lv_group_t * g = lv_global.group_head; g; g = g->next) group_remove(g, obj);
}
void lv_group_remove_all_of_(lv_obj_t * obj) { lv_group_remove_obj(obj); }
void lv_group_focus_obj(lv_obj_t * obj)
{
    for(lv_group_t * g = lv_global.group_head; g; g = g->next)
        for(uint32_t i = 0; i < g->cnt; i++)
            if(g->objs[i] == obj) group_focus_index(g, (int32_t)i);
}
void lv_group_focus_next(lv_group_t * g)
{
    if(g->cnt == 0) return;
    int32_t n = g->focused + 1;
    if(n >= (int32_t)g->cnt) n = g->wrap ? 0 : (int32_t)g->cnt - 1;
    group_focus_index(g, n);
}
void lv_group_focus_prev(lv_group_t * g)
{
    if(g->cnt == 0) return;
    int32_t n = g->focused - 1;
    if(n < 0) n = g->wrap ? (int32_t)g->cnt - 1 : 0;
    group_focus_index(g, n);
}
lv_obj_t * lv_group_get_focused(const lv_group_t * g) { return g->focused >= 0 ? g->objs[g->focused] : NULL; }
uint32_t lv_group_get_obj_count(lv_group_t * g) { return g->cnt; }
void lv_group_set_wrap(lv_group_t * g, bool en) { g->wrap = en; }
lv_group_t * lv_obj_get_group(const lv_obj_t * obj)
{
    for(lv_group_t * g = lv_global.group_head; g; g = g->next)
        for(uint32_t i = 0; i < g->cnt; i++)
            if(g->objs[i] == obj) return g;
    return NULL;
}
