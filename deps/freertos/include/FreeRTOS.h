/* Kernel types and configuration defaults. Include before any other kernel header. */
#pragma once
#define INC_FREERTOS_H

#include <stddef.h>
#include <stdint.h>

#include "FreeRTOSConfig.h"
#include "projdefs.h"
#include "portable.h"

#ifndef configASSERT
#define configASSERT(x)
#endif

#if configSUPPORT_STATIC_ALLOCATION != 1
#error "This kernel creates every object statically"
#endif

#ifndef configTASK_NOTIFICATION_ARRAY_ENTRIES
#define configTASK_NOTIFICATION_ARRAY_ENTRIES 1
#endif
#ifndef configNUM_THREAD_LOCAL_STORAGE_POINTERS
#define configNUM_THREAD_LOCAL_STORAGE_POINTERS 0
#endif
#ifndef configIDLE_TASK_NAME
#define configIDLE_TASK_NAME "IDLE"
#endif
#ifndef configTIMER_SERVICE_TASK_NAME
#define configTIMER_SERVICE_TASK_NAME "Tmr Svc"
#endif
#ifndef configSTACK_DEPTH_TYPE
#define configSTACK_DEPTH_TYPE uint32_t
#endif

/* Opaque storage for the statically created objects. Sizes are in pointers so that they follow the
 * target's word size; each object's implementation checks that its record fits. */
typedef struct xSTATIC_TCB {
    void* pvDummy[56];
} StaticTask_t;

typedef struct xSTATIC_QUEUE {
    void* pvDummy[32];
} StaticQueue_t;
typedef StaticQueue_t StaticSemaphore_t;

typedef struct xSTATIC_EVENT_GROUP {
    void* pvDummy[16];
} StaticEventGroup_t;

typedef struct xSTATIC_STREAM_BUFFER {
    void* pvDummy[28];
} StaticStreamBuffer_t;
typedef StaticStreamBuffer_t StaticMessageBuffer_t;

typedef struct xSTATIC_TIMER {
    void* pvDummy[20];
} StaticTimer_t;
