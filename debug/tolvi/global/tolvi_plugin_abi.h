/* What a protocol plug-in (a shared library exporting tolviInitPlugin) is given and gives back.
 * Plain C, so that plug-ins may be written in C: every field is a 64-bit word. */
#ifndef TOLVI_PLUGIN_ABI_H
#define TOLVI_PLUGIN_ABI_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A message for one of the plug-in's channels; a non-zero result (low 32 bits) is an error code. */
typedef int32_t (*TolviCMessageCallback)(void* userData, const uint64_t* message);

typedef struct TolviCChannelInfo {
    uint64_t reserved;
    TolviCMessageCallback callback;
    void* userData;
} TolviCChannelInfo;

typedef struct TolviCFunctions {
    uint64_t reserved;
    void* context;
    int64_t (*registerChannel)(void* context, const TolviCChannelInfo* info, uint64_t* channelIdOut);
    int64_t (*unregisterChannel)(void* context, uint64_t channelId);
    int64_t (*handleMessage)(void* context, const uint64_t* message);
    int64_t (*processAsyncMessages)(void* context, bool waitForMessage);
} TolviCFunctions;

/* The entry point; its result is not used. */
typedef int32_t (*TolviInitPluginFunction)(TolviCFunctions* functions);

#ifdef __cplusplus
}
#endif

#endif
