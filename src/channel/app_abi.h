/* The one interface between the host program and the application library: C types and bytes. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Called exactly once per message, on the UI thread, possibly later. data == NULL: no reply
   (no handler on that channel, or the handler gave none). */
typedef void (*VqReplyFn)(void* replyContext, const uint8_t* data, size_t size);
typedef void (*VqMessageHandlerFn)(void* handlerContext, const uint8_t* message, size_t size,
                                   VqReplyFn reply, void* replyContext);

typedef struct VqHostApi {
    uint32_t version; /* 1 */
    void* context;
    /* app -> host; reply may be NULL when the sender wants no reply */
    void (*send)(void* context, const char* channel, const uint8_t* message, size_t size,
                 VqReplyFn reply, void* replyContext);
    /* host -> app messages on `channel` go to handler; handler NULL removes it */
    void (*setHandler)(void* context, const char* channel, VqMessageHandlerFn handler,
                       void* handlerContext);
    void* parentWidget; /* QWidget* of the host window's content area; the app parents its root to it */
} VqHostApi;

/* The application library's one entry: mounts the application and returns; the host runs the loop.
   argv excludes the program path. Returns 0 on success. */
typedef int (*VqAppMainFn)(const VqHostApi* host, int argc, const char* const* argv);

#define VQ_APP_MAIN_SYMBOL "varnoquin_app_main"

#ifdef __cplusplus
}
#endif
