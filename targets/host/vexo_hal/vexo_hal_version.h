#pragma once
// The device's hardware identity from the OTP blocks and the chip's unique id.
#include <stdbool.h>
#include <stdint.h>

#include "vexo_hal_flash.h"

#ifdef __cplusplus
extern "C" {
#endif

#define VEXO_HAL_OTP_MAGIC 0x3713U

typedef enum {
    VexoHalVersionColorUnknown = 0,
    VexoHalVersionColorWhite = 1,
} VexoHalVersionColor;

typedef enum {
    VexoHalVersionKeyCurveNone = 0,
    VexoHalVersionKeyCurveSecp224r1 = 1,
} VexoHalVersionKeyCurve;

typedef struct __attribute__((packed)) {
    uint16_t magic;
    uint8_t index;
    uint8_t version;
} VexoHalFlashOtpHeader;

typedef struct __attribute__((packed)) {
    VexoHalFlashOtpHeader header;
    uint32_t hw_timestamp;
    uint8_t u5_usb_mac[6];
    char hw_model[8]; /**< not terminated */
    uint8_t hw_version;
    uint8_t hw_target;
    uint8_t hw_body;
    uint8_t hw_connect;
} Otp1Data;

typedef struct __attribute__((packed)) {
    VexoHalFlashOtpHeader header;
    uint32_t hw_timestamp_qc;
    uint8_t hw_color;
    uint8_t hw_region;
} Otp2Data;

typedef struct __attribute__((packed)) {
    VexoHalFlashOtpHeader header;
    uint8_t hw_otp3_curve;
    uint8_t hw_otp3_pkey[56];
} Otp3Data;

typedef struct __attribute__((packed)) {
    VexoHalFlashOtpHeader header;
    uint8_t hw_otp4_mcu_uid[12];
    uint8_t hw_otp1_signature[56];
    uint8_t hw_otp2_signature[56];
} Otp4Data;

typedef struct {
    bool otp1_valid;
    bool otp2_valid;
    bool otp3_valid;
    bool otp4_valid;
    char model_code[9];
    char hw_version_code[20];
    uint8_t usb_mac[6];
    uint8_t hw_uid[12];
} VexoHalVersionState;

/** Fills the version state once, in the early phase; logs which OTP blocks are provisioned. */
void vexo_hal_version_init(void);

/** The state filled by `vexo_hal_version_init`. */
const VexoHalVersionState* vexo_hal_version_get_state(void);

/** hw_target of OTP block 1 when it is valid, else this image's own target. */
uint8_t vexo_hal_version_get_hw_target(void);

/** The device's hardware target equals the target this image is built for. */
bool vexo_hal_version_check_target_match(void);

#ifdef __cplusplus
}
#endif
