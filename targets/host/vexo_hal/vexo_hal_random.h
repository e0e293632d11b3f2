#pragma once
// Hardware random generator.
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** Clocks the generator, creates its mutex and seeds the C library's generator with it. */
void vexo_hal_random_init(void);

/** One 32-bit word from the generator; clock and seed errors are recovered inside. Not from an
 * interrupt. */
uint32_t vexo_hal_random_get(void);

#ifdef __cplusplus
}
#endif
