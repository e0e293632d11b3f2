// Stream buffers: a ring of xLength bytes that holds at most xLength - 1, so that a full ring and
// an empty one differ.
#include <string.h>

#include "FreeRTOS.h"
#include "kernel_private.h"
#include "stream_buffer.h"

struct StreamBufferDef_t {
    uint8_t* pucBuffer;
    size_t xLength;
    size_t xTriggerLevelBytes;
    size_t xHead; /* next byte to read */
    size_t xTail; /* next byte to write */
    List_t xTasksWaitingToReceive;
    List_t xTasksWaitingToSend;
};
typedef struct StreamBufferDef_t StreamBuffer_t;

static_assert(sizeof(StreamBuffer_t) <= sizeof(StaticStreamBuffer_t), "StaticStreamBuffer_t is too small for the stream buffer");

static size_t prvBytesInBuffer(const StreamBuffer_t* pxStreamBuffer) {
    return (pxStreamBuffer->xTail + pxStreamBuffer->xLength - pxStreamBuffer->xHead) % pxStreamBuffer->xLength;
}

static size_t prvSpaces(const StreamBuffer_t* pxStreamBuffer) {
    return pxStreamBuffer->xLength - 1 - prvBytesInBuffer(pxStreamBuffer);
}

static size_t prvWrite(StreamBuffer_t* pxStreamBuffer, const uint8_t* pucData, size_t xCount) {
    const size_t xFirst = pxStreamBuffer->xLength - pxStreamBuffer->xTail < xCount ? pxStreamBuffer->xLength - pxStreamBuffer->xTail : xCount;
    memcpy(pxStreamBuffer->pucBuffer + pxStreamBuffer->xTail, pucData, xFirst);
    memcpy(pxStreamBuffer->pucBuffer, pucData + xFirst, xCount - xFirst);
    pxStreamBuffer->xTail = (pxStreamBuffer->xTail + xCount) % pxStreamBuffer->xLength;
    return xCount;
}

static size_t prvRead(StreamBuffer_t* pxStreamBuffer, uint8_t* pucData, size_t xCount) {
    const size_t xFirst = pxStreamBuffer->xLength - pxStreamBuffer->xHead < xCount ? pxStreamBuffer->xLength - pxStreamBuffer->xHead : xCount;
    memcpy(pucData, pxStreamBuffer->pucBuffer + pxStreamBuffer->xHead, xFirst);
    memcpy(pucData + xFirst, pxStreamBuffer->pucBuffer, xCount - xFirst);
    pxStreamBuffer->xHead = (pxStreamBuffer->xHead + xCount) % pxStreamBuffer->xLength;
    return xCount;
}

StreamBufferHandle_t xStreamBufferGenericCreateStatic(
    size_t xBufferSizeBytes,
    size_t xTriggerLevelBytes,
    BaseType_t xIsMessageBuffer,
    uint8_t* const pucStreamBufferStorageArea,
    StaticStreamBuffer_t* const pxStaticStreamBuffer) {
    /* Message buffers are not part of this kernel. */
    configASSERT(xIsMessageBuffer == pdFALSE);
    configASSERT(pucStreamBufferStorageArea != NULL);
    configASSERT(pxStaticStreamBuffer != NULL);
    configASSERT(xBufferSizeBytes > 1);
    configASSERT(xTriggerLevelBytes <= xBufferSizeBytes);
    if(xIsMessageBuffer != pdFALSE || pucStreamBufferStorageArea == NULL || pxStaticStreamBuffer == NULL || xBufferSizeBytes < 2) {
        return NULL;
    }
    if(xTriggerLevelBytes == 0) xTriggerLevelBytes = 1;
    StreamBuffer_t* pxStreamBuffer = (StreamBuffer_t*)pxStaticStreamBuffer;
    memset(pxStreamBuffer, 0, sizeof(StreamBuffer_t));
    pxStreamBuffer->pucBuffer = pucStreamBufferStorageArea;
    pxStreamBuffer->xLength = xBufferSizeBytes;
    pxStreamBuffer->xTriggerLevelBytes = xTriggerLevelBytes;
    vListInitialise(&pxStreamBuffer->xTasksWaitingToReceive);
    vListInitialise(&pxStreamBuffer->xTasksWaitingToSend);
    return pxStreamBuffer;
}

void vStreamBufferDelete(StreamBufferHandle_t xStreamBuffer) {
    configASSERT(xStreamBuffer != NULL);
    configASSERT(listLIST_IS_EMPTY(&xStreamBuffer->xTasksWaitingToReceive) && listLIST_IS_EMPTY(&xStreamBuffer->xTasksWaitingToSend));
}

