// The simulated microcontroller behind the HAL's peripheral interface (host code, private).
//
// One Device per process. Firmware reaches it through vexo_hal_hw_* with the CPU token held, host
// code between runs; so it needs no lock. State that the chip keeps across a system reset (the
// backup domain: RCC_BDCR, RTC, TAMP, backup SRAM) survives system_reset(); everything else goes
// back to its reset value.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "../vexo_hal_hw.h"

namespace vexo_hal_host {

// The RTC calendar as its counters hold it.
struct RtcCounter {
    int64_t days = 0;      // days since 2000-01-01
    uint32_t second = 0;   // second of the day
    uint32_t ssr = 255;    // sub-second down-counter
    uint8_t weekday = 1;   // WDU, counts on with the days, 1..7
};

class Device {
public:
    Device();
    ~Device();

    void attach(const std::filesystem::path& directory);
    void system_reset(std::optional<uint64_t> previous_run_time_us);
    void flush();

    uint32_t read(VexoHalHwBlock block, uint32_t offset);
    void write(VexoHalHwBlock block, uint32_t offset, uint32_t value);

    uint8_t* bkpsram() { return bkpsram_; }
    void flash_read(uint32_t address, void* out, size_t size);

    // Settings and host-side views.
    bool debugger_attached = false;
    std::array<uint8_t, 12> unique_id{0x31, 0x00, 0x45, 0x00, 0x12, 0x51, 0x33, 0x33,
                                       0x38, 0x34, 0x30, 0x36};
    uint16_t flash_size_kib = 4096;
    bool hse_present = true;
    bool lse_present = true;
    bool epod_booster_works = true;
    bool usb_booster_works = true;
    bool usb_ahb_idle = true;
    bool usb_core_reset_completes = true;
    bool rtc_sync_works = true;  // false: RSF never sets again once cleared
    // Where the last jump into another program went (the run ended there).
    uint32_t last_jump_vector_table = 0;
    void set_otp(const uint8_t* data, size_t size);
    void set_random_seed(uint64_t seed) { rng_state_ = seed; }
    void inject_rng_clock_error() { rng_clock_error_ = true; }
    void inject_rng_seed_error() { rng_seed_error_ = true; }

    // The LSE clock-security system reports a failure; with `stopped` the crystal is gone too
    // (until lse_present is set again).
    void lse_css_event(bool stopped);

    // Pins, as the board's other chips see them.
    void set_input(unsigned port, unsigned pin, bool level);
    bool output_level(unsigned port, unsigned pin);
    uint32_t pin_mode(unsigned port, unsigned pin);  // MODER field: 0 input, 1 output, 2 alternate, 3 analog
    // Every level change of an output pin, in order: (port, pin, level, time).
    std::function<void(unsigned, unsigned, bool, uint64_t)> on_output_change;

    // Virtual time of the backup domain: runs before this one plus the current run's clock.
    std::function<uint64_t()> time_source;
    uint64_t now_us();
    // Notices a run that started without system_reset() (its clock is behind the last one seen).
    void observe_run();
    RtcCounter rtc_now();
    // Puts the calendar counters at `counter` now, as if they had counted there.
    void rtc_force_counter(const RtcCounter& counter) { rtc_set_counter(counter); }
    uint32_t bus_reset_count(uint32_t offset) { return reset_pulses_[offset]; }
    uint32_t gpdma_reset_count(unsigned channel) { return gpdma_resets_[channel]; }
    int nvic_priority(int irqn) const;
    bool nvic_enabled(int irqn) const;
    bool nvic_pending(int irqn) const;

