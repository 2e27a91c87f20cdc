/* A host written in C from OrvaneEngine.h alone: it loads the engine, scans and lists the
 * plug-ins, adds an instrument and an effect on its insert strip, plays a note into it offline
 * while recording the output to a file, reads the output meters and shuts the engine down.
 *
 *   c_host --engine libOrvaneEngine.so --folder DIR --instrument NAME --effect NAME
 *          --output FILE.wav [--seconds S]
 *
 * Plug-ins are found in the usual folders, or in those of VST_PATH and AU_PATH. Exit status 0 when
 * every step succeeded; otherwise 1 with the step and the engine's last error on stderr. */
#define _POSIX_C_SOURCE 200809L

#include "OrvaneEngine.h"

#include <dlfcn.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#define kSampleRate 44100
#define kSlot 0

static OVEngineOpcodeFunction engine;

/* What the engine's threads and the host's thread share. */
typedef struct HostState {
    atomic_llong framesRendered;
    long long targetFrames, noteOffFrame;
    atomic_int released; /* set before kOV_Engine_Audio_Stop: the held offline thread goes on */
    atomic_int scanBegins, scanProgress, scanEnds;
} HostState;

static int call(int opcode, void* a, void* b, int i1, int i2, int i3, float f)
{
    return engine(opcode, a, b, i1, i2, i3, f);
}

static int fail(const char* step, int result)
{
    char text[OV_LAST_ERROR_FIELD_SIZE] = "";
    call(kOV_Engine_LastError_Get, text, NULL, 0, 0, 0, 0.0f);
    fprintf(stderr, "c_host: %s failed (%d): %s\n", step, result, text);
    return 1;
}

/* Events may come on any of the engine's threads. */
static int hostCallback(int code, void* a, void* b, int i1, int i2, int i3, float f, void* userData)
{
    HostState* state = userData;
    (void)b;
    (void)i1;
    (void)i3;
    (void)f;
    switch (code) {
    case kOV_Host_ApplicationName_Get: /* user data is null for the two name requests */
        strncpy(a, "C Host", 99);
        break;
    case kOV_Host_CompanyName_Get:
        strncpy(a, "Orvane Tests", 99);
        break;
    case kOV_Host_PluginScan_Begin:
        atomic_fetch_add(&state->scanBegins, 1);
        break;
    case kOV_Host_PluginScan_Progress:
        atomic_fetch_add(&state->scanProgress, 1);
        printf("scanning %d/%d: %s\n", i2, i3, (const char*)a);
        break;
    case kOV_Host_PluginScan_End:
        atomic_fetch_add(&state->scanEnds, 1);
        break;
    default:
        break;
    }
    return 0;
}

static void sleepMs(long ms)
{
    struct timespec pause = {0, ms * 1000000L};
    nanosleep(&pause, NULL);
}

/* OVMIDIEvent.timeMs: "To land on frame k, give (k + 0.5) * blockMs / (frames - 1)"; a one-frame
 * block has frame 0 alone. */
static double frameTime(long long k, double blockMs, int frames)
{
    return frames > 1 ? ((double)k + 0.5) * blockMs / (frames - 1) : 0.0;
}

/* On the engine's audio thread (here the offline thread), once per block: a note at the first
 * frame, its end at noteOffFrame. Offline the engine renders as fast as it can: once the target is
 * rendered, the block waits here until the host releases it to stop. */
static void processBlock(OVMIDIEvents* events, OVSyncInfo* sync, double blockMs, int frames, float** in,
                         float** mixA, float** mixB, void* userData)
{
    HostState* state = userData;
    const long long start = atomic_load(&state->framesRendered);
    const long long end = start + frames;
    (void)in;
    (void)mixA;
    (void)mixB;
    events->numEvents = 0; /* in every block: the engine keeps the last block's events otherwise */
    if (start >= state->targetFrames) {
        while (!atomic_load(&state->released))
            sleepMs(1);
        return;
    }
    if (start == 0) {
        OVMIDIEvent on = {0x90, 69, 100, 0, 0.0, kSlot};
        events->events[events->numEvents++] = on;
    }
    if (start <= state->noteOffFrame && state->noteOffFrame < end) {
        OVMIDIEvent off = {0x80, 69, 0, 0, frameTime(state->noteOffFrame - start, blockMs, frames), kSlot};
        events->events[events->numEvents++] = off;
    }
    /* The host owns the transport (OVSyncInfo): "the engine never advances it". */
    sync->songPos = 1000.0 * (double)start / kSampleRate;
    sync->tempo = 120.0;
    sync->ppqPos = sync->songPos / 500.0;
    sync->timeSigNumerator = 4;
    sync->timeSigDenominator = 4;
    sync->playing = 1;
    sync->transportChanged = start == 0;
    atomic_store(&state->framesRendered, end);
}

