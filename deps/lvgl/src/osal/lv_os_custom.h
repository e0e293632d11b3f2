#pragma once
/* Records of the OS layer the system implements over its core runtime (threads, mutexes, flags). */
#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct VexoThread VexoThread;
typedef struct VexoMutex VexoMutex;

typedef struct {
    VexoThread * vexo_thread;
    void (*callback)(void * user_data);
    void * user_data;
} lv_thread_t;

typedef struct {
    VexoMutex * mutex;
} lv_mutex_t;

typedef struct {
    void * sync_thread; /* VexoThreadId of the waiting thread, or none */
    bool sync_pending;
} lv_thread_sync_t;

#ifdef __cplusplus
}
#endif