    // A peripheral model raises its interrupt line; it is taken once the NVIC lets it through.
    void nvic_pend(int irqn);
    // Runs the firmware vector of `irqn` when it is enabled and pending (the port calls this).
    void take_irq(int irqn);

private:
    uint32_t rcc_read(uint32_t offset);
    void rcc_write(uint32_t offset, uint32_t value);
    uint32_t pwr_read(uint32_t offset);
    void pwr_write(uint32_t offset, uint32_t value);
    uint32_t rtc_read(uint32_t offset);
    void rtc_write(uint32_t offset, uint32_t value);
    uint32_t rng_read(uint32_t offset);
    void rng_write(uint32_t offset, uint32_t value);
    uint32_t exti_read(uint32_t offset);
    void exti_write(uint32_t offset, uint32_t value);
    uint32_t gpio_read(unsigned port, uint32_t offset);
    void gpio_write(unsigned port, uint32_t offset, uint32_t value);
    uint32_t scs_read(uint32_t offset);
    void scs_write(uint32_t offset, uint32_t value);

    uint64_t run_time_us();
    void catch_up_finished_run();
    bool clocked(VexoHalHwBlock block);
    bool backup_writable();
    void backup_domain_reset();
    void volatile_reset();
    void rtc_freeze();
    void rtc_start();
    void rtc_set_counter(const RtcCounter& counter);
    void edge(unsigned port, unsigned pin, bool rising);
    void pin_changed(unsigned port, unsigned pin, bool before);
    bool pin_level(unsigned port, unsigned pin);
    void nvic_update(int irqn);
    void load();
    void save_rtc();
    void map_bkpsram();
    void unmap_bkpsram();

    std::filesystem::path directory_;

    // Backup domain.
    uint8_t* bkpsram_ = nullptr;
    std::array<uint8_t, VEXO_HAL_HW_BKPSRAM_SIZE> bkpsram_memory_{};
    int bkpsram_fd_ = -1;
    uint32_t bdcr_ = 0;
    std::array<uint32_t, 32> bkpr_{};
    std::map<uint32_t, uint32_t> tamp_;
    std::map<uint32_t, uint32_t> rtc_regs_;
    RtcCounter rtc_counter_;       // value at rtc_anchor_lse_ while running, frozen value otherwise
    uint64_t rtc_anchor_lse_ = 0;  // LSE cycle at which rtc_counter_ held
    bool rtc_running_ = false;
    int wpr_state_ = 0;            // 2: unlocked
    uint64_t rsf_at_us_ = 0;       // RSF reads set from this instant
    bool rsf_cleared_ = false;
    std::optional<RtcCounter> rtc_snapshot_;  // shadow registers locked by an SSR read
    uint64_t time_base_us_ = 0;    // virtual time of the runs before this one
    uint64_t last_seen_us_ = 0;
    bool used_in_run_ = false;

    std::array<uint8_t, 512> otp_{};

    // Volatile peripherals.
    std::map<uint32_t, uint32_t> rcc_;
    std::map<uint32_t, uint32_t> pwr_;
    std::map<uint32_t, uint32_t> misc_[VexoHalHwBlockCount];
    std::map<uint32_t, uint32_t> reset_pulses_;
    std::array<uint32_t, 16> gpdma_resets_{};
    struct Port {
        uint32_t moder = 0xFFFFFFFF, otyper = 0, ospeedr = 0, pupdr = 0, odr = 0, afrl = 0, afrh = 0;
        uint16_t input = 0;  // levels the outside world drives
    };
    std::array<Port, 10> ports_;
    uint32_t exti_rtsr_ = 0, exti_ftsr_ = 0, exti_rpr_ = 0, exti_fpr_ = 0, exti_imr_ = 0, exti_emr_ = 0;
    std::array<uint32_t, 4> exticr_{};
    std::array<bool, 160> nvic_enabled_{};
    std::array<bool, 160> nvic_pending_{};
    std::array<uint8_t, 160> nvic_priority_{};
    std::map<uint32_t, uint32_t> scs_;
    uint64_t cyccnt_offset_ = 0;
    uint64_t rng_state_ = 0;
    bool rng_clock_error_ = false, rng_seed_error_ = false;
    uint32_t rng_sr_ = 0;
    int rng_discard_ = 0;
};

Device& device();

}  // namespace vexo_hal_host
