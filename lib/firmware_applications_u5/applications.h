/**
 * The image's service table and start-up hooks: which service threads start at boot, in which
 * order and with which stacks. The table is constant data; start-up walks it in array order.
 */
#pragma once

#include <stddef.h>
#include <vexo/core/thread.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    VandrelInternalApplicationFlagDefault = 0,
    VandrelInternalApplicationFlagInsomniaSafe = 1,
} VandrelInternalApplicationFlag;

/** One service: started with a null context, it must never return. */
typedef struct {
    VexoThreadCallback app;
    const char* name;
    const char* appid;
    size_t stack_size;
    VandrelInternalApplicationFlag flags;
} VandrelInternalApplication;

typedef void (*VandrelInternalOnStartHookCallback)(void);

/** One start-up hook, run once in a thread of its own after the services have started. */
typedef struct {
    VandrelInternalOnStartHookCallback callback;
    size_t stack_size;
} VandrelInternalOnStartHook;

extern const VandrelInternalApplication VANDREL_SERVICES[];
extern const size_t VANDREL_SERVICES_COUNT;

extern const VandrelInternalOnStartHook VANDREL_ON_SYSTEM_START[];
extern const size_t VANDREL_ON_SYSTEM_START_COUNT;

#ifdef __cplusplus
}
#endif
