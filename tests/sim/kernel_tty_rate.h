// The rate the kernel holds for a tty, arbitrary rates included. Kept apart from the tests'
// <termios.h>, whose struct termios clashes with the kernel's.
#pragma once

#include <cstdint>

struct KernelTtyRate {
    uint32_t baud = 0;       // 0: the settings could not be read
    bool arbitrary = false;  // set as a rate of its own (BOTHER), not as a standard constant
};

KernelTtyRate kernel_tty_rate(int fd);
