// The firmware image stages: the DfuSe image is CRC-checked and its headers validated, written
// page by page into the internal flash, then compared with the flash page by page.
#pragma once

#include "update_executor_task_i.h"

#include <toolbox/update_lib/dfu_file.h>

/** The DfuSe walks' progress callback: the element's percentage becomes the stage's. */
void update_task_file_progress(uint8_t progress, void* context);

/** True for an address inside the usable flash (base <= address < free end). */
bool check_address_boundaries(uint32_t address);

/** Erases flash page `page` and programs `length` bytes of `data` at its start. */
bool update_task_flash_program_page(uint8_t page, const uint8_t* data, uint16_t length);

/** True when the `length` bytes at the start of flash page `page` equal `data`. */
bool update_task_compare_flash(uint8_t page, const uint8_t* data, uint16_t length);