size_t xStreamBufferSend(StreamBufferHandle_t xStreamBuffer, const void* pvTxData, size_t xDataLengthBytes, TickType_t xTicksToWait) {
    StreamBuffer_t* const pxStreamBuffer = xStreamBuffer;
    configASSERT(pxStreamBuffer != NULL);
    configASSERT(pvTxData != NULL || xDataLengthBytes == 0);
    configASSERT(!(xTaskGetSchedulerState() == taskSCHEDULER_SUSPENDED && xTicksToWait != 0));
    /* A send larger than the buffer waits only until the buffer is empty. */
    const size_t xRequiredSpace = xDataLengthBytes < pxStreamBuffer->xLength - 1 ? xDataLengthBytes : pxStreamBuffer->xLength - 1;
    TimeOut_t xTimeOut;
    BaseType_t xEntryTimeSet = pdFALSE;
    taskENTER_CRITICAL();
    for(;;) {
        if(prvSpaces(pxStreamBuffer) >= xRequiredSpace || xTicksToWait == 0) break;
        if(xEntryTimeSet == pdFALSE) {
            vTaskInternalSetTimeOutState(&xTimeOut);
            xEntryTimeSet = pdTRUE;
        } else if(xTaskCheckForTimeOut(&xTimeOut, &xTicksToWait)) {
            break;
        }
        vTaskPlaceOnEventList(&pxStreamBuffer->xTasksWaitingToSend, xTicksToWait);
        portYIELD_WITHIN_API();
        taskEXIT_CRITICAL();
        taskENTER_CRITICAL();
    }
    const size_t xSpace = prvSpaces(pxStreamBuffer);
    const size_t xWritten = prvWrite(pxStreamBuffer, (const uint8_t*)pvTxData, xDataLengthBytes < xSpace ? xDataLengthBytes : xSpace);
    if(xWritten > 0 && prvBytesInBuffer(pxStreamBuffer) >= pxStreamBuffer->xTriggerLevelBytes &&
       !listLIST_IS_EMPTY(&pxStreamBuffer->xTasksWaitingToReceive)) {
        if(xTaskRemoveFromEventList(&pxStreamBuffer->xTasksWaitingToReceive)) portYIELD_WITHIN_API();
    }
    taskEXIT_CRITICAL();
    return xWritten;
}

size_t xStreamBufferSendFromISR(
    StreamBufferHandle_t xStreamBuffer,
    const void* pvTxData,
    size_t xDataLengthBytes,
    BaseType_t* const pxHigherPriorityTaskWoken) {
    StreamBuffer_t* const pxStreamBuffer = xStreamBuffer;
    configASSERT(pxStreamBuffer != NULL);
    configASSERT(pvTxData != NULL || xDataLengthBytes == 0);
    uint32_t ulSaved = portSET_INTERRUPT_MASK_FROM_ISR();
    const size_t xSpace = prvSpaces(pxStreamBuffer);
    const size_t xWritten = prvWrite(pxStreamBuffer, (const uint8_t*)pvTxData, xDataLengthBytes < xSpace ? xDataLengthBytes : xSpace);
    if(xWritten > 0 && prvBytesInBuffer(pxStreamBuffer) >= pxStreamBuffer->xTriggerLevelBytes &&
       !listLIST_IS_EMPTY(&pxStreamBuffer->xTasksWaitingToReceive)) {
        if(xTaskRemoveFromEventList(&pxStreamBuffer->xTasksWaitingToReceive) && pxHigherPriorityTaskWoken != NULL) {
            *pxHigherPriorityTaskWoken = pdTRUE;
        }
    }
    portCLEAR_INTERRUPT_MASK_FROM_ISR(ulSaved);
    return xWritten;
}

size_t xStreamBufferReceive(StreamBufferHandle_t xStreamBuffer, void* pvRxData, size_t xBufferLengthBytes, TickType_t xTicksToWait) {
    StreamBuffer_t* const pxStreamBuffer = xStreamBuffer;
    configASSERT(pxStreamBuffer != NULL);
    configASSERT(pvRxData != NULL || xBufferLengthBytes == 0);
    configASSERT(!(xTaskGetSchedulerState() == taskSCHEDULER_SUSPENDED && xTicksToWait != 0));
    TimeOut_t xTimeOut;
    BaseType_t xEntryTimeSet = pdFALSE;
    taskENTER_CRITICAL();
    for(;;) {
        /* Only an empty buffer blocks; the trigger level decides when a sender wakes the reader. */
        if(prvBytesInBuffer(pxStreamBuffer) > 0 || xTicksToWait == 0) break;
        if(xEntryTimeSet == pdFALSE) {
            vTaskInternalSetTimeOutState(&xTimeOut);
            xEntryTimeSet = pdTRUE;
        } else if(xTaskCheckForTimeOut(&xTimeOut, &xTicksToWait)) {
            break;
        }
        vTaskPlaceOnEventList(&pxStreamBuffer->xTasksWaitingToReceive, xTicksToWait);
        portYIELD_WITHIN_API();
        taskEXIT_CRITICAL();
        taskENTER_CRITICAL();
    }
    const size_t xAvailable = prvBytesInBuffer(pxStreamBuffer);
    const size_t xRead = prvRead(pxStreamBuffer, (uint8_t*)pvRxData, xBufferLengthBytes < xAvailable ? xBufferLengthBytes : xAvailable);
    if(xRead > 0 && !listLIST_IS_EMPTY(&pxStreamBuffer->xTasksWaitingToSend)) {
        if(xTaskRemoveFromEventList(&pxStreamBuffer->xTasksWaitingToSend)) portYIELD_WITHIN_API();
    }
    taskEXIT_CRITICAL();
    return xRead;
}

