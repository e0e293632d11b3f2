// The task record, shared by the stages of the worker folder (they read the manifest and use the
// task's file handle).
#pragma once

#include "update_executor_task.h"

#include <storage.h>
#include <toolbox/update_lib/update_config.h>
#include <updater_session.h>
#include <vexo/core/thread.h>

struct UpdateExecutorTask {
    UpdateExecutorTaskState state;
    UpdateConfig* config;
    UpdaterSessionConfig session_config;
    VexoThread* thread;
    Storage* storage;
    File* file;
    UpdateExecutorTaskProgressCallback status_change_callback;
    void* status_change_callback_context;
};

// The stages, one per part of a package; each reports through update_executor_task_set_progress.
bool update_task_write_dfu(UpdateExecutorTask* task);
bool update_task_write_917(UpdateExecutorTask* task, bool use_stack_image);
bool update_task_handle_resources(UpdateExecutorTask* task);
