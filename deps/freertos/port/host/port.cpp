#include "FreeRTOS.h"
#include "task.h"
#include "port_host.h"
#include "cpu_intrinsics.h"