size_t xStreamBufferReceiveFromISR(
    StreamBufferHandle_t xStreamBuffer,
    void* pvRxData,
    size_t xBufferLengthBytes,
    BaseType_t* const pxHigherPriorityTaskWoken) {
    StreamBuffer_t* const pxStreamBuffer = xStreamBuffer;
    configASSERT(pxStreamBuffer != NULL);
    configASSERT(pvRxData != NULL || xBufferLengthBytes == 0);
    uint32_t ulSaved = portSET_INTERRUPT_MASK_FROM_ISR();
    const size_t xAvailable = prvBytesInBuffer(pxStreamBuffer);
    const size_t xRead = prvRead(pxStreamBuffer, (uint8_t*)pvRxData, xBufferLengthBytes < xAvailable ? xBufferLengthBytes : xAvailable);
    if(xRead > 0 && !listLIST_IS_EMPTY(&pxStreamBuffer->xTasksWaitingToSend)) {
        if(xTaskRemoveFromEventList(&pxStreamBuffer->xTasksWaitingToSend) && pxHigherPriorityTaskWoken != NULL) {
            *pxHigherPriorityTaskWoken = pdTRUE;
        }
    }
    portCLEAR_INTERRUPT_MASK_FROM_ISR(ulSaved);
    return xRead;
}

size_t xStreamBufferBytesAvailable(StreamBufferHandle_t xStreamBuffer) {
    configASSERT(xStreamBuffer != NULL);
    uint32_t ulSaved = portSET_INTERRUPT_MASK_FROM_ISR();
    const size_t xReturn = prvBytesInBuffer(xStreamBuffer);
    portCLEAR_INTERRUPT_MASK_FROM_ISR(ulSaved);
    return xReturn;
}

size_t xStreamBufferSpacesAvailable(StreamBufferHandle_t xStreamBuffer) {
    configASSERT(xStreamBuffer != NULL);
    uint32_t ulSaved = portSET_INTERRUPT_MASK_FROM_ISR();
    const size_t xReturn = prvSpaces(xStreamBuffer);
    portCLEAR_INTERRUPT_MASK_FROM_ISR(ulSaved);
    return xReturn;
}

BaseType_t xStreamBufferIsEmpty(StreamBufferHandle_t xStreamBuffer) {
    return xStreamBufferBytesAvailable(xStreamBuffer) == 0 ? pdTRUE : pdFALSE;
}

BaseType_t xStreamBufferIsFull(StreamBufferHandle_t xStreamBuffer) {
    return xStreamBufferSpacesAvailable(xStreamBuffer) == 0 ? pdTRUE : pdFALSE;
}

BaseType_t xStreamBufferReset(StreamBufferHandle_t xStreamBuffer) {
    StreamBuffer_t* const pxStreamBuffer = xStreamBuffer;
    configASSERT(pxStreamBuffer != NULL);
    BaseType_t xReturn = pdFAIL;
    taskENTER_CRITICAL();
    if(listLIST_IS_EMPTY(&pxStreamBuffer->xTasksWaitingToReceive) && listLIST_IS_EMPTY(&pxStreamBuffer->xTasksWaitingToSend)) {
        pxStreamBuffer->xHead = 0;
        pxStreamBuffer->xTail = 0;
        xReturn = pdPASS;
    }
    taskEXIT_CRITICAL();
    return xReturn;
}

BaseType_t xStreamBufferSetTriggerLevel(StreamBufferHandle_t xStreamBuffer, size_t xTriggerLevel) {
    StreamBuffer_t* const pxStreamBuffer = xStreamBuffer;
    configASSERT(pxStreamBuffer != NULL);
    if(xTriggerLevel == 0) xTriggerLevel = 1;
    if(xTriggerLevel > pxStreamBuffer->xLength) return pdFAIL;
    pxStreamBuffer->xTriggerLevelBytes = xTriggerLevel;
    return pdPASS;
}