/* The plug-in list, read with the two-call protocol. */
static OVPluginRecord* listPlugins(int* count)
{
    OVPluginRecord* records;
    int result = call(kOV_Engine_Plugins_List, NULL, count, 0, 0, 0, 0.0f);
    if (result != 0)
        return NULL;
    records = calloc((size_t)(*count > 0 ? *count : 1), sizeof(OVPluginRecord));
    if (records == NULL)
        return NULL;
    result = call(kOV_Engine_Plugins_List, records, count, *count, 0, 0, 0.0f);
    if (result != 0) {
        free(records);
        return NULL;
    }
    return records;
}

static const OVPluginRecord* findPlugin(const OVPluginRecord* records, int count, const char* name)
{
    for (int i = 0; i < count; ++i)
        if (strcmp(records[i].name, name) == 0)
            return &records[i];
    return NULL;
}

/* The output meter's highest level per channel since the last read, kept in peak. */
static void readMeters(float peak[2])
{
    for (int channel = 0; channel < 2; ++channel) {
        OVAudioStatRecord stat;
        /* 1 means no block was measured since the last read: nothing new. */
        if (call(kOV_Engine_Channel_AudioStat_Get, &stat, NULL, channel, 0, 0, 0.0f) == 0 && stat.max > peak[channel])
            peak[channel] = stat.max;
    }
}

static const char* argument(int argc, char** argv, const char* name, const char* fallback)
{
    for (int i = 1; i + 1 < argc; ++i)
        if (strcmp(argv[i], name) == 0)
            return argv[i + 1];
    return fallback;
}

