#pragma once
#include "../core/lv_obj.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    LV_IMAGE_ALIGN_DEFAULT = 0,
    LV_IMAGE_ALIGN_TOP_LEFT,
    LV_IMAGE_ALIGN_TOP_MID,
    LV_IMAGE_ALIGN_TOP_RIGHT,
    LV_IMAGE_ALIGN_BOTTOM_LEFT,
    LV_IMAGE_ALIGN_BOTTOM_MID,
    LV_IMAGE_ALIGN_BOTTOM_RIGHT,
    LV_IMAGE_ALIGN_LEFT_MID,
    LV_IMAGE_ALIGN_RIGHT_MID,
    LV_IMAGE_ALIGN_CENTER,
} lv_image_align_t;

typedef struct {
    lv_obj_t obj;
    const void * src; /* a descriptor, or an owned copy of the path */
    lv_point_t offset;
    int32_t w;
    int32_t h;
    uint32_t cf : 8;
    uint32_t src_type : 2;
    uint32_t align : 4;
} lv_image_t;

extern const lv_obj_class_t lv_image_class;

lv_obj_t * lv_image_create(lv_obj_t * parent);
/** A descriptor (kept by pointer), a path (copied) or null to clear. Unknown sources leave it empty. */
void lv_image_set_src(lv_obj_t * obj, const void * src);
const void * lv_image_get_src(lv_obj_t * obj);
void lv_image_set_inner_align(lv_obj_t * obj, lv_image_align_t align);
void lv_image_set_offset_x(lv_obj_t * obj, int32_t x);
void lv_image_set_offset_y(lv_obj_t * obj, int32_t y);
int32_t lv_image_get_src_width(lv_obj_t * obj);
int32_t lv_image_get_src_height(lv_obj_t * obj);

#ifdef __cplusplus
}
#endif
