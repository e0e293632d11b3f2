#pragma once
// Serial ports: byte-oriented USART/UART ports, and serial control, which hands ports to their
// users and carries the system log on one of them (USART6 at 230400 baud from start-up on).
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    VexoHalSerialIdUsart1 = 0,
    VexoHalSerialIdUsart2 = 1,
    VexoHalSerialIdUsart3 = 2,
    VexoHalSerialIdUart4 = 3,
    VexoHalSerialIdUart5 = 4,
    VexoHalSerialIdUsart6 = 5,
    VexoHalSerialIdMax = 6, /**< the count; as the log port: no serial logging */
} VexoHalSerialId;

typedef enum {
    VexoHalSerialDirectionNone = 0,
    VexoHalSerialDirectionTx = 1,
    VexoHalSerialDirectionRx = 2,
    VexoHalSerialDirectionTxRx = 3,
} VexoHalSerialDirection;

typedef enum {
    VexoHalSerialConfigDataBits7 = 0,
    VexoHalSerialConfigDataBits8 = 1,
    VexoHalSerialConfigDataBits9 = 2,
} VexoHalSerialConfigDataBits;

typedef enum {
    VexoHalSerialConfigParityNone = 0,
    VexoHalSerialConfigParityEven = 1,
    VexoHalSerialConfigParityOdd = 2,
} VexoHalSerialConfigParity;

typedef enum {
    VexoHalSerialConfigStopBits_0_5 = 0,
    VexoHalSerialConfigStopBits_1 = 1,
    VexoHalSerialConfigStopBits_1_5 = 2,
    VexoHalSerialConfigStopBits_2 = 3,
} VexoHalSerialConfigStopBits;

typedef enum {
    VexoHalSerialHwFlowControlNone = 0,
    VexoHalSerialHwFlowControlRts = 1,
    VexoHalSerialHwFlowControlCts = 2,
    VexoHalSerialHwFlowControlRtsCts = 3,
} VexoHalSerialHwFlowControl;

/** Bits passed to the receive callback. The idle event is never produced. */
typedef enum {
    VexoHalSerialRxEventData = 1,
    VexoHalSerialRxEventIdle = 2,
    VexoHalSerialRxEventFrameError = 4,
    VexoHalSerialRxEventNoiseError = 8,
    VexoHalSerialRxEventParityError = 16,
    VexoHalSerialRxEventOverrunError = 32,
} VexoHalSerialRxEvent;

/** The peripheral's automatic baud-rate detection modes, in its own order. */
typedef enum {
    VexoHalSerialAutoBaudRateModeStartBit = 0,
    VexoHalSerialAutoBaudRateModeFallingEdge = 1,
    VexoHalSerialAutoBaudRateMode0x7FFrame = 2,
    VexoHalSerialAutoBaudRateMode0x55Frame = 3,
} VexoHalSerialAutoBaudRateMode;

/** Ownership token of one port, handed out by serial control; never freed. */
typedef struct {
    VexoHalSerialId id;
    bool in_use;
} VexoHalSerialHandle;

/** Called in interrupt context whenever bytes wait or a reception error was seen; it must drain
 * the bytes (vexo_hal_serial_rx_available / vexo_hal_serial_rx), or the interrupt fires again. */
typedef void (*VexoHalSerialRxCallback)(VexoHalSerialHandle* handle, VexoHalSerialRxEvent event, void* context);

/** 8N1, both directions, `baud` baud, FIFOs on, enabled. The port must not be initialised. */
void vexo_hal_serial_init(VexoHalSerialHandle* handle, uint32_t baud);

/** Disables the port and releases its pins and clock; nothing when it is not initialised. */
void vexo_hal_serial_deinit(VexoHalSerialHandle* handle);

/** Clears / sets the peripheral enable and waits for the acknowledge. */
void vexo_hal_serial_suspend(VexoHalSerialHandle* handle);
void vexo_hal_serial_resume(VexoHalSerialHandle* handle);

/** Frame format; an enabled port is suspended around the change. */
void vexo_hal_serial_set_config(
    VexoHalSerialHandle* handle,
    VexoHalSerialConfigDataBits data_bits,
    VexoHalSerialConfigParity parity,
    VexoHalSerialConfigStopBits stop_bits);

/** Which of transmitter and receiver are on, with their pins. */
void vexo_hal_serial_set_transfer_direction(VexoHalSerialHandle* handle, VexoHalSerialDirection direction);

/** Programs oversampling, prescaler and divider for `baud` (10 to 20,000,000). */
void vexo_hal_serial_set_baud_rate(VexoHalSerialHandle* handle, uint32_t baud);

/** The baud rate computed back from what is programmed. */
uint32_t vexo_hal_serial_get_baud_rate(VexoHalSerialHandle* handle);

bool vexo_hal_serial_is_baud_rate_supported(VexoHalSerialHandle* handle, uint32_t baud);

/** Runs the peripheral's baud-rate detection in `mode` for up to `timeout_ms`; false when the
 * peripheral reports a detection error. */
bool vexo_hal_serial_set_auto_baud_rate(
    VexoHalSerialHandle* handle, VexoHalSerialAutoBaudRateMode mode, uint32_t timeout_ms);

/** Only ports with both RTS and CTS pins (USART1); ignored elsewhere. */
void vexo_hal_serial_set_hw_flow_control(VexoHalSerialHandle* handle, VexoHalSerialHwFlowControl flow_control);

void vexo_hal_serial_set_rx_callback(VexoHalSerialHandle* handle, VexoHalSerialRxCallback callback, void* context);

/** Installs the port's interrupt handler and enables reception (and errors with `report_errors`). */
void vexo_hal_serial_async_rx_start(VexoHalSerialHandle* handle, bool report_errors);
void vexo_hal_serial_async_rx_stop(VexoHalSerialHandle* handle);

bool vexo_hal_serial_rx_available(VexoHalSerialHandle* handle);
uint8_t vexo_hal_serial_rx(VexoHalSerialHandle* handle);

/** Writes bytes into the transmitter until done or `timeout_ms` (VexoWaitForever: no limit) has
 * passed; returns the count written. Does not wait for the last byte to leave the wire. */
size_t vexo_hal_serial_tx(VexoHalSerialHandle* handle, const uint8_t* buffer, size_t size, uint32_t timeout_ms);

/** Flushes the directions named in `direction` and waits until they are empty. */
void vexo_hal_serial_clear(VexoHalSerialHandle* handle, VexoHalSerialDirection direction);

/** The port's interrupt handler (context: the handle). */
void vexo_hal_serial_irq_callback(void* context);

/** Starts serial control and puts the log on USART6 at 230400 baud. Once, from the HAL start-up. */
void vexo_hal_serial_control_init(void);

/** The port's handle, or null when it is in use. The log port is detached first. */
VexoHalSerialHandle* vexo_hal_serial_control_acquire(VexoHalSerialId id);

/** Deinitialises the port and frees it; the log returns to the log port. */
void vexo_hal_serial_control_release(VexoHalSerialHandle* handle);

/** Moves the log to port `id` at `baud` (9600 to 4,000,000); VexoHalSerialIdMax turns it off. */
void vexo_hal_serial_control_set_logging_config(VexoHalSerialId id, uint32_t baud);

#ifdef __cplusplus
}
#endif
