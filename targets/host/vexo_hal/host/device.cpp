#include "device.h"
#include "flash_model.h"
#include "usart_model.h"

#include "../vexo_hal_i.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>
#include <utility>

#include <port_host.h>

namespace vexo_hal_host {
namespace {

constexpr uint64_t kLseHz = 32768;
// Every attached device starts its random sequence here, so that runs repeat exactly.
constexpr uint64_t kDefaultRandomSeed = 0x5EEDC0DE12345678ULL;
// The calendar's shadow registers are refreshed every two RTCCLK periods.
constexpr uint64_t kRsfDelayUs = 62;

// Bits of the peripherals that exist in each APB register; the rest read as zero.
constexpr uint32_t kApb1Enr1Bits = 0x3FU | (1U << 11) | (1U << 14) | (0x3FU << 17) | (3U << 24);
constexpr uint32_t kApb1Enr2Bits = (1U << 1) | (7U << 5) | (1U << 9) | (1U << 23);
constexpr uint32_t kApb2EnrBits = (0xFU << 11) | (7U << 16) | (3U << 21);
constexpr uint32_t kApb3EnrBits = (1U << 1) | (7U << 5) | (0x1FU << 11) | (3U << 20);

uint32_t apb_mask(uint32_t offset) {
    switch(offset) {
    case RCC_APB1ENR1: case RCC_APB1RSTR1: return kApb1Enr1Bits;
    case RCC_APB1ENR2: case RCC_APB1RSTR2: return kApb1Enr2Bits;
    case RCC_APB2ENR: case RCC_APB2RSTR: return kApb2EnrBits;
    case RCC_APB3ENR: case RCC_APB3RSTR: return kApb3EnrBits;
    default: return 0xFFFFFFFFU;
    }
}

uint32_t bcd(uint32_t value) { return ((value / 10) << 4) | (value % 10); }
uint32_t from_bcd(uint32_t value) { return ((value >> 4) & 0xF) * 10 + (value & 0xF); }

// Days since 1970-01-01 of a civil date, and back (proleptic Gregorian).
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void civil_from_days(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y += m <= 2;
}

const int64_t kDays2000 = days_from_civil(2000, 1, 1);

void add_seconds(RtcCounter& c, uint64_t seconds) {
    uint64_t total = c.second + seconds;
    uint64_t days = total / 86400;
    c.second = static_cast<uint32_t>(total % 86400);
    c.days += static_cast<int64_t>(days);
    c.weekday = static_cast<uint8_t>((c.weekday - 1 + days % 7) % 7 + 1);
}

// The sub-second counter counts down at ck_apre; its underflow reloads PREDIV_S and counts a
// second. After a shift it may start above PREDIV_S.
RtcCounter advance(RtcCounter c, uint64_t ticks, uint32_t prediv_s) {
    if(ticks <= c.ssr) {
        c.ssr -= static_cast<uint32_t>(ticks);
        return c;
    }
    ticks -= c.ssr + 1ULL;
    add_seconds(c, 1 + ticks / (prediv_s + 1ULL));
    c.ssr = prediv_s - static_cast<uint32_t>(ticks % (prediv_s + 1ULL));
    return c;
}

uint32_t tr_of(const RtcCounter& c) {
    return bcd(c.second / 3600) << 16 | bcd(c.second / 60 % 60) << 8 | bcd(c.second % 60);
}

uint32_t dr_of(const RtcCounter& c) {
    int64_t y;
    unsigned m, d;
    civil_from_days(c.days + kDays2000, y, m, d);
    return bcd(static_cast<uint32_t>(y % 100)) << 16 | (c.weekday & 7U) << 13 | bcd(m) << 8 | bcd(d);
}

RtcCounter counter_of(uint32_t tr, uint32_t dr, uint32_t ssr) {
    RtcCounter c;
    unsigned hour = from_bcd((tr >> 16) & 0x3F), minute = from_bcd((tr >> 8) & 0x7F), second = from_bcd(tr & 0x7F);
    unsigned year = from_bcd((dr >> 16) & 0xFF), month = from_bcd((dr >> 8) & 0x1F), day = from_bcd(dr & 0x3F);
    if(month < 1) month = 1;
    if(day < 1) day = 1;
    c.days = days_from_civil(2000 + year, month, day) - kDays2000;
    c.second = hour * 3600 + minute * 60 + second;
    c.weekday = static_cast<uint8_t>((dr >> 13) & 7U);
    c.ssr = ssr;
    return c;
}

uint64_t lse_cycles(uint64_t us) { return us * kLseHz / 1000000ULL; }

// One trampoline per device interrupt: the port's handlers take no argument.
template <int N>
void trampoline() {
    device().take_irq(N);
}

template <int... N>
constexpr std::array<void (*)(), sizeof...(N)> make_trampolines(std::integer_sequence<int, N...>) {
    return {&trampoline<N>...};
}

constexpr auto kTrampolines = make_trampolines(std::make_integer_sequence<int, port_host::kIrqCount>{});

}  // namespace

// The firmware's vector table (vectors.cpp).
void (*firmware_vector(int irqn))();

Device::Device() {
    bkpsram_ = bkpsram_memory_.data();
    rng_state_ = kDefaultRandomSeed;
    otp_.fill(0xFF);
    volatile_reset();
}

Device::~Device() {
    // At exit the port may already be gone: keep the clock where it was last seen.
    used_in_run_ = false;
    time_source = [this] { return last_seen_us_; };
    flush();
    unmap_bkpsram();
}

Device& device() {
    static Device instance;
    return instance;
}

uint64_t Device::run_time_us() {
    if(time_source) {
        return time_source();
    }
    return port_host::running() ? port_host::now_us() : last_seen_us_;
}

void Device::catch_up_finished_run() {
    // After a run the port still shows where it ended; the clock counts up to there, once.
    if(used_in_run_ && !time_source && !port_host::running()) {
        last_seen_us_ = std::max(last_seen_us_, port_host::now_us());
        used_in_run_ = false;
    }
}

void Device::observe_run() {
    if(port_host::running()) {
        used_in_run_ = true;
    }
    uint64_t run_us = run_time_us();
    if(run_us < last_seen_us_) {
        // A new run that nobody announced with system_reset(): the chip went through a reset, and
        // the clock of the previous run stopped where it was last seen.
        system_reset(std::nullopt);
    }
    last_seen_us_ = run_us;
}

uint64_t Device::now_us() {
    uint64_t run_us = std::max(run_time_us(), last_seen_us_);
    last_seen_us_ = run_us;
    return time_base_us_ + run_us;
}

void Device::attach(const std::filesystem::path& directory) {
    flush();
    unmap_bkpsram();
    directory_ = directory;
    bkpsram_memory_.fill(0);
    bkpsram_ = bkpsram_memory_.data();
    otp_.fill(0xFF);
    bdcr_ = 0;
    bkpr_.fill(0);
    tamp_.clear();
    rtc_regs_.clear();
    rtc_counter_ = RtcCounter{};
    rtc_running_ = false;
    time_base_us_ = 0;
    last_seen_us_ = 0;
    used_in_run_ = false;
    rng_state_ = kDefaultRandomSeed;
    rng_clock_error_ = rng_seed_error_ = false;
    if(!directory_.empty()) {
        std::filesystem::create_directories(directory_);
        map_bkpsram();
        load();
    }
    flash().attach(directory_);
    volatile_reset();
}

void Device::map_bkpsram() {
    auto path = directory_ / "nvm.bin";
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if(fd < 0) {
        throw std::system_error(errno, std::generic_category(), "open " + path.string());
    }
    // A file of another size is not an image of this memory: start over with a blank one.
    off_t size = ::lseek(fd, 0, SEEK_END);
    if(size != static_cast<off_t>(VEXO_HAL_HW_BKPSRAM_SIZE)) {
        if(::ftruncate(fd, 0) != 0 || ::ftruncate(fd, VEXO_HAL_HW_BKPSRAM_SIZE) != 0) {
            ::close(fd);
            throw std::system_error(errno, std::generic_category(), "resize " + path.string());
        }
    }
    void* memory = ::mmap(nullptr, VEXO_HAL_HW_BKPSRAM_SIZE, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if(memory == MAP_FAILED) {
        ::close(fd);
        throw std::system_error(errno, std::generic_category(), "mmap " + path.string());
    }
    bkpsram_fd_ = fd;
    bkpsram_ = static_cast<uint8_t*>(memory);
}

void Device::unmap_bkpsram() {
    if(bkpsram_fd_ >= 0) {
        ::msync(bkpsram_, VEXO_HAL_HW_BKPSRAM_SIZE, MS_SYNC);
        ::munmap(bkpsram_, VEXO_HAL_HW_BKPSRAM_SIZE);
        ::close(bkpsram_fd_);
        bkpsram_fd_ = -1;
    }
    bkpsram_ = bkpsram_memory_.data();
}

void Device::load() {
    std::ifstream otp(directory_ / "otp.bin", std::ios::binary);
    if(otp) {
        otp.read(reinterpret_cast<char*>(otp_.data()), otp_.size());
    }
    std::ifstream rtc(directory_ / "rtc");
    if(!rtc) {
        return;  // a fresh backup domain
    }
    std::map<std::string, uint64_t> values;
    std::string key;
    uint64_t value;
    while(rtc >> key >> std::hex >> value) {
        values[key] = value;
    }
    auto get = [&](const std::string& k, uint64_t fallback = 0) {
        auto it = values.find(k);
        return it == values.end() ? fallback : it->second;
    };
    bdcr_ = static_cast<uint32_t>(get("bdcr"));
    for(size_t i = 0; i < bkpr_.size(); i++) {
        bkpr_[i] = static_cast<uint32_t>(get("bkpr" + std::to_string(i)));
    }
    rtc_regs_[RTC_PRER] = static_cast<uint32_t>(get("prer", 0x007F00FF));
    rtc_regs_[RTC_CR] = static_cast<uint32_t>(get("cr"));
    rtc_regs_[RTC_PRIVCFGR] = static_cast<uint32_t>(get("rtc_privcfgr"));
    rtc_regs_[RTC_SECCFGR] = static_cast<uint32_t>(get("rtc_seccfgr"));
    tamp_[TAMP_PRIVCFGR] = static_cast<uint32_t>(get("tamp_privcfgr"));
    tamp_[TAMP_SECCFGR] = static_cast<uint32_t>(get("tamp_seccfgr"));
    rtc_counter_.days = static_cast<int64_t>(get("days"));
    rtc_counter_.second = static_cast<uint32_t>(get("second"));
    rtc_counter_.ssr = static_cast<uint32_t>(get("ssr", 255));
    rtc_counter_.weekday = static_cast<uint8_t>(get("weekday", 1));
    rtc_running_ = get("running") != 0;
    rtc_anchor_lse_ = lse_cycles(now_us());
}

void Device::save_rtc() {
    if(directory_.empty()) {
        return;
    }
    RtcCounter c = rtc_now();
    std::ostringstream out;
    out << std::hex;
    out << "bdcr " << bdcr_ << "\n";
    for(size_t i = 0; i < bkpr_.size(); i++) {
        out << "bkpr" << std::dec << i << std::hex << " " << bkpr_[i] << "\n";
    }
    out << "prer " << rtc_regs_[RTC_PRER] << "\ncr " << rtc_regs_[RTC_CR] << "\n";
    out << "rtc_privcfgr " << rtc_regs_[RTC_PRIVCFGR] << "\nrtc_seccfgr " << rtc_regs_[RTC_SECCFGR] << "\n";
    out << "tamp_privcfgr " << tamp_[TAMP_PRIVCFGR] << "\ntamp_seccfgr " << tamp_[TAMP_SECCFGR] << "\n";
    out << "days " << c.days << "\nsecond " << c.second << "\nssr " << c.ssr << "\nweekday "
        << static_cast<unsigned>(c.weekday) << "\nrunning " << (rtc_running_ ? 1 : 0) << "\n";
    // Written beside and renamed, so that a crash mid-write never leaves half a file.
    auto path = directory_ / "rtc";
    auto temporary = directory_ / "rtc.tmp";
    {
        std::ofstream file(temporary, std::ios::trunc);
        file << out.str();
    }
    std::filesystem::rename(temporary, path);
}

void Device::flush() {
    catch_up_finished_run();
    if(directory_.empty()) {
        return;
    }
    save_rtc();
    if(bkpsram_fd_ >= 0) {
        ::msync(bkpsram_, VEXO_HAL_HW_BKPSRAM_SIZE, MS_SYNC);
    }
}

void Device::set_otp(const uint8_t* data, size_t size) {
    otp_.fill(0xFF);
    std::memcpy(otp_.data(), data, std::min(size, otp_.size()));
    if(!directory_.empty()) {
        std::ofstream file(directory_ / "otp.bin", std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(otp_.data()), otp_.size());
    }
}

void Device::system_reset(std::optional<uint64_t> previous_run_time_us) {
    catch_up_finished_run();
    if(previous_run_time_us) {
        last_seen_us_ = std::max(last_seen_us_, *previous_run_time_us);
    }
    if(rtc_running_) {
        // Fold the finished run into the counter, then count the next run from its own zero.
        RtcCounter c = rtc_now();
        rtc_counter_ = c;
    }
    time_base_us_ += last_seen_us_;
    last_seen_us_ = 0;
    rtc_anchor_lse_ = lse_cycles(time_base_us_);
    volatile_reset();
    flush();
}

void Device::volatile_reset() {
    // The chip's RAM does not survive the reset either.
    vexo_hal_reset_state();
    for(uint32_t id = 0; id < VexoHalSerialIdMax; id++) {
        usart(static_cast<VexoHalSerialId>(id)).reset();
    }
    flash().reset();
    flash().set_size_kib(flash_size_kib);
    rcc_.clear();
    rcc_[RCC_CR] = RCC_CR_MSISON | (1U << 2);
    rcc_[RCC_AHB1ENR] = (1U << 8) | (1U << 31);
    rcc_[RCC_AHB2ENR1] = (3U << 30);
    rcc_[RCC_AHB3ENR] = (1U << 31);
    pwr_.clear();
    for(auto& block : misc_) {
        block.clear();
    }
    reset_pulses_.clear();
    gpdma_resets_.fill(0);
    for(auto& port : ports_) {
        uint16_t input = port.input;
        port = Port{};
        port.input = input;
    }
    exti_rtsr_ = exti_ftsr_ = exti_rpr_ = exti_fpr_ = exti_imr_ = exti_emr_ = 0;
    exticr_.fill(0);
    nvic_enabled_.fill(false);
    nvic_pending_.fill(false);
    nvic_priority_.fill(0);
    scs_.clear();
    cyccnt_offset_ = 0;
    rng_sr_ = 0;
    rng_discard_ = 0;
    wpr_state_ = 0;
    rsf_cleared_ = false;
    rtc_snapshot_.reset();
    if(rtc_regs_.find(RTC_PRER) == rtc_regs_.end()) {
        rtc_regs_[RTC_PRER] = 0x007F00FF;
    }
    rtc_regs_.erase(RTC_ICSR);
}

// --- clocks and the backup domain

bool Device::clocked(VexoHalHwBlock block) {
    auto bit = [&](uint32_t enr, uint32_t rstr, uint32_t mask) {
        return (rcc_[enr] & mask) && !(rcc_[rstr] & mask);
    };
    switch(block) {
    case VexoHalHwBlockPwr: return bit(RCC_AHB3ENR, RCC_AHB3RSTR, RCC_AHB3ENR_PWREN);
    case VexoHalHwBlockRtc:
    case VexoHalHwBlockTamp:
        // The RTC is reset only with the backup domain; its APB clock is all it needs.
        return (rcc_[RCC_APB3ENR] & RCC_APB3ENR_RTCAPBEN) != 0;
    case VexoHalHwBlockRng: return bit(RCC_AHB2ENR1, RCC_AHB2RSTR1, 1U << 18);
    case VexoHalHwBlockSyscfg: return bit(RCC_APB3ENR, RCC_APB3RSTR, 1U << 1);
    case VexoHalHwBlockGpdma1: return bit(RCC_AHB1ENR, RCC_AHB1RSTR, 1U << 0);
    case VexoHalHwBlockUsbOtgHs: return bit(RCC_AHB2ENR1, RCC_AHB2RSTR1, 1U << 14);
    default:
        if(block >= VexoHalHwBlockGpioA && block <= VexoHalHwBlockGpioJ) {
            return bit(RCC_AHB2ENR1, RCC_AHB2RSTR1, 1U << (block - VexoHalHwBlockGpioA));
        }
        return true;
    }
}

bool Device::backup_writable() {
    return (pwr_[PWR_DBPR] & PWR_DBPR_DBP) != 0;
}

void Device::backup_domain_reset() {
    rtc_freeze();
    bdcr_ = RCC_BDCR_BDRST;
    bkpr_.fill(0);
    tamp_.clear();
    rtc_regs_.clear();
    rtc_regs_[RTC_PRER] = 0x007F00FF;
    // RTC_DR resets to 2000-01-01, a Monday by its weekday field.
    rtc_counter_ = RtcCounter{};
    rtc_counter_.ssr = 0;
    rtc_running_ = false;
}

uint32_t Device::rcc_read(uint32_t offset) {
    if(offset == RCC_BDCR) {
        return bdcr_;
    }
    return rcc_[offset];
}

void Device::rcc_write(uint32_t offset, uint32_t value) {
    switch(offset) {
    case RCC_CR: {
        uint32_t v = value & ~(RCC_CR_MSIKRDY | RCC_CR_HSIRDY | RCC_CR_HSERDY | RCC_CR_PLL1RDY | (1U << 2));
        if(v & RCC_CR_MSISON) v |= 1U << 2;
        if(v & RCC_CR_MSIKON) v |= RCC_CR_MSIKRDY;
        if(v & RCC_CR_HSION) v |= RCC_CR_HSIRDY;
        if((v & RCC_CR_HSEON) && hse_present) v |= RCC_CR_HSERDY;
        if((v & RCC_CR_PLL1ON) && ((rcc_[RCC_PLL1CFGR] & RCC_PLL1CFGR_SRC_MASK) != RCC_PLL1CFGR_SRC_HSE ||
                                   (v & RCC_CR_HSERDY))) {
            v |= RCC_CR_PLL1RDY;
        }
        rcc_[RCC_CR] = v;
        return;
    }
    case RCC_CFGR1:
        rcc_[offset] = (value & ~RCC_CFGR1_SWS_MASK) | ((value & RCC_CFGR1_SW_MASK) << 2);
        return;
    case RCC_BDCR: {
        if(!backup_writable()) {
            return;  // the backup domain is write-protected
        }
        if(value & RCC_BDCR_BDRST) {
            backup_domain_reset();
            save_rtc();
            return;
        }
        uint32_t v = value & ~(RCC_BDCR_LSERDY | RCC_BDCR_LSESYSRDY | RCC_BDCR_BDRST);
        if((v & RCC_BDCR_LSEON) && lse_present) v |= RCC_BDCR_LSERDY;
        if((v & RCC_BDCR_LSESYSEN) && (v & RCC_BDCR_LSERDY)) v |= RCC_BDCR_LSESYSRDY;
        rtc_freeze();
        bdcr_ = v;
        rtc_start();
        save_rtc();
        return;
    }
    default:
        break;
    }
    if(offset >= RCC_AHB1RSTR && offset <= RCC_APB3RSTR) {
        uint32_t rising = value & ~rcc_[offset];
        for(uint32_t bit = 0; bit < 32; bit++) {
            if(rising & (1U << bit)) {
                reset_pulses_[offset]++;
            }
        }
    }
    rcc_[offset] = value & apb_mask(offset);
}

uint32_t Device::pwr_read(uint32_t offset) {
    return pwr_[offset];
}

void Device::pwr_write(uint32_t offset, uint32_t value) {
    if(offset == PWR_VOSR) {
        uint32_t v = value & ~(PWR_VOSR_VOSRDY | PWR_VOSR_BOOSTRDY | PWR_VOSR_USBBOOSTRDY);
        v |= PWR_VOSR_VOSRDY;
        if((v & PWR_VOSR_BOOSTEN) && epod_booster_works) v |= PWR_VOSR_BOOSTRDY;
        if((v & PWR_VOSR_USBBOOSTEN) && (v & PWR_VOSR_USBPWREN) && usb_booster_works) v |= PWR_VOSR_USBBOOSTRDY;
        pwr_[offset] = v;
        return;
    }
    pwr_[offset] = value;
}

void Device::lse_css_event(bool stopped) {
    if(!(bdcr_ & RCC_BDCR_LSECSSON)) {
        return;
    }
    bdcr_ |= RCC_BDCR_LSECSSD;
    if(stopped) {
        lse_present = false;
        rtc_freeze();
        bdcr_ &= ~(RCC_BDCR_LSERDY | RCC_BDCR_LSESYSRDY);
    }
    nvic_pend(VEXO_HAL_IRQ_TAMP);
}

// --- RTC

void Device::rtc_freeze() {
    if(rtc_running_) {
        rtc_counter_ = rtc_now();
        rtc_running_ = false;
    }
}

void Device::rtc_start() {
    bool should = (bdcr_ & RCC_BDCR_RTCEN) && (bdcr_ & RCC_BDCR_RTCSEL_MASK) == RCC_BDCR_RTCSEL_LSE &&
                  (bdcr_ & RCC_BDCR_LSERDY) && !(rtc_regs_[RTC_ICSR] & RTC_ICSR_INIT);
    if(should && !rtc_running_) {
        rtc_anchor_lse_ = lse_cycles(now_us());
        rtc_running_ = true;
    }
}

RtcCounter Device::rtc_now() {
    if(!rtc_running_) {
        return rtc_counter_;
    }
    uint32_t prer = rtc_regs_[RTC_PRER];
    uint64_t prediv_a = ((prer & RTC_PRER_PREDIV_A_MASK) >> RTC_PRER_PREDIV_A_POS) + 1;
    uint64_t lse = lse_cycles(now_us());
    uint64_t ticks = lse > rtc_anchor_lse_ ? (lse - rtc_anchor_lse_) / prediv_a : 0;
    return advance(rtc_counter_, ticks, prer & RTC_PRER_PREDIV_S_MASK);
}

void Device::rtc_set_counter(const RtcCounter& counter) {
    rtc_counter_ = counter;
    rtc_anchor_lse_ = lse_cycles(now_us());
}

uint32_t Device::rtc_read(uint32_t offset) {
    switch(offset) {
    case RTC_ICSR: {
        uint32_t v = rtc_regs_[RTC_ICSR] & RTC_ICSR_INIT;
        if(v & RTC_ICSR_INIT) {
            v |= RTC_ICSR_INITF;
        } else if(!rsf_cleared_ || (rtc_sync_works && now_us() >= rsf_at_us_)) {
            rsf_cleared_ = false;
            v |= RTC_ICSR_RSF;
        }
        if(rtc_counter_.days != 0 || rtc_counter_.second != 0 || bkpr_[0] != 0) {
            v |= 1U << 4;  // INITS: the calendar has been set
        }
        return v;
    }
    case RTC_SSR: {
        if(rtc_regs_[RTC_ICSR] & RTC_ICSR_INIT) {
            return rtc_counter_.ssr;
        }
        // Reading SSR locks the shadow time and date until the date register is read.
        rtc_snapshot_ = rtc_now();
        return rtc_snapshot_->ssr;
    }
    case RTC_TR:
        if(rtc_regs_[RTC_ICSR] & RTC_ICSR_INIT) return rtc_regs_[RTC_TR];
        return tr_of(rtc_snapshot_ ? *rtc_snapshot_ : rtc_now());
    case RTC_DR: {
        if(rtc_regs_[RTC_ICSR] & RTC_ICSR_INIT) return rtc_regs_[RTC_DR];
        uint32_t v = dr_of(rtc_snapshot_ ? *rtc_snapshot_ : rtc_now());
        rtc_snapshot_.reset();
        return v;
    }
    default:
        return rtc_regs_[offset];
    }
}

void Device::rtc_write(uint32_t offset, uint32_t value) {
    if(!backup_writable()) {
        return;
    }
    if(offset == RTC_WPR) {
        uint32_t key = value & 0xFF;
        if(wpr_state_ == 0 && key == 0xCA) {
            wpr_state_ = 1;
        } else if(wpr_state_ == 1 && key == 0x53) {
            wpr_state_ = 2;
        } else {
            wpr_state_ = 0;
        }
        return;
    }
    bool unlocked = wpr_state_ == 2;
    bool in_init = rtc_regs_[RTC_ICSR] & RTC_ICSR_INIT;
    switch(offset) {
    case RTC_ICSR: {
        // RSF is cleared by writing 0; the other status bits are read-only.
        if(!(value & RTC_ICSR_RSF)) {
            rsf_cleared_ = true;
            rsf_at_us_ = now_us() + kRsfDelayUs;
        }
        if(!unlocked) {
            return;
        }
        bool init = value & RTC_ICSR_INIT;
        if(init && !in_init) {
            rtc_freeze();
            rtc_regs_[RTC_TR] = tr_of(rtc_counter_);
            rtc_regs_[RTC_DR] = dr_of(rtc_counter_);
            rtc_regs_[RTC_ICSR] = RTC_ICSR_INIT;
        } else if(!init && in_init) {
            rtc_regs_[RTC_ICSR] = 0;
            rtc_counter_ = counter_of(rtc_regs_[RTC_TR], rtc_regs_[RTC_DR],
                                      rtc_regs_[RTC_PRER] & RTC_PRER_PREDIV_S_MASK);
            // Firmware waits for the first synchronisation with interrupts masked and without a
            // clock to poll, so the model reports it at once.
            rsf_cleared_ = false;
            rtc_start();
            save_rtc();
        }
        return;
    }
    case RTC_TR:
    case RTC_DR:
    case RTC_PRER:
        if(unlocked && in_init) {
            rtc_regs_[offset] = value;
            if(offset == RTC_PRER) {
                rtc_counter_.ssr = value & RTC_PRER_PREDIV_S_MASK;
            }
        }
        return;
    case RTC_CR:
        if(unlocked) {
            rtc_regs_[offset] = value;
            save_rtc();
        }
        return;
    case RTC_SHIFTR:
        if(unlocked && !in_init) {
            RtcCounter c = rtc_now();
            if(value & RTC_SHIFTR_ADD1S) {
                add_seconds(c, 1);
            }
            c.ssr += value & RTC_SHIFTR_SUBFS_MASK;
            rtc_set_counter(c);
            save_rtc();
        }
        return;
    default:
        rtc_regs_[offset] = value;
        save_rtc();
        return;
    }
}

// --- RNG

uint32_t Device::rng_read(uint32_t offset) {
    bool enabled = misc_[VexoHalHwBlockRng][RNG_CR] & RNG_CR_RNGEN;
    if(offset == RNG_SR) {
        if(!enabled) {
            return rng_sr_ & (RNG_SR_CEIS | RNG_SR_SEIS);
        }
        if(rng_clock_error_) {
            rng_sr_ |= RNG_SR_CECS | RNG_SR_CEIS;
            rng_clock_error_ = false;
        }
        if(rng_seed_error_) {
            rng_sr_ |= RNG_SR_SECS | RNG_SR_SEIS;
            rng_seed_error_ = false;
        }
        uint32_t v = rng_sr_;
        if(!(v & RNG_SR_SECS)) {
            v |= RNG_SR_DRDY;
        }
        return v;
    }
    if(offset == RNG_DR) {
        if(!enabled) {
            return 0;
        }
        if(rng_sr_ & RNG_SR_SECS) {
            if(!(rng_sr_ & RNG_SR_SEIS) && rng_discard_ > 0 && --rng_discard_ == 0) {
                rng_sr_ &= ~RNG_SR_SECS;  // the pipeline is clean again
            }
            return 0;
        }
        // splitmix64: a fixed seed gives the same words in every run.
        uint64_t z = (rng_state_ += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return static_cast<uint32_t>(z ^ (z >> 31));
    }
    return misc_[VexoHalHwBlockRng][offset];
}

void Device::rng_write(uint32_t offset, uint32_t value) {
    if(offset == RNG_SR) {
        // The interrupt flags clear by writing 0; the clock recovers once its flag is cleared.
        if(!(value & RNG_SR_CEIS) && (rng_sr_ & RNG_SR_CEIS)) {
            rng_sr_ &= ~(RNG_SR_CEIS | RNG_SR_CECS);
        }
        if(!(value & RNG_SR_SEIS) && (rng_sr_ & RNG_SR_SEIS)) {
            rng_sr_ &= ~RNG_SR_SEIS;
            rng_discard_ = 12;
        }
        return;
    }
    misc_[VexoHalHwBlockRng][offset] = value;
}

// --- GPIO and EXTI

bool Device::pin_level(unsigned port, unsigned pin) {
    const Port& p = ports_[port];
    uint32_t mode = (p.moder >> (2 * pin)) & 3U;
    if(mode == 1) {
        bool out = (p.odr >> pin) & 1U;
        // An open-drain output at 1 lets the line float to what the outside drives.
        if(((p.otyper >> pin) & 1U) && out) {
            return (p.input >> pin) & 1U;
        }
        return out;
    }
    return (p.input >> pin) & 1U;
}

void Device::pin_changed(unsigned port, unsigned pin, bool before) {
    bool after = pin_level(port, pin);
    uint32_t mode = (ports_[port].moder >> (2 * pin)) & 3U;
    if(after != before) {
        if(mode == 1 && on_output_change) {
            on_output_change(port, pin, after, now_us());
        }
        edge(port, pin, after);
    }
}

void Device::edge(unsigned port, unsigned pin, bool rising) {
    if(((exticr_[pin / 4] >> (8 * (pin % 4))) & 0xFFU) != port) {
        return;
    }
    uint32_t bit = 1U << pin;
    if(rising && (exti_rtsr_ & bit)) exti_rpr_ |= bit;
    if(!rising && (exti_ftsr_ & bit)) exti_fpr_ |= bit;
    if((exti_rpr_ | exti_fpr_) & exti_imr_ & bit) {
        nvic_pend(VEXO_HAL_IRQ_EXTI0 + static_cast<int>(pin));
    }
}

void Device::set_input(unsigned port, unsigned pin, bool level) {
    bool before = pin_level(port, pin);
    if(level) {
        ports_[port].input |= static_cast<uint16_t>(1U << pin);
    } else {
        ports_[port].input &= static_cast<uint16_t>(~(1U << pin));
    }
    bool after = pin_level(port, pin);
    if(after != before) {
        edge(port, pin, after);
    }
}

bool Device::output_level(unsigned port, unsigned pin) {
    return (ports_[port].odr >> pin) & 1U;
}

uint32_t Device::pin_mode(unsigned port, unsigned pin) {
    return (ports_[port].moder >> (2 * pin)) & 3U;
}

uint32_t Device::gpio_read(unsigned port, uint32_t offset) {
    Port& p = ports_[port];
    switch(offset) {
    case GPIO_MODER: return p.moder;
    case GPIO_OTYPER: return p.otyper;
    case GPIO_OSPEEDR: return p.ospeedr;
    case GPIO_PUPDR: return p.pupdr;
    case GPIO_ODR: return p.odr;
    case GPIO_AFRL: return p.afrl;
    case GPIO_AFRH: return p.afrh;
    case GPIO_IDR: {
        uint32_t v = 0;
        for(unsigned pin = 0; pin < 16; pin++) {
            v |= static_cast<uint32_t>(pin_level(port, pin)) << pin;
        }
        return v;
    }
    default: return 0;
    }
}

void Device::gpio_write(unsigned port, uint32_t offset, uint32_t value) {
    std::array<bool, 16> before;
    for(unsigned pin = 0; pin < 16; pin++) {
        before[pin] = pin_level(port, pin);
    }
    Port& p = ports_[port];
    switch(offset) {
    case GPIO_MODER: p.moder = value; break;
    case GPIO_OTYPER: p.otyper = value & 0xFFFF; break;
    case GPIO_OSPEEDR: p.ospeedr = value; break;
    case GPIO_PUPDR: p.pupdr = value; break;
    case GPIO_ODR: p.odr = value & 0xFFFF; break;
    case GPIO_AFRL: p.afrl = value; break;
    case GPIO_AFRH: p.afrh = value; break;
    case GPIO_BSRR: p.odr = (p.odr | (value & 0xFFFF)) & ~(value >> 16); break;
    default: return;
    }
    for(unsigned pin = 0; pin < 16; pin++) {
        pin_changed(port, pin, before[pin]);
    }
}

uint32_t Device::exti_read(uint32_t offset) {
    switch(offset) {
    case EXTI_RTSR1: return exti_rtsr_;
    case EXTI_FTSR1: return exti_ftsr_;
    case EXTI_RPR1: return exti_rpr_;
    case EXTI_FPR1: return exti_fpr_;
    case EXTI_IMR1: return exti_imr_;
    case EXTI_EMR1: return exti_emr_;
    default:
        if(offset >= EXTI_EXTICR(0) && offset <= EXTI_EXTICR(3)) {
            return exticr_[(offset - EXTI_EXTICR(0)) / 4];
        }
        return 0;
    }
}

void Device::exti_write(uint32_t offset, uint32_t value) {
    switch(offset) {
    case EXTI_RTSR1: exti_rtsr_ = value & 0xFFFF; return;
    case EXTI_FTSR1: exti_ftsr_ = value & 0xFFFF; return;
    case EXTI_RPR1: exti_rpr_ &= ~value; return;
    case EXTI_FPR1: exti_fpr_ &= ~value; return;
    case EXTI_EMR1: exti_emr_ = value & 0xFFFF; return;
    case EXTI_IMR1: {
        uint32_t unmasked = value & ~exti_imr_;
        exti_imr_ = value & 0xFFFF;
        for(unsigned line = 0; line < 16; line++) {
            if((unmasked & (1U << line)) && ((exti_rpr_ | exti_fpr_) & (1U << line))) {
                nvic_pend(VEXO_HAL_IRQ_EXTI0 + static_cast<int>(line));
            }
        }
        return;
    }
    default:
        if(offset >= EXTI_EXTICR(0) && offset <= EXTI_EXTICR(3)) {
            exticr_[(offset - EXTI_EXTICR(0)) / 4] = value;
        }
        return;
    }
}

// --- NVIC and the system control space

void Device::nvic_pend(int irqn) {
    nvic_pending_[irqn] = true;
    nvic_update(irqn);
}

void Device::nvic_update(int irqn) {
    if(nvic_enabled_[irqn] && nvic_pending_[irqn] && port_host::running()) {
        port_host::set_irq_handler(irqn, kTrampolines[irqn]);
        port_host::raise_irq(irqn);
    }
}

void Device::take_irq(int irqn) {
    if(!nvic_enabled_[irqn] || !nvic_pending_[irqn]) {
        return;  // cleared or disabled after it was raised
    }
    nvic_pending_[irqn] = false;
    void (*vector)() = firmware_vector(irqn);
    if(vector) {
        vector();
    }
}

int Device::nvic_priority(int irqn) const {
    return nvic_priority_[irqn] >> 4;
}

bool Device::nvic_enabled(int irqn) const {
    return nvic_enabled_[irqn];
}

bool Device::nvic_pending(int irqn) const {
    return nvic_pending_[irqn];
}

uint32_t Device::scs_read(uint32_t offset) {
    if(offset == SCS_DCB_DHCSR) {
        return debugger_attached ? SCS_DCB_DHCSR_C_DEBUGEN : 0;
    }
    if(offset >= SCS_NVIC_ISER(0) && offset < SCS_NVIC_ISER(SCS_NVIC_BANKS)) {
        uint32_t bank = (offset - SCS_NVIC_ISER(0)) / 4, v = 0;
        for(int i = 0; i < 32; i++) v |= static_cast<uint32_t>(nvic_enabled_[bank * 32 + i]) << i;
        return v;
    }
    if(offset >= SCS_NVIC_ISPR(0) && offset < SCS_NVIC_ISPR(SCS_NVIC_BANKS)) {
        uint32_t bank = (offset - SCS_NVIC_ISPR(0)) / 4, v = 0;
        for(int i = 0; i < 32; i++) v |= static_cast<uint32_t>(nvic_pending_[bank * 32 + i]) << i;
        return v;
    }
    if(offset >= SCS_NVIC_IPR(0) && offset < SCS_NVIC_IPR(40)) {
        uint32_t first = offset - SCS_NVIC_IPR(0);
        return nvic_priority_[first] | nvic_priority_[first + 1] << 8 | nvic_priority_[first + 2] << 16 |
               static_cast<uint32_t>(nvic_priority_[first + 3]) << 24;
    }
    return scs_[offset];
}

void Device::scs_write(uint32_t offset, uint32_t value) {
    auto each = [&](uint32_t base, auto fn) {
        uint32_t bank = (offset - base) / 4;
        for(int i = 0; i < 32; i++) {
            if(value & (1U << i)) fn(static_cast<int>(bank * 32 + i));
        }
    };
    if(offset >= SCS_NVIC_ISER(0) && offset < SCS_NVIC_ISER(SCS_NVIC_BANKS)) {
        each(SCS_NVIC_ISER(0), [&](int irqn) { nvic_enabled_[irqn] = true; nvic_update(irqn); });
    } else if(offset >= SCS_NVIC_ICER(0) && offset < SCS_NVIC_ICER(SCS_NVIC_BANKS)) {
        each(SCS_NVIC_ICER(0), [&](int irqn) { nvic_enabled_[irqn] = false; });
    } else if(offset >= SCS_NVIC_ISPR(0) && offset < SCS_NVIC_ISPR(SCS_NVIC_BANKS)) {
        each(SCS_NVIC_ISPR(0), [&](int irqn) { nvic_pend(irqn); });
    } else if(offset >= SCS_NVIC_ICPR(0) && offset < SCS_NVIC_ICPR(SCS_NVIC_BANKS)) {
        each(SCS_NVIC_ICPR(0), [&](int irqn) {
            nvic_pending_[irqn] = false;
            if(port_host::running()) port_host::clear_irq(irqn);
        });
    } else if(offset >= SCS_NVIC_IPR(0) && offset < SCS_NVIC_IPR(40)) {
        uint32_t first = offset - SCS_NVIC_IPR(0);
        for(uint32_t i = 0; i < 4; i++) nvic_priority_[first + i] = static_cast<uint8_t>(value >> (8 * i));
    } else {
        scs_[offset] = value;
    }
}

// --- dispatch

uint32_t Device::read(VexoHalHwBlock block, uint32_t offset) {
    observe_run();
    if(!clocked(block)) {
        return 0;
    }
    switch(block) {
    case VexoHalHwBlockRcc: return rcc_read(offset);
    case VexoHalHwBlockPwr: return pwr_read(offset);
    case VexoHalHwBlockRtc: return rtc_read(offset);
    case VexoHalHwBlockTamp:
        if(offset >= TAMP_BKPR(0) && offset <= TAMP_BKPR(31)) return bkpr_[(offset - TAMP_BKPR(0)) / 4];
        return tamp_[offset];
    case VexoHalHwBlockRng: return rng_read(offset);
    case VexoHalHwBlockExti: return exti_read(offset);
    case VexoHalHwBlockScs: return scs_read(offset);
    case VexoHalHwBlockFlash:
        if(offset == FLASH_ACR) return misc_[block][offset];
        flash().set_size_kib(flash_size_kib);
        return flash().read(offset);
    case VexoHalHwBlockDwt:
        if(offset == DWT_CYCCNT) return static_cast<uint32_t>(port_host::cycle_count() - cyccnt_offset_);
        return misc_[block][offset];
    case VexoHalHwBlockUsbOtgHs:
        if(offset == OTG_GRSTCTL) {
            uint32_t v = misc_[block][offset];
            return usb_ahb_idle ? (v | OTG_GRSTCTL_AHBIDL) : (v & ~OTG_GRSTCTL_AHBIDL);
        }
        return misc_[block][offset];
    default:
        if(block >= VexoHalHwBlockGpioA && block <= VexoHalHwBlockGpioJ) {
            return gpio_read(block - VexoHalHwBlockGpioA, offset);
        }
        return misc_[block][offset];
    }
}

void Device::write(VexoHalHwBlock block, uint32_t offset, uint32_t value) {
    observe_run();
    if(!clocked(block)) {
        return;
    }
    switch(block) {
    case VexoHalHwBlockRcc: rcc_write(offset, value); return;
    case VexoHalHwBlockPwr: pwr_write(offset, value); return;
    case VexoHalHwBlockRtc: rtc_write(offset, value); return;
    case VexoHalHwBlockTamp:
        if(!backup_writable()) return;
        if(offset >= TAMP_BKPR(0) && offset <= TAMP_BKPR(31)) {
            bkpr_[(offset - TAMP_BKPR(0)) / 4] = value;
        } else {
            tamp_[offset] = value;
        }
        save_rtc();
        return;
    case VexoHalHwBlockRng: rng_write(offset, value); return;
    case VexoHalHwBlockExti: exti_write(offset, value); return;
    case VexoHalHwBlockScs: scs_write(offset, value); return;
    case VexoHalHwBlockDwt:
        if(offset == DWT_CYCCNT) {
            cyccnt_offset_ = port_host::cycle_count() - value;
            return;
        }
        misc_[block][offset] = value;
        return;
    case VexoHalHwBlockIcache:
        misc_[block][offset] = offset == ICACHE_CR ? (value & ~ICACHE_CR_CACHEINV) : value;
        return;
    case VexoHalHwBlockFlash:
        if(offset == FLASH_ACR) {
            misc_[block][offset] = value;
            return;
        }
        flash().set_size_kib(flash_size_kib);
        flash().write(offset, value);
        return;
    case VexoHalHwBlockGpdma1:
        for(unsigned ch = 0; ch < 16; ch++) {
            if(offset == GPDMA_CCR(ch) && (value & GPDMA_CCR_RESET)) {
                gpdma_resets_[ch]++;
                misc_[block][offset] = 0;
                return;
            }
        }
        misc_[block][offset] = value;
        return;
    case VexoHalHwBlockUsbOtgHs:
        if(offset == OTG_GRSTCTL && usb_core_reset_completes) {
            value &= ~OTG_GRSTCTL_CSRST;
        }
        misc_[block][offset] = value;
        return;
    default:
        if(block >= VexoHalHwBlockGpioA && block <= VexoHalHwBlockGpioJ) {
            gpio_write(block - VexoHalHwBlockGpioA, offset, value);
            return;
        }
        misc_[block][offset] = value;
        return;
    }
}

void Device::flash_read(uint32_t address, void* out, size_t size) {
    auto* bytes = static_cast<uint8_t*>(out);
    for(size_t i = 0; i < size; i++) {
        uint32_t a = address + static_cast<uint32_t>(i);
        uint8_t value = 0xFF;
        if(a >= 0x0BFA0000U && a < 0x0BFA0000U + otp_.size()) {
            value = otp_[a - 0x0BFA0000U];
        } else if(a == FLASH_SIZE_WORD_ADDRESS) {
            value = static_cast<uint8_t>(flash_size_kib);
        } else if(a == FLASH_SIZE_WORD_ADDRESS + 1) {
            value = static_cast<uint8_t>(flash_size_kib >> 8);
        }
        bytes[i] = value;
    }
}

}  // namespace vexo_hal_host
