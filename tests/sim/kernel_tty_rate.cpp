#include "kernel_tty_rate.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

KernelTtyRate kernel_tty_rate(int fd) {
    termios2 t{};
    if(ioctl(fd, TCGETS2, &t) != 0) return {};
    return {t.c_ospeed, (t.c_cflag & CBAUD) == BOTHER};
}
