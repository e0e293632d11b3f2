// Doubly linked lists with a sentinel, the kernel's only container. Items hold their owner (a task or
// a timer) and a sort value; a list's index walks it round robin.
#pragma once

#include "FreeRTOS.h"

struct xLIST;

struct xLIST_ITEM {
    TickType_t xItemValue;
    struct xLIST_ITEM* pxNext;
    struct xLIST_ITEM* pxPrevious;
    void* pvOwner;
    struct xLIST* pxContainer;
};
typedef struct xLIST_ITEM ListItem_t;

struct xLIST {
    UBaseType_t uxNumberOfItems;
    ListItem_t* pxIndex;
    ListItem_t xListEnd;
};
typedef struct xLIST List_t;

void vListInitialise(List_t* pxList);
void vListInitialiseItem(ListItem_t* pxItem);
/** Inserts so that the item is the last one the index reaches (round-robin order). */
void vListInsertEnd(List_t* pxList, ListItem_t* pxNewListItem);
/** Inserts in ascending xItemValue order, after the items of equal value. */
void vListInsert(List_t* pxList, ListItem_t* pxNewListItem);
/** Removes the item from its list; returns the number of items left there. */
UBaseType_t uxListRemove(ListItem_t* pxItemToRemove);

static inline BaseType_t listLIST_IS_EMPTY(const List_t* pxList) {
    return pxList->uxNumberOfItems == 0 ? pdTRUE : pdFALSE;
}
static inline ListItem_t* listGET_HEAD_ENTRY(List_t* pxList) {
    return pxList->xListEnd.pxNext;
}
static inline void* listGET_OWNER_OF_HEAD_ENTRY(List_t* pxList) {
    return pxList->xListEnd.pxNext->pvOwner;
}
static inline const ListItem_t* listGET_END_MARKER(const List_t* pxList) {
    return &pxList->xListEnd;
}
static inline BaseType_t listIS_CONTAINED_WITHIN(const List_t* pxList, const ListItem_t* pxItem) {
    return pxItem->pxContainer == pxList ? pdTRUE : pdFALSE;
}
/** Advances the index to the next item and returns its owner. */
static inline void* listGET_OWNER_OF_NEXT_ENTRY(List_t* pxList) {
    pxList->pxIndex = pxList->pxIndex->pxNext;
    if(pxList->pxIndex == &pxList->xListEnd) pxList->pxIndex = pxList->pxIndex->pxNext;
    return pxList->pxIndex->pvOwner;
}
