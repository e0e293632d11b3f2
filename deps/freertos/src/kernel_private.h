// Functions the kernel's object modules use from the scheduler. Every one of them is called with
// interrupts masked (inside a critical section or a FROM_ISR mask).
#pragma once

#include "FreeRTOS.h"
#include "list.h"
#include "task.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Marks an event list item's value as holding data (event bits) instead of the task's priority. */
#define taskEVENT_LIST_ITEM_VALUE_IN_USE ((TickType_t)0x80000000UL)

/** Blocks the current task on pxEventList (priority order) for up to xTicksToWait; the caller then
 * yields (the switch happens when it leaves its critical section). */
void vTaskPlaceOnEventList(List_t* pxEventList, TickType_t xTicksToWait);
/** The same, appended at the end with xItemValue stored in the task's event item. */
void vTaskPlaceOnUnorderedEventList(List_t* pxEventList, TickType_t xItemValue, TickType_t xTicksToWait);
/** Readies the highest-priority task of a non-empty event list; pdTRUE when it outranks the
 * current task (a yield is then due). */
BaseType_t xTaskRemoveFromEventList(const List_t* pxEventList);
/** Readies the task owning pxEventListItem, storing xItemValue in that item. */
BaseType_t xTaskRemoveFromUnorderedEventList(ListItem_t* pxEventListItem, TickType_t xItemValue);
/** Returns the current task's event item value and puts its priority value back. */
TickType_t uxTaskResetEventItemValue(void);
void vTaskInternalSetTimeOutState(TimeOut_t* pxTimeOut);
void vTaskMissedYield(void);

BaseType_t xTaskPriorityInherit(TaskHandle_t pxMutexHolder);
BaseType_t xTaskPriorityDisinherit(TaskHandle_t pxMutexHolder);
void vTaskPriorityDisinheritAfterTimeout(TaskHandle_t pxMutexHolder, UBaseType_t uxHighestPriorityWaitingTask);
TaskHandle_t pvTaskIncrementMutexHeldCount(void);
UBaseType_t uxTaskGetEventListPriority(const List_t* pxEventList);

#ifdef __cplusplus
}
#endif
