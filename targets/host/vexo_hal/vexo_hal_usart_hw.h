#pragma once
// The serial ports' peripheral interface (private to the HAL): the USART register file of each
// port, addressed by register offset with the chip's bit layout. The host implements it with a
// USART model per port; the device maps each port to its register block.
#include <stdint.h>

#include "vexo_hal_serial.h"

#ifdef __cplusplus
extern "C" {
#endif

#define VEXO_HAL_USART_CR1 0x00U
#define VEXO_HAL_USART_CR2 0x04U
#define VEXO_HAL_USART_CR3 0x08U
#define VEXO_HAL_USART_BRR 0x0CU
#define VEXO_HAL_USART_RQR 0x18U
#define VEXO_HAL_USART_ISR 0x1CU
#define VEXO_HAL_USART_ICR 0x20U
#define VEXO_HAL_USART_RDR 0x24U
#define VEXO_HAL_USART_TDR 0x28U
#define VEXO_HAL_USART_PRESC 0x2CU

#define VEXO_HAL_USART_CR1_UE (1U << 0)
#define VEXO_HAL_USART_CR1_RE (1U << 2)
#define VEXO_HAL_USART_CR1_TE (1U << 3)
#define VEXO_HAL_USART_CR1_RXFNEIE (1U << 5)
#define VEXO_HAL_USART_CR1_PEIE (1U << 8)
#define VEXO_HAL_USART_CR1_PS (1U << 9)
#define VEXO_HAL_USART_CR1_PCE (1U << 10)
#define VEXO_HAL_USART_CR1_M0 (1U << 12)
#define VEXO_HAL_USART_CR1_OVER8 (1U << 15)
#define VEXO_HAL_USART_CR1_M1 (1U << 28)
#define VEXO_HAL_USART_CR1_FIFOEN (1U << 29)

#define VEXO_HAL_USART_CR2_STOP_SHIFT 12U
#define VEXO_HAL_USART_CR2_STOP_MASK (3U << 12)
#define VEXO_HAL_USART_CR2_ABREN (1U << 20)
#define VEXO_HAL_USART_CR2_ABRMOD_SHIFT 21U
#define VEXO_HAL_USART_CR2_ABRMOD_MASK (3U << 21)

#define VEXO_HAL_USART_CR3_EIE (1U << 0)
#define VEXO_HAL_USART_CR3_RTSE (1U << 8)
#define VEXO_HAL_USART_CR3_CTSE (1U << 9)
#define VEXO_HAL_USART_CR3_RXFTCFG_MASK (7U << 25)
#define VEXO_HAL_USART_CR3_TXFTCFG_MASK (7U << 29)

#define VEXO_HAL_USART_RQR_ABRRQ (1U << 0)
#define VEXO_HAL_USART_RQR_RXFRQ (1U << 3)
#define VEXO_HAL_USART_RQR_TXFRQ (1U << 4)

#define VEXO_HAL_USART_ISR_PE (1U << 0)
#define VEXO_HAL_USART_ISR_FE (1U << 1)
#define VEXO_HAL_USART_ISR_NE (1U << 2)
#define VEXO_HAL_USART_ISR_ORE (1U << 3)
#define VEXO_HAL_USART_ISR_RXFNE (1U << 5)
#define VEXO_HAL_USART_ISR_TC (1U << 6)
#define VEXO_HAL_USART_ISR_TXFNF (1U << 7)
#define VEXO_HAL_USART_ISR_ABRE (1U << 14)
#define VEXO_HAL_USART_ISR_ABRF (1U << 15)
#define VEXO_HAL_USART_ISR_TEACK (1U << 21)
#define VEXO_HAL_USART_ISR_REACK (1U << 22)
#define VEXO_HAL_USART_ISR_TXFE (1U << 23)

#define VEXO_HAL_USART_ICR_PECF (1U << 0)
#define VEXO_HAL_USART_ICR_FECF (1U << 1)
#define VEXO_HAL_USART_ICR_NECF (1U << 2)
#define VEXO_HAL_USART_ICR_ORECF (1U << 3)

uint32_t vexo_hal_usart_hw_read(VexoHalSerialId id, uint32_t offset);
void vexo_hal_usart_hw_write(VexoHalSerialId id, uint32_t offset, uint32_t value);

#ifdef __cplusplus
}
#endif
