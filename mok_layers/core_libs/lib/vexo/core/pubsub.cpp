// Publish/subscribe channel. The mutex is held while callbacks run, which is what makes
// unsubscribe a barrier: once it returns, the callback is neither running nor called again.
#include <vexo/core/pubsub.h>

#include <stdlib.h>

#include <vexo/core/check.h>
#include <vexo/core/mutex.h>

struct VexoPubSubSubscription {
    VexoPubSubSubscription* next;
    VexoPubSubCallback callback;
    void* callback_context;
};

struct VexoPubSub {
    /** Newest subscription first. */
    VexoPubSubSubscription* items;
    VexoMutex* mutex;
};

static void vexo_pubsub_lock(VexoPubSub* pubsub) {
    vexo_check(vexo_mutex_acquire(pubsub->mutex, VexoWaitForever) == VexoStatusOk);
}

static void vexo_pubsub_unlock(VexoPubSub* pubsub) {
    vexo_check(vexo_mutex_release(pubsub->mutex) == VexoStatusOk);
}

VexoPubSub* vexo_pubsub_alloc(void) {
    VexoPubSub* pubsub = (VexoPubSub*)malloc(sizeof(VexoPubSub));
    pubsub->items = NULL;
    pubsub->mutex = vexo_mutex_alloc(VexoMutexTypeNormal);
    return pubsub;
}

void vexo_pubsub_free(VexoPubSub* pubsub) {
    vexo_check(pubsub);
    vexo_check(pubsub->items == NULL);
    vexo_mutex_free(pubsub->mutex);
    free(pubsub);
}

VexoPubSubSubscription* vexo_pubsub_subscribe(VexoPubSub* pubsub, VexoPubSubCallback callback, void* callback_context) {
    vexo_check(pubsub);
    vexo_check(callback);

    VexoPubSubSubscription* subscription = (VexoPubSubSubscription*)malloc(sizeof(VexoPubSubSubscription));
    subscription->callback = callback;
    subscription->callback_context = callback_context;

    vexo_pubsub_lock(pubsub);
    subscription->next = pubsub->items;
    pubsub->items = subscription;
    vexo_pubsub_unlock(pubsub);
    return subscription;
}

void vexo_pubsub_unsubscribe(VexoPubSub* pubsub, VexoPubSubSubscription* subscription) {
    vexo_assert(pubsub);
    vexo_assert(subscription);

    bool found = false;
    vexo_pubsub_lock(pubsub);
    for(VexoPubSubSubscription** link = &pubsub->items; *link; link = &(*link)->next) {
        if(*link == subscription) {
            *link = subscription->next;
            free(subscription);
            found = true;
            break;
        }
    }
    vexo_pubsub_unlock(pubsub);
    vexo_check(found);
}

void vexo_pubsub_publish(VexoPubSub* pubsub, const void* message) {
    vexo_check(pubsub);

    vexo_pubsub_lock(pubsub);
    for(VexoPubSubSubscription* item = pubsub->items; item; item = item->next) {
        item->callback(message, item->callback_context);
    }
    vexo_pubsub_unlock(pubsub);
}
