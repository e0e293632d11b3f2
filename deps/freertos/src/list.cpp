#include "list.h"

void vListInitialise(List_t* pxList) {
    pxList->pxIndex = &pxList->xListEnd;
    pxList->xListEnd.xItemValue = portMAX_DELAY;
    pxList->xListEnd.pxNext = &pxList->xListEnd;
    pxList->xListEnd.pxPrevious = &pxList->xListEnd;
    pxList->xListEnd.pvOwner = NULL;
    pxList->xListEnd.pxContainer = NULL;
    pxList->uxNumberOfItems = 0;
}

void vListInitialiseItem(ListItem_t* pxItem) {
    pxItem->pxContainer = NULL;
    pxItem->pxNext = NULL;
    pxItem->pxPrevious = NULL;
}

void vListInsertEnd(List_t* pxList, ListItem_t* pxNewListItem) {
    configASSERT(pxNewListItem->pxContainer == NULL);
    ListItem_t* const pxIndex = pxList->pxIndex;
    pxNewListItem->pxNext = pxIndex;
    pxNewListItem->pxPrevious = pxIndex->pxPrevious;
    pxIndex->pxPrevious->pxNext = pxNewListItem;
    pxIndex->pxPrevious = pxNewListItem;
    pxNewListItem->pxContainer = pxList;
    pxList->uxNumberOfItems++;
}

void vListInsert(List_t* pxList, ListItem_t* pxNewListItem) {
    configASSERT(pxNewListItem->pxContainer == NULL);
    const TickType_t xValueOfInsertion = pxNewListItem->xItemValue;
    ListItem_t* pxIterator = &pxList->xListEnd;
    if(xValueOfInsertion != portMAX_DELAY) {
        while(pxIterator->pxNext != &pxList->xListEnd && pxIterator->pxNext->xItemValue <= xValueOfInsertion) {
            pxIterator = pxIterator->pxNext;
        }
    } else {
        pxIterator = pxList->xListEnd.pxPrevious;
    }
    pxNewListItem->pxNext = pxIterator->pxNext;
    pxNewListItem->pxNext->pxPrevious = pxNewListItem;
    pxNewListItem->pxPrevious = pxIterator;
    pxIterator->pxNext = pxNewListItem;
    pxNewListItem->pxContainer = pxList;
    pxList->uxNumberOfItems++;
}

UBaseType_t uxListRemove(ListItem_t* pxItemToRemove) {
    List_t* const pxList = pxItemToRemove->pxContainer;
    configASSERT(pxList != NULL);
    pxItemToRemove->pxNext->pxPrevious = pxItemToRemove->pxPrevious;
    pxItemToRemove->pxPrevious->pxNext = pxItemToRemove->pxNext;
    if(pxList->pxIndex == pxItemToRemove) pxList->pxIndex = pxItemToRemove->pxPrevious;
    pxItemToRemove->pxContainer = NULL;
    pxList->uxNumberOfItems--;
    return pxList->uxNumberOfItems;
}
