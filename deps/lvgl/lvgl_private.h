/* Record layouts (objects, classes, themes, layers) are public in this build already. */
#pragma once
#include "lvgl.h"
