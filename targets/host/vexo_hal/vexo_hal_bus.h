#pragma once
// Clock gating and reset of the on-chip peripherals.
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    VexoHalBusAHB1_GRP1 = 0,
    VexoHalBusGPDMA1,
    VexoHalBusCORDIC,
    VexoHalBusFMAC,
    VexoHalBusMDF1,
    VexoHalBusFLASH,
    VexoHalBusCRC,
    VexoHalBusTSC,
    VexoHalBusRAMCFG,
    VexoHalBusDMA2D,
    VexoHalBusGTZC1,
    VexoHalBusBKPSRAM,
    VexoHalBusICACHE1,
    VexoHalBusDCACHE1,
    VexoHalBusSRAM1,

    VexoHalBusAHB2_GRP1 = 15,
    VexoHalBusGPIOA,
    VexoHalBusGPIOB,
    VexoHalBusGPIOC,
    VexoHalBusGPIOD,
    VexoHalBusGPIOE,
    VexoHalBusGPIOF,
    VexoHalBusGPIOG,
    VexoHalBusGPIOH,
    VexoHalBusGPIOI,
    VexoHalBusGPIOJ,
    VexoHalBusADC12,
    VexoHalBusDCMI_PSSI,
    VexoHalBusOTG_HS,
    VexoHalBusUSBHS,
    VexoHalBusUSBPHY,
    VexoHalBusRNG,
    VexoHalBusPKA,
    VexoHalBusOCTOSPIM,
    VexoHalBusOTFDEC1,
    VexoHalBusSDMMC1,
    VexoHalBusSDMMC2,
    VexoHalBusSRAM2,
    VexoHalBusSRAM3,

    VexoHalBusAHB3_GRP1 = 39,
    VexoHalBusLPGPIO1,
    VexoHalBusPWR,
    VexoHalBusADC4,
    VexoHalBusDAC1,
    VexoHalBusLPDMA1,
    VexoHalBusADF1,
    VexoHalBusGTZC2,
    VexoHalBusSRAM4,

    VexoHalBusAHB2_GRP2 = 48,
    VexoHalBusFSMC,
    VexoHalBusOCTOSPI1,
    VexoHalBusOCTOSPI2,
    VexoHalBusHSPI1,
    VexoHalBusSRAM5,

    VexoHalBusAPB1_GRP1 = 54,
    VexoHalBusTIM2,
    VexoHalBusTIM3,
    VexoHalBusTIM4,
    VexoHalBusTIM5,
    VexoHalBusTIM6,
    VexoHalBusTIM7,
    VexoHalBusWWDG,
    VexoHalBusSPI2,
    VexoHalBusUSART2,
    VexoHalBusUSART3,
    VexoHalBusUART4,
    VexoHalBusUART5,
    VexoHalBusI2C1,
    VexoHalBusI2C2,
    VexoHalBusCRS,
    VexoHalBusUSART6,

    VexoHalBusAPB1_GRP2 = 71,
    VexoHalBusI2C4,
    VexoHalBusLPTIM2,
    VexoHalBusFDCAN1,
    VexoHalBusUCPD1,
    VexoHalBusI2C5,
    VexoHalBusI2C6,

    VexoHalBusAPB2_GRP1 = 78,
    VexoHalBusTIM1,
    VexoHalBusSPI1,
    VexoHalBusTIM8,
    VexoHalBusUSART1,
    VexoHalBusTIM15,
    VexoHalBusTIM16,
    VexoHalBusTIM17,
    VexoHalBusSAI1,
    VexoHalBusSAI2,

    VexoHalBusAPB3_GRP1 = 88,
    VexoHalBusSYSCFG,
    VexoHalBusSPI3,
    VexoHalBusLPUART1,
    VexoHalBusI2C3,
    VexoHalBusLPTIM1,
    VexoHalBusLPTIM3,
    VexoHalBusLPTIM4,
    VexoHalBusOPAMP,
    VexoHalBusCOMP,
    VexoHalBusVREF,
    VexoHalBusRTCAPB,

    VexoHalBusMAX = 100,
} VexoHalBus;

/** Holds every APB peripheral in reset with its clock off; AHB peripherals are left alone. */
void vexo_hal_bus_init_early(void);

/** Clocks every APB peripheral and releases its reset (before handing over to another program). */
void vexo_hal_bus_deinit_early(void);

/** Clocks `bus` and releases its reset. An APB peripheral must be fully disabled before. */
void vexo_hal_bus_enable(VexoHalBus bus);

/** Pulses the reset of `bus`. An APB peripheral must be fully enabled. */
void vexo_hal_bus_reset(VexoHalBus bus);

/** Holds `bus` in reset and stops its clock. An APB peripheral must be fully enabled. */
void vexo_hal_bus_disable(VexoHalBus bus);

#ifdef __cplusplus
}
#endif
