/**
 * Publish/subscribe channel: a list of subscriber callbacks that the publisher calls synchronously,
 * in its own thread, newest subscription first.
 *
 * The channel's mutex is held while the callbacks run: a callback must not subscribe, unsubscribe
 * or publish on the same channel and must not block for long. After vexo_pubsub_unsubscribe returns
 * the callback is not running and will not be called again. Not for interrupts.
 */
#pragma once

#include <vexo/core/base.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct VexoPubSub VexoPubSub;

/** A subscription handle: the address of the subscriber's list entry. */
typedef struct VexoPubSubSubscription VexoPubSubSubscription;

typedef void (*VexoPubSubCallback)(const void* message, void* context);

/** An empty channel with its own mutex. */
VexoPubSub* vexo_pubsub_alloc(void);

/** Frees a channel that has no subscribers left (check). */
void vexo_pubsub_free(VexoPubSub* pubsub);

/** Adds `callback` at the head of the list; pubsub and callback must be non-null (checks). */
VexoPubSubSubscription* vexo_pubsub_subscribe(VexoPubSub* pubsub, VexoPubSubCallback callback, void* callback_context);

/** Removes `subscription`; crashes when it is not subscribed to `pubsub`. */
void vexo_pubsub_unsubscribe(VexoPubSub* pubsub, VexoPubSubSubscription* subscription);

/** Calls every subscriber with `message` and its context, newest first; returns when all returned. */
void vexo_pubsub_publish(VexoPubSub* pubsub, const void* message);

#ifdef __cplusplus
}
#endif