int main(int argc, char** argv)
{
    const char* enginePath = argument(argc, argv, "--engine", "libOrvaneEngine.so");
    const char* folder = argument(argc, argv, "--folder", NULL);
    const char* instrumentName = argument(argc, argv, "--instrument", NULL);
    const char* effectName = argument(argc, argv, "--effect", NULL);
    const char* output = argument(argc, argv, "--output", NULL);
    const double seconds = atof(argument(argc, argv, "--seconds", "1"));
    static HostState state;
    char version[OV_VERSION_FIELD_SIZE];
    void* library;
    void* symbol;
    void* callbackArgument;
    void* processArgument;
    OVHostCallback callback = hostCallback;
    OVProcessFunction process = processBlock;
    OVPluginRecord* plugins;
    const OVPluginRecord* instrument;
    const OVPluginRecord* effect;
    OVPluginUniqueID instrumentId, effectId;
    int count = 0, found, result;
    uint8_t playing = 0;
    float peak[2] = {0.0f, 0.0f};
    const long long target = (long long)(seconds * kSampleRate);

    if (folder == NULL || instrumentName == NULL || effectName == NULL || output == NULL || seconds <= 0.0) {
        fprintf(stderr, "usage: c_host --engine SO --folder DIR --instrument NAME --effect NAME --output FILE "
                        "[--seconds S]\n");
        return 2;
    }
    library = dlopen(enginePath, RTLD_NOW | RTLD_LOCAL);
    if (library == NULL) {
        fprintf(stderr, "c_host: %s\n", dlerror());
        return 1;
    }
    /* ISO C has no cast between object and function pointers: copy the bits. */
    symbol = dlsym(library, "engineOpcode");
    if (symbol == NULL) {
        fprintf(stderr, "c_host: no engineOpcode: %s\n", dlerror());
        return 1;
    }
    memcpy(&engine, &symbol, sizeof engine);
    memcpy(&callbackArgument, &callback, sizeof callbackArgument);
    memcpy(&processArgument, &process, sizeof processArgument);
    atomic_init(&state.framesRendered, 0);
    atomic_init(&state.scanBegins, 0);
    atomic_init(&state.scanProgress, 0);
    atomic_init(&state.scanEnds, 0);
    atomic_init(&state.released, 0);
    state.targetFrames = target;
    state.noteOffFrame = target / 2;

    if ((result = call(kOV_Engine_Version, version, NULL, 0, 0, 0, 0.0f)) != 0)
        return fail("kOV_Engine_Version", result);
    printf("engine %s\n", version);
    /* Before Initialize: the folder, and VST support, which the first Initialize scans with. */
    if ((result = call(kOV_Engine_UserFolder_Set, (void*)folder, NULL, 0, 0, 0, 0.0f)) != 0)
        return fail("kOV_Engine_UserFolder_Set", result);
    if ((result = call(kOV_Engine_VST_Support_Set, NULL, NULL, 1, 0, 0, 0.0f)) != 0)
        return fail("kOV_Engine_VST_Support_Set", result);
    if ((result = call(kOV_Engine_Initialize, callbackArgument, &state, 1, 2, 0, 0.0f)) != 0)
        return fail("kOV_Engine_Initialize", result);
    if ((result = call(kOV_Engine_ProcessFunction_Set, processArgument, &state, 0, 0, 0, 0.0f)) != 0)
        return fail("kOV_Engine_ProcessFunction_Set", result);

    if ((result = call(kOV_Engine_Plugins_Scan, NULL, NULL, 0, 0, 0, 0.0f)) != 0)
        return fail("kOV_Engine_Plugins_Scan", result);
    printf("scans: %d begun, %d ended, %d plug-ins\n", atomic_load(&state.scanBegins), atomic_load(&state.scanEnds),
           atomic_load(&state.scanProgress));
    plugins = listPlugins(&count);
    if (plugins == NULL)
        return fail("kOV_Engine_Plugins_List", 1);
    for (int i = 0; i < count; ++i)
        printf("plug-in: %s %s by %s%s\n", plugins[i].api == kOV_PluginAPI_VST ? "VST" : "AU", plugins[i].name,
               plugins[i].vendor, plugins[i].isInstrument ? " (instrument)" : "");
    instrument = findPlugin(plugins, count, instrumentName);
    effect = findPlugin(plugins, count, effectName);
    found = instrument != NULL && effect != NULL;
    if (found) {
        instrumentId.idA = instrument->idA;
        instrumentId.idB = instrument->idB;
        effectId.idA = effect->idA;
        effectId.idB = effect->idB;
    }
    free(plugins);
    if (!found) {
        fprintf(stderr, "c_host: %s or %s is not in the list\n", instrumentName, effectName);
        return 1;
    }
    if ((result = call(kOV_Engine_Instrument_Add, &instrumentId, NULL, kSlot, 0, 0, 0.0f)) != 0)
        return fail("kOV_Engine_Instrument_Add", result);
    /* The slot's insert strip has the slot's number as its bus id. */
    if ((result = call(kOV_Engine_Effect_Add, &effectId, NULL, kSlot, 0, 0, 0.0f)) != 0)
        return fail("kOV_Engine_Effect_Add", result);

    if ((result = call(kOV_Engine_Offline_Set, NULL, NULL, 1, kSampleRate, 0, 0.0f)) != 0)
        return fail("kOV_Engine_Offline_Set", result);
    call(kOV_Engine_AudioStat_Enable, NULL, NULL, 1, 0, 0, 0.0f);
    if ((result = call(kOV_Engine_Recording_File_Set, (void*)output, NULL, 0, 24, 0, 0.0f)) != 0)
        return fail("kOV_Engine_Recording_File_Set", result);
    if ((result = call(kOV_Engine_Recording_Start, NULL, NULL, 0, 0, 0, 0.0f)) != 0)
        return fail("kOV_Engine_Recording_Start", result);
    if ((result = call(kOV_Engine_Audio_Start, NULL, NULL, 0, 0, 0, 0.0f)) != 0)
        return fail("kOV_Engine_Audio_Start", result);
    /* The state comes through the pointer; the result only says whether it was written. */
    if ((result = call(kOV_Engine_Audio_IsPlaying, &playing, NULL, 0, 0, 0, 0.0f)) != 0)
        return fail("kOV_Engine_Audio_IsPlaying", result);
    printf("playing: %s\n", playing ? "yes" : "no");
    for (int tick = 0; atomic_load(&state.framesRendered) < target && tick < 30000; ++tick) {
        call(kOV_Engine_Idle, NULL, NULL, 0, 0, 0, 0.0f);
        readMeters(peak);
        sleepMs(1);
    }
    /* The file ends with the last block the host let through. */
    if ((result = call(kOV_Engine_Recording_Stop, NULL, NULL, 0, 0, 0, 0.0f)) != 0)
        return fail("kOV_Engine_Recording_Stop", result);
    readMeters(peak); /* the last blocks, which may have rendered after the last look */
    /* Stopping waits for the block in progress: the held one is released first. */
    atomic_store(&state.released, 1);
    if ((result = call(kOV_Engine_Audio_Stop, NULL, NULL, 0, 0, 0, 0.0f)) != 0)
        return fail("kOV_Engine_Audio_Stop", result);
    printf("rendered %lld frames\n", atomic_load(&state.framesRendered));
    printf("output peak: left %.4f right %.4f\n", peak[0], peak[1]);

    call(kOV_Engine_Offline_Set, NULL, NULL, 0, 0, 0, 0.0f);
    if ((result = call(kOV_Engine_Instrument_Remove, NULL, NULL, kSlot, 1, 0, 0.0f)) != 0)
        return fail("kOV_Engine_Instrument_Remove", result);
    if ((result = call(kOV_Engine_Shutdown, NULL, NULL, 0, 0, 0, 0.0f)) != 0)
        return fail("kOV_Engine_Shutdown", result);
    printf("recorded %s\n", output);
    return atomic_load(&state.framesRendered) >= target ? 0 : 1;
}
