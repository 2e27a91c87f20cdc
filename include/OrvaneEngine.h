/*
 * OrvaneEngine host interface.
 *
 * A host loads libOrvaneEngine.so (dlopen) and drives it through its one export, engineOpcode
 * (dlsym "engineOpcode", type OVEngineOpcodeFunction). The engine answers through the host callback
 * installed by kOV_Engine_Initialize and calls the process function once per audio block. Every
 * record below is packed and in host byte order. This header is all a host needs; tools/c_host is a
 * host written in C from it alone.
 *
 * The first calls, in this order:
 *   1. kOV_Engine_UserFolder_Set (optional): where the log and the scan caches go;
 *   2. kOV_Engine_VST_Support_Set with i1 = 1 (optional): VST plug-ins are scanned and listed only
 *      when it comes before the first kOV_Engine_Initialize of the process;
 *   3. kOV_Engine_Initialize: the host callback, the send-bus and position counts;
 *   4. kOV_Engine_ProcessFunction_Set: the per-block function;
 *   5. the plug-in lists, kOV_Engine_Instrument_Add and kOV_Engine_Effect_Add, a device
 *      (kOV_Engine_AudioDevice_Set) or offline mode (kOV_Engine_Offline_Set), then
 *      kOV_Engine_Audio_Start; kOV_Engine_Idle periodically from then on;
 *   6. kOV_Engine_Audio_Stop and kOV_Engine_Shutdown last.
 * kOV_Engine_Version and kOV_Engine_LastError_Get work at any time.
 *
 * Results of engineOpcode: 0 success, 1 failure (kOV_Engine_LastError_Get tells why where the
 * opcode's comment names a text), 3 not handled (a number without an opcode, or one this platform
 * does not offer), 7 start or stop refused, 8 empty rate or buffer-size list, 9 not available in
 * the current mode (ReWire mode or not, VST support off). Never read a result as the answer of a
 * query: the answers go where the comment says (a, b), and a result of 1 leaves them unwritten
 * unless the comment says otherwise.
 *
 * Rules every opcode keeps:
 * - A pointer an opcode needs that is null: 1 with "Input parameter is null", unless its comment
 *   says otherwise.
 * - Text the host passes is a zero-terminated UTF-8 string, read during the call only.
 * - Text fields the engine fills (OV_NAME_FIELD_SIZE, OV_PATH_FIELD_SIZE,
 *   OV_LAST_ERROR_FIELD_SIZE bytes) are always terminated; a longer text is cut, before a UTF-8
 *   character it would split, and the bytes after the terminator are left as they were.
 * - The last-error text is replaced by each failure that has one; no success clears it, and
 *   kOV_Engine_LastError_Get hands it out and clears it.
 * - A list call is made twice. First with a null: the number of entries goes to the int at b (0).
 *   Then with a pointing to an array of records and the array's capacity in the argument the
 *   opcode names (i1 or i3): the first min(capacity, entries) records are written in list order
 *   (a negative capacity counts as 0) and their number goes to the int at b. Each call reads the
 *   list afresh, so the second may see fewer or more entries. A null b answers 1 with "Input
 *   parameter is null", in the second call after the records were written.
 *
 * Ending the process without kOV_Engine_Shutdown. A host that returns from main or calls
 * exit() while the engine is initialised gets the shut-down on the way out, in any state
 * (idle, playing on a device, rendering offline, recording, in ReWire mode with a peer
 * attached): playback stops, a recording in progress is finished and closed, so that its
 * header matches the samples written (every block rendered until playback stopped), the
 * ReWire peer is detached and the engine's threads end. From the start of that shut-down
 * the host callback is no longer called; the process function may still be called for the
 * blocks in progress until playback has stopped.
 * - When the process ends from the thread that called kOV_Engine_Initialize and that thread
 *   is the process's main thread (the usual host), the shut-down runs before any exit
 *   handler or static destructor of the process, while the host's static objects and the
 *   plug-ins are still alive (a return from main has ended main's own objects by then: the
 *   process function's user data must not be one of them).
 * - When it ends from another thread, it runs as an exit handler installed by the first
 *   kOV_Engine_Initialize: after the exit handlers and static destructors of what the
 *   process built later, before those of what existed then. The process function and its
 *   user data must stay usable until then.
 * - When the process ends from inside the process function (on the engine's audio thread),
 *   nothing is shut down, since stopping playback would wait for that very block: the
 *   process ends with the engine still running, without an abort or a hang, and a
 *   recording in progress is left as it stands on disk, with a header that may not count
 *   all of its samples.
 * _exit(), quick_exit(), a fatal signal or a crash run no exit handlers: a recording is then
 * left in the same way.
 *
 * Threads: the host calls engineOpcode from one thread only, its own (the one that
 * initialises the engine), never from two threads at once. The host callback may come
 * on other threads of the engine (audio, device notifications, plug-ins' own threads).
 *
 * JACK: when a JACK server dies while the engine uses it, the engine keeps its client
 * of that server open until the process ends, since the audio library cannot close it
 * safely.
 */
#ifndef ORVANE_ENGINE_H
#define ORVANE_ENGINE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Text fields handed to the host: cut to the field size minus one and always terminated. */
#define OV_NAME_FIELD_SIZE 128
#define OV_PATH_FIELD_SIZE 256
#define OV_LAST_ERROR_FIELD_SIZE 256
#define OV_VERSION_FIELD_SIZE 13

/* Bus ids: the master strip, send bus k is OV_SEND_BUS_BASE + k, any other id is an instrument slot. */
#define OV_MASTER_BUS (-1)
#define OV_SEND_BUS_BASE 10000

#define OV_MAX_MIDI_EVENTS 32768

/*
 * Opcodes. The comment at each one gives its arguments (those not named are not read), what it
 * writes, its results beyond the common ones above, and when it may be called. Unless the comment
 * says "any time", an opcode needs an initialised engine: before kOV_Engine_Initialize and after
 * kOV_Engine_Shutdown it answers 1 with "Engine is not initialized".
 *
 * Addressing. An instrument lives in a slot (i1): a number the host chooses, below OV_SEND_BUS_BASE
 * and not -1.
 * An effect lives in a strip (bus id, i1) at a position (i2) counted from 0 below the number of
 * positions given to Initialize. Bus ids: OV_MASTER_BUS (-1) the master strip, OV_SEND_BUS_BASE + k
 * send bus k (k below the number given to Initialize), any other number the insert strip of the
 * instrument slot of that number.
 *
 * Values. Gains (send, pre and post gain) are linear factors: 1 leaves the level alone, 0 silences;
 * they are not range-tested. A pan runs from 0 (left) to 1 (right), 0.5 the middle. Times are
 * milliseconds unless a comment says otherwise. A parameter value is what the plug-in takes: 0 to 1
 * for a VST plug-in, min to max of its OVParameterRecord for an Audio Unit.
 */
typedef enum OV_ENGINE_OPCODE {
    /* Any time; it matters before kOV_Engine_Initialize. a: const char*, an existing folder. The engine keeps
     * its log ("OrvaneEngine_x64.log") and its scan caches there instead of
     * $XDG_DATA_HOME/<company>/<application>/OrvaneEngine. 1 with "Not a folder" when a names no
     * folder. */
    kOV_Engine_UserFolder_Set = 1350,

    /* Any time. a: char[OV_VERSION_FIELD_SIZE], receives the version text. */
    kOV_Engine_Version = 1360,
    /* The first call that needs the engine; comes after kOV_Engine_UserFolder_Set and
     * kOV_Engine_VST_Support_Set when they are used. a: OVHostCallback (may be null: then no event
     * reaches the host; ISO C has no cast from a function pointer to void*, so C hosts memcpy it
     * into a void*, as for kOV_Engine_ProcessFunction_Set); b: its user data (handed back with every event but codes 11 and 13);
     * i1: number of send buses, 0 to 256; i2: effect positions per strip, 0 to 256. Asks the host for
     * its names (codes 11 and 13) before it returns, opens the log, lists the audio devices
     * (code 27), scans the plug-ins whose caches are out of date (codes 5 to 7) and starts its
     * threads. The engine starts at 44100 Hz and 512 frames without an audio device. 1 with "Engine is already
     * initialized" when already initialised, or "Invalid parameter value" for i1 or i2 out of range.
     * A plug-in is probed only once its crash guard is saved in the engine folder. When the engine
     * has no folder (no home folder, or one it cannot create), or cannot write there (read-only,
     * full), no plug-in is probed and none is listed, yet Initialize answers 0 and leaves the last
     * error "Plug-ins not scanned: <n> VST and <m> AU candidates not probed, no crash guard can be
     * saved; " (a format with none left out) followed by "the engine folder cannot be written:
     * <folder>" or "no engine folder: <why>"; the log has one E line per scan. Hosts that share an
     * engine folder scan one after the other: a scan waits for another process's scan of the
     * folder (an advisory lock on its hidden file ".scan.lock") for at most 30 s, the AU and the
     * VST scan each, with an I line; past that it lists what the folder's caches hold, probes and
     * writes nothing, and leaves the last error "<VST|AU> scan: another process's scan held the
     * engine folder for 30000 ms; the cached plug-ins are listed, none is probed: <folder>" (and
     * an E line). */
    kOV_Engine_Initialize = 1361,
    /* Any time; set it before kOV_Engine_Audio_Start. a: OVProcessFunction; b: its user data.
     * Replaces the one set before; it cannot be removed. */
    kOV_Engine_ProcessFunction_Set = 1362,
    /* Last call. Stops playback, ends the engine's threads, removes every instrument and effect and
     * closes the log; from its start the host callback is no longer called. The plug-ins scanned
     * stay known to a later Initialize in the same process, which scans nothing again. 1 with
     * "Engine is not initialized" when not initialised. 1 with "Shutdown refused: an audio block
     * has not ended" when a block does not end within 10 s (a plug-in hangs in its processing, on
     * the audio thread or on a DSP worker): nothing is taken down and the engine stays
     * initialised, so a later call can finish.
     * Settings of kOV_Engine_UserFolder_Set and kOV_Engine_VST_Support_Set are lost: set them
     * again before the next Initialize. */
    kOV_Engine_Shutdown = 1363,
    /* The host's periodic tick on its own thread; editors get their idle time at most 60 times a
     * second, so a host with open editors calls it at least that often. Sends codes 2, 3, 4 (while
     * recording) and 14 (while worker threads run), pumps the editor windows, gives plug-ins and
     * views their idle time and delivers the plug-ins' parameter and list changes (codes 15 to 18).
     * Always 0 once initialised. */
    kOV_Engine_Idle = 1364,
    /* Any time. i1: 1 logs every call a VST plug-in makes to the engine, any other value stops it;
     * set before Initialize, it covers the scan inside Initialize. 0. */
    kOV_Engine_VST_Debug_Set = 1365,
    /* While playback is stopped. i1: 1 enters offline mode, any other value leaves it. i2 (entering):
     * the offline sample rate in Hz, 0 keeps the current one; rates other than 22050, 44100, 48000,
     * 64000, 88200, 96000, 176400 and 192000 become 44100. Offline, kOV_Engine_Audio_Start starts a
     * thread of the engine that renders block after block as fast as it can, without an audio
     * device; leaving returns to the rate in use before the first entry. 0; 1 with "Playback is
     * active and should be inactive" while playing, with "Cannot change the sample rate while
     * recording" when the rate would change during a recording (kOV_Engine_Recording_File_Set), or
     * after 10 s with "An audio block has not ended: the DSP settings cannot change now" while a
     * plug-in still hangs in a block (nothing changes; a later call succeeds once the block
     * ended); 9 in ReWire mode. */
    kOV_Engine_Offline_Set = 1366,
    /* i1: 1 delays every path to the latest one's latency (plug-in latencies compensated), any other
     * value off; the graph's latency (code 0) follows. 0. */
    kOV_Engine_Delay_Compensation_Set = 1367,
    /* Any time. a: int*, receives 1 in ReWire mode, else 0. */
    kOV_Engine_ReWire_Mode_Get = 1368,
    /* Any time. Deletes the ReWire parameters file, so that the next Initialize starts in hardware
     * mode; the running engine keeps its mode. 1 with "File doesn't exist or can't be deleted". */
    kOV_Engine_ReWire_LockFile_Delete = 1369,
    /* ReWire mode only (else 9). a: int*, receives the sample rate in Hz; b: int*, the buffer size in
     * frames. */
    kOV_Engine_ReWire_Settings_Get = 1370,

    /* 1380 to 1395 answer 9 in ReWire mode. Device ids are those of kOV_Engine_AudioDevice_List;
     * -1 means no device. */

    /* List call, capacity in i1: OVAudioDeviceRecord. An id stays valid until the device list
     * changes (code 22). */
    kOV_Engine_AudioDevice_List = 1380,
    /* While stopped. i1: output device id, or -1 for none; i2: input device id, or -1 (or i1) to use
     * the output device alone with its own inputs. The device opens at the engine's sample rate and
     * buffer size. 1 with "Playback is active and should be inactive" while playing; 1 with "Device
     * is invalid or unavailable", and then no device, when it cannot be opened; 1 after 10 s with
     * "An audio block has not ended: the graph cannot change now" while a plug-in still hangs in a
     * block (the device in use stays). */
    kOV_Engine_AudioDevice_Set = 1381,
    /* a: int*, receives the output device id; b: int*, the input device id; -1 without a device. */
    kOV_Engine_AudioDevice_Get = 1382,
    /* Not offered on this platform: 3 (9 in ReWire mode). */
    kOV_Engine_AudioDevice_ShowPanel = 1383,
    /* List call, capacity in i1: int sample rates in Hz that the current device takes. 1 with "No
     * current audio device"; the count call answers 8 when the list is empty. */
    kOV_Engine_AudioDevice_SampleRate_List = 1384,
    /* List call, capacity in i1: int buffer sizes in frames; as kOV_Engine_AudioDevice_SampleRate_List. */
    kOV_Engine_AudioDevice_BufferSize_List = 1385,
    /* While stopped. i1: sample rate in Hz (rates not listed at kOV_Engine_Offline_Set become 44100);
     * i2: buffer size in frames, 1 to 32768. Every module and the device follow at once; the host is
     * not called back. Offline mode stays as it was. 1 with "Playback is active and should be
     * inactive", "Invalid parameter value", "Cannot change the sample rate while recording" when
     * the rate would change during a recording (kOV_Engine_Recording_File_Set), or after 10 s with
     * "An audio block has not ended: the DSP settings cannot change now" while a plug-in still
     * hangs in a block (the old settings stay; a later call succeeds once the block ended). */
    kOV_Engine_AudioDevice_Settings = 1386,
    /* a: int*, receives the engine's sample rate in Hz; b: int*, its buffer size in frames. */
    kOV_Engine_AudioDevice_Settings_Get = 1387,
    /* While stopped, with a device. i1: output channel pair, 0 for channels 1 and 2, 1 for 3 and 4...
     * 1 with "No current audio device or playback is active and should be inactive", or "Pair is out
     * of range". */
    kOV_Engine_AudioDevice_OutputStereoPair_Set = 1388,
    /* a: int*, receives the output pair. 1 with "No current audio device". */
    kOV_Engine_AudioDevice_OutputStereoPair_Get = 1389,
    /* a: int*, receives the output channel count of the current device. 1 with "No current audio
     * device". */
    kOV_Engine_AudioDevice_NumOutputs_Get = 1390,
    /* While playing. a: float*, receives the output latency in ms. 1 with "No current audio device or
     * playback is inactive and should be active". */
    kOV_Engine_AudioDevice_Output_Latency_Get = 1391,
    /* As kOV_Engine_AudioDevice_OutputStereoPair_Set for the input pair. */
    kOV_Engine_AudioDevice_InputStereoPair_Set = 1392,
    /* As kOV_Engine_AudioDevice_OutputStereoPair_Get for the input pair. */
    kOV_Engine_AudioDevice_InputStereoPair_Get = 1393,
    /* As kOV_Engine_AudioDevice_NumOutputs_Get for the inputs. */
    kOV_Engine_AudioDevice_NumInputs_Get = 1394,
    /* As kOV_Engine_AudioDevice_Output_Latency_Get for the input. */
    kOV_Engine_AudioDevice_Input_Latency_Get = 1395,
    /* i1: 1 adds the device's input pair to the master output, any other value stops it. 0. */
    kOV_Engine_AudioInput_Monitoring_Enable = 1396,
    /* i1: a device id; a: int*, receives the platform's own id of that device, 0 for none. 0. */
    kOV_Engine_AudioDevice_CoreAudioID_Get = 1398,
    /* i1: a device id; a: int*, receives its current sample rate in Hz. 1 with "The device's sample
     * rate cannot be read" when it cannot be read: *a then holds the engine's rate. */
    kOV_Engine_AudioDevice_CurrentSampleRate_Get = 1399,
    /* i1: 1 lets the next start of playback set the device's own rate to the engine's, any other
     * value leaves the device's rate alone. Lasts for the process. 0. */
    kOV_Engine_AudioDevice_ChangeSampleRate_Set = 1400,
    /* i1: a device id; a: int*, receives its preferred buffer size in frames. 1 with "The device's
     * preferred buffer size cannot be read" when it cannot be read: *a then holds the engine's size. */
    kOV_Engine_AudioDevice_PreferredBufferSize_Get = 1401,

    /* Starts playback: on the audio device, offline (kOV_Engine_Offline_Set) or for the ReWire peer.
     * The process function is called from now on. 7 without a text when there is nothing to play
     * on (no device, not offline, not ReWire); 7 with "Playback is already active", or with the
     * device's text when it does not start. */
    kOV_Engine_Audio_Start = 1405,
    /* Stops playback; returns once no block renders any more. 7 as kOV_Engine_Audio_Start, or with
     * "Playback is already inactive". 1 with "Playback did not stop: an audio block has not ended"
     * when a block does not end within 10 s, also when a DSP worker is still inside a plug-in
     * after the device stopped: the engine still plays, and a later stop waits again. */
    kOV_Engine_Audio_Stop = 1406,
    /* a: a one-byte bool (uint8_t*), receives 1 while playing, else 0. The state is what *a holds,
     * not the result: 0 when *a was written, 1 with "Input parameter is null" when a is null. */
    kOV_Engine_Audio_IsPlaying = 1407,

    /* Any time. Not offered: answers 3. VST plug-ins are found in ~/.vst, ~/.lxvst, /usr/local/lib/vst,
     * /usr/local/lib/lxvst, /usr/lib/vst and /usr/lib/lxvst, or in the folders of VST_PATH (a colon
     * list) when it is set in the environment before Initialize. */
    kOV_Engine_VST_SetFolder = 1410,
    /* Scans every VST plug-in again (codes 5 to 7) and returns when done. 9 with "VST support is
     * turned off" while VST support is off; 0 without scanning when it was switched on after
     * Initialize. A scan's crash guard and the scan lock as at kOV_Engine_Initialize: 0 also when
     * candidates were left unprobed, with the same last error. */
    kOV_Engine_VST_Scan = 1411,
    /* Scans every Audio Unit again (codes 5 to 7) and returns when done. 0, with the last error of
     * kOV_Engine_Initialize when candidates were left unprobed. */
    kOV_Engine_AU_Scan = 1412,
    /* The Audio Unit scan and then, when VST support was on at the first Initialize, the VST scan. 0,
     * with the last error of kOV_Engine_Initialize when candidates were left unprobed. */
    kOV_Engine_Plugins_Scan = 1413,
    /* List call, capacity in i1: OVPluginRecord, the VST plug-ins (while VST support is on) and then
     * the Audio Units, in scan order. The effect opcodes find an Audio Unit music effect only after
     * a list of the Audio Units was read once. A plug-in whose scan could not save its crash guard
     * is not listed: Initialize and the scan opcodes left the last error that says how many and why
     * (see kOV_Engine_Initialize), and it stays until kOV_Engine_LastError_Get or a later failure. */
    kOV_Engine_Plugins_List = 1414,
    /* As kOV_Engine_Plugins_List, the VST plug-ins only. 9 with "VST support is turned off" while it
     * is off, also for the count call. */
    kOV_Engine_VST_List = 1415,
    /* As kOV_Engine_Plugins_List, the Audio Units only. */
    kOV_Engine_AU_List = 1416,
    /* Any time; it matters before the first Initialize of the process. i1: 1 switches VST support
     * on, any other value off (off is the default, again after every Shutdown: set it before each
     * Initialize). The VST plug-ins are scanned and known only when it was on at the first
     * Initialize of the process; switched on later, the VST scan and list opcodes answer 0 and list
     * nothing. 0. */
    kOV_Engine_VST_Support_Set = 1417,

    /* a: const OVPluginUniqueID* from a plug-in list; i1: slot. Loads and opens the plug-in at the
     * engine's rate and buffer size (started at once while playing) and places it with its insert
     * strip; its sends start at gain 0. 1 with "Input parameter is null", "Invalid parameter value"
     * for slot -1 or 10000 and up, "Already an instrument in slot", or the plug-in's own text; an
     * identity no list reported gives 1 with "No plug-in is known by that identity" and the log
     * line "kOV_Engine_Instrument_Add failed for: ". */
    kOV_Engine_Instrument_Add = 1430,
    /* i1: slot; i2: 1 removes the slot's insert strip with it, any other value keeps the strip and
     * its effects. 1 with "No instrument in slot". Like every change of instruments, effects and
     * strips, 1 with "An audio block has not ended: the graph cannot change now" when the block in
     * progress does not end within 10 s, or when a DSP worker that renders what the change touches
     * is still inside a plug-in after 10 s; nothing changes, and the same call succeeds once the
     * plug-in returns. */
    kOV_Engine_Instrument_Remove = 1431,
    /* i1: slot; a: char[OV_NAME_FIELD_SIZE] or null, receives the plug-in's name; b: OVPluginUniqueID*
     * or null, receives its identity. One of them must be given. 1 with "Name is empty" (a) or "No
     * instrument in slot" (b); with both, the result is b's. */
    kOV_Engine_Instrument_Info_Get = 1432,
    /* i1: slot; a: the host's window for the editor, an X11 Window id cast to void*. The engine makes
     * the editor a child of it, sizes the window to the editor (code 9) and notices its closing at
     * kOV_Engine_Idle; the window must be mapped by a client of the same X server ($DISPLAY). 1 with
     * "Input parameter is null", "No instrument in slot" or the plug-in's text. */
    kOV_Engine_Instrument_GUI_Show = 1433,
    /* i1: slot. Closes the editor; an Audio Unit's window is also asked to close (WM_DELETE_WINDOW to
     * its owner). 1 with "No window" (VST), "UI not opened" (AU) or "No instrument in slot". */
    kOV_Engine_Instrument_GUI_Close = 1434,
    /* i1: slot; a: a one-byte bool, receives 1 while the editor is open; written (0) also when the
     * slot is empty, which answers 1. */
    kOV_Engine_Instrument_GUI_IsShown = 1435,
    /* As kOV_Engine_Instrument_GUI_IsShown: 1 for a VST editor that asks to be drawn composited,
     * else 0. */
    kOV_Engine_Instrument_GUI_NeedCompositing = 1436,
    /* As kOV_Engine_Instrument_GUI_IsShown: 1 when there is an editor to show (always for an Audio
     * Unit, which falls back on the engine's generic view), else 0. */
    kOV_Engine_Instrument_GUI_NeedCocoa = 1437,
    /* i1: slot; i2: send bus id (OV_SEND_BUS_BASE + k); f: linear gain of the instrument into that
     * bus. 1 with "Invalid Bus number" or "No instrument in slot". */
    kOV_Engine_Instrument_Send_Gain_Set = 1438,
    /* i1: slot; i2: send bus id; a: float*, receives the gain. 1 with "Invalid bus number". */
    kOV_Engine_Instrument_Send_Gain_Get = 1439,
    /* a: double*, receives the whole graph's latency in ms (0 while delay compensation is off);
     * i1 is not read. 0. */
    kOV_Engine_Instrument_Latency_Get = 1440,
    /* List call, capacity in i3; i1: slot: OVPresetRecord in rising index. */
    kOV_Engine_Instrument_Preset_List = 1441,
    /* i1: slot; i3: a preset index from the list. 1 with "No instrument in slot"; a VST plug-in:
     * "Invalid preset index" below 0 or from its program count on; an Audio Unit: "invalid preset
     * index - factory" for an index it did not list, "invalid preset index - file", or a text that
     * begins "Preset file not restored: " or "kAudioUnitProperty_PresentPreset failed: ". */
    kOV_Engine_Instrument_Preset_Set = 1442,
    /* i1: slot; a: int*, receives the current preset index. */
    kOV_Engine_Instrument_Preset_Get = 1443,
    /* i1: slot; a: unsigned char**, receives the address of the plug-in's saved program (fxp for a
     * VST plug-in, a property list for an Audio Unit); b: int*, its size in bytes. The bytes are the
     * engine's: copy them, then call kOV_Engine_Instrument_Preset_Save_End, which frees them. */
    kOV_Engine_Instrument_Preset_Save = 1444,
    /* i1: slot. Frees the bytes of the last save (preset or chunk). 1 with "No save data". */
    kOV_Engine_Instrument_Preset_Save_End = 1445,
    /* i1: slot; a: bytes of a saved program; i3: their size in bytes (above 0). The bytes stay the
     * host's. 1 with "Size parameter is 0" or "Invalid parameter value" (below 0). */
    kOV_Engine_Instrument_Preset_Load = 1446,
    /* i1: slot; i3: folder domain (-32763 the user's, -32765 the machine's, -32764 the network's);
     * a: const uint8_t*, 1 creates the folder when it is missing; b: char[OV_PATH_FIELD_SIZE],
     * receives the plug-in's preset folder. 1 (b untouched) with "Input parameter is null", "No
     * instrument in slot", "A VST plug-in has no preset folder" (a VST plug-in has none), or for an
     * Audio Unit "Preset folder for AU returned " and the status (also for a domain beyond 16 bits)
     * or "Preset folder path is longer than 255 bytes".
     * An Audio Unit's folder is <root>/Audio/Presets/<maker>/<plug-in>, the two parts of its
     * manifest name (OrvaneAudioUnit.h); roots: the user's $XDG_DATA_HOME or ~/.local/share, the
     * machine's /usr/local/share, none on the network. With *a 0 the folder must exist: "Preset
     * folder for AU returned -43" when it does not, also in a domain without a root; -50 in that
     * text for a name without a maker part, -36 for a folder that cannot be made. */
    kOV_Engine_Instrument_Preset_Directory_Get = 1447,
    /* i1: slot; a: const char*, the new name of the current preset (a VST plug-in's current
     * program). 1 with "Invalid operation" for an Audio Unit, whose presets keep their names. */
    kOV_Engine_Instrument_Preset_Name_Set = 1448,
    /* List call, capacity in i3; i1: slot: OVParameterRecord in rising id. Read it again after
     * code 18. */
    kOV_Engine_Instrument_Parameter_List = 1449,
    /* i1: slot; i2: parameter id; a: float*, receives the value. May run while the plug-in renders. */
    kOV_Engine_Instrument_Parameter_Value_Get = 1450,
    /* i1: slot; i2: parameter id; f: the value. */
    kOV_Engine_Instrument_Parameter_Value_Set = 1451,
    /* As kOV_Engine_Instrument_Preset_Save for the plug-in's whole state (fxb bank for a VST
     * plug-in); ended by kOV_Engine_Instrument_Chunk_Save_End. */
    kOV_Engine_Instrument_Chunk_Save = 1452,
    /* As kOV_Engine_Instrument_Preset_Save_End. */
    kOV_Engine_Instrument_Chunk_Save_End = 1453,
    /* As kOV_Engine_Instrument_Preset_Load for a whole state. */
    kOV_Engine_Instrument_Chunk_Load = 1454,
    /* i1: slot; b: void**, receives the answer (b is required); a: data or null. VST plug-in: its
     * vendor-specific request with index i3, value i2, pointer a and float f; *b receives its
     * pointer-sized answer. Audio Unit: Global property i2 is set from a with i3 bytes; the first
     * four bytes at *b receive 1 when it was set, else 0. */
    kOV_Engine_Instrument_Vendor_Specific = 1455,

    /* a: const OVPluginUniqueID*; i1: bus id; i2: position. As kOV_Engine_Instrument_Add, into a
     * strip; 1 with "Invalid Bus number", "Invalid slot" or "Already an effect in slot". The insert
     * strip of a slot exists once an instrument was added there or kOV_Engine_Effect_InsertBus_Add
     * made it. */
    kOV_Engine_Effect_Add = 1500,
    /* i1: bus id; i2: position. 1 with "No effect in slot", or as kOV_Engine_Instrument_Remove
     * while a block has not ended. */
    kOV_Engine_Effect_Remove = 1501,
    /* As kOV_Engine_Instrument_Info_Get with i1 bus id and i2 position; an empty name answers 1
     * without a text of its own. */
    kOV_Engine_Effect_Info_Get = 1502,
    /* i1: slot, 0 to 9999. Makes the slot's insert strip (bus id i1) without an instrument. 1 with
     * "Bus already exists" or "Invalid parameter value". */
    kOV_Engine_Effect_InsertBus_Add = 1503,
    /* i1: slot. Removes its insert strip and effects. 1 with "There is still an instrument on that
     * bus". */
    kOV_Engine_Effect_InsertBus_Remove = 1504,
    /* As kOV_Engine_Instrument_GUI_Show with i1 bus id, i2 position (code 10). */
    kOV_Engine_Effect_GUI_Show = 1505,
    /* i1: bus id; i2: position; as kOV_Engine_Instrument_GUI_Close. */
    kOV_Engine_Effect_GUI_Close = 1506,
    /* i1: bus id; i2: position; as kOV_Engine_Instrument_GUI_IsShown. */
    kOV_Engine_Effect_GUI_IsShown = 1507,
    /* i1: bus id; i2: position; as kOV_Engine_Instrument_GUI_NeedCompositing. */
    kOV_Engine_Effect_GUI_NeedCompositing = 1508,
    /* i1: bus id; i2: position; as kOV_Engine_Instrument_GUI_NeedCocoa. */
    kOV_Engine_Effect_GUI_NeedCocoa = 1509,
    /* List call, capacity in i3; i1: bus id; i2: position; as kOV_Engine_Instrument_Preset_List. */
    kOV_Engine_Effect_Preset_List = 1510,
    /* i1: bus id; i2: position; i3: preset index. As kOV_Engine_Instrument_Preset_Set, with "Invalid
     * Bus number", "Invalid slot" or "No effect in slot" instead of "No instrument in slot". */
    kOV_Engine_Effect_Preset_Set = 1511,
    /* i1: bus id; i2: position; a: int*, receives the current preset index. */
    kOV_Engine_Effect_Preset_Get = 1512,
    /* i1: bus id; i2: position; as kOV_Engine_Instrument_Preset_Save. */
    kOV_Engine_Effect_Preset_Save = 1513,
    /* i1: bus id; i2: position; as kOV_Engine_Instrument_Preset_Save_End. */
    kOV_Engine_Effect_Preset_Save_End = 1514,
    /* i1: bus id; i2: position; a: bytes; i3: their size; as kOV_Engine_Instrument_Preset_Load. */
    kOV_Engine_Effect_Preset_Load = 1515,
    /* i1: bus id; i2: position; i3: domain; a: create flag; b: path field; as
     * kOV_Engine_Instrument_Preset_Directory_Get, with "Invalid Bus number", "Invalid slot" or "No
     * effect in slot" instead of "No instrument in slot". */
    kOV_Engine_Effect_Preset_Directory_Get = 1516,
    /* i1: bus id; i2: position; a: const char*, the new name of the current preset; as
     * kOV_Engine_Instrument_Preset_Name_Set ("Invalid operation" for an Audio Unit). */
    kOV_Engine_Effect_Preset_Name_Set = 1517,
    /* List call, capacity in i3; i1: bus id; i2: position; as kOV_Engine_Instrument_Parameter_List
     * (code 17 tells of a new list). */
    kOV_Engine_Effect_Parameter_List = 1518,
    /* i1: bus id; i2: position; i3 (not i2): parameter id; a: float*, receives the value. */
    kOV_Engine_Effect_Parameter_Value_Get = 1519,
    /* i1: bus id; i2: position; i3: parameter id; f: the value. */
    kOV_Engine_Effect_Parameter_Value_Set = 1520,
    /* i1: bus id; i2: position; as kOV_Engine_Instrument_Chunk_Save. */
    kOV_Engine_Effect_Chunk_Save = 1521,
    /* i1: bus id; i2: position; as kOV_Engine_Instrument_Chunk_Save_End. */
    kOV_Engine_Effect_Chunk_Save_End = 1522,
    /* i1: bus id; i2: position; a: bytes; i3: their size; as kOV_Engine_Instrument_Chunk_Load. */
    kOV_Engine_Effect_Chunk_Load = 1523,
    /* i1: bus id; f: linear gain before the strip's effects. 1 with "Invalid Bus number". */
    kOV_Engine_Bus_PreGain_Set = 1524,
    /* i1: bus id; a: float*, receives the pre-gain. */
    kOV_Engine_Bus_PreGain_Get = 1525,
    /* i1: bus id; f: linear gain after the strip's effects. */
    kOV_Engine_Bus_PostGain_Set = 1526,
    /* i1: bus id; a: float*, receives the post-gain. */
    kOV_Engine_Bus_PostGain_Get = 1527,
    /* i1: bus id; f: pan, 0 left to 1 right, 0.5 the middle (the default). */
    kOV_Engine_Bus_Pan_Set = 1528,
    /* i1: bus id; a: float*, receives the pan. */
    kOV_Engine_Bus_Pan_Get = 1529,
    /* i1: bus id; i2: 1 bypasses the strip's effects (with a 6 ms crossfade), any other value brings
     * them back. */
    kOV_Engine_Bus_Bypass_Set = 1530,
    /* i1: bus id; a: a one-byte bool, receives 1 while bypassed (untouched when the answer is 1). */
    kOV_Engine_Bus_Bypass_Get = 1531,
    /* i1: channel, 0 left, 1 right; i2: 0 the master output, any other value the device input;
     * a: OVAudioStatRecord*, receives the channel's levels since the last read, which resets them.
     * 1 (a untouched) with "Input parameter is null", "Invalid channel number", or "Stats are not
     * ready" when the meter measured no block since the last read: before the first block, between
     * two blocks, and while the meters are off. Not an error to log: the engine writes no line for
     * it. */
    kOV_Engine_Channel_AudioStat_Get = 1532,
    /* As kOV_Engine_Channel_AudioStat_Get for a strip's output: i1: bus id; i2: channel. 1 also with
     * "Invalid Bus number", which comes before a bad channel's text. */
    kOV_Engine_Bus_AudioStat_Get = 1533,
    /* i1: 1 switches the level meters on (they are on from Initialize), any other value off; the
     * master strip's meter (bus id -1) always runs. 0. */
    kOV_Engine_AudioStat_Enable = 1534,

    /* Before kOV_Engine_Recording_Start. a: const char*, the file's path (UTF-8; an existing file is
     * replaced); i1: 0 WAVE, 1 AIFF (AIFC for 32 bits), any other value WAVE; i2: bits per sample,
     * 16 or 24 (integer) or 32 (float); i3: 1 marks a WAVE file as WAVE_FORMAT_EXTENSIBLE in the log
     * (the file is the same). Two channels of the master output; the file is created at once.
     * The rate: a file's header always states the rate its samples were rendered at. The file
     * takes the engine's rate now; a rate change before the recording starts (kOV_Engine_Offline_Set
     * entering with a rate or leaving, kOV_Engine_AudioDevice_Settings, the ReWire peer's change
     * that code 19 reports) makes it anew, still empty, at the new rate. When that fails, no file is set and
     * kOV_Engine_Recording_Start answers 1 with "Recording file cannot be created at <rate> Hz
     * (<reason>): <path>". While recording, the host's own rate changes are refused (those two
     * opcodes answer 1 with "Cannot change the sample rate while recording"; a new block size, or
     * offline mode at the same rate, goes through): stop the recording first. The ReWire peer's
     * change cannot be refused: it ends the recording at the change, the file finished with every
     * block rendered before it, under the old rate. An audio device plays only at the engine's
     * rate: one that runs at another does not start (kOV_Engine_Audio_Start answers 7 with the
     * device's text) until the host sets that rate with kOV_Engine_AudioDevice_Settings.
     * 1 with "Already a file set", "Already recording", "Invalid parameter value", or "Recording file
     * cannot be created (<reason>): <path>" (then no file is set). */
    kOV_Engine_Recording_File_Set = 1630,
    /* Records every block rendered from now on, while playing or offline, without host buffer B;
     * started before kOV_Engine_Audio_Start, from the first block. A recording holds whole blocks:
     * every block rendered while it runs goes in whole, so its length is a whole number of blocks
     * (3 s at 44100 Hz in blocks of 512 frames is 259 blocks, 132,608 frames, not 132,300). The
     * engine offers no length of its own. For an exact length offline, the process function waits
     * in the block after the one that reaches the length (see OVProcessFunction); the host then
     * calls kOV_Engine_Recording_Stop from its own thread, releases the block and stops playback:
     * the file holds the blocks up to and including the one that reaches the length, and the host
     * cuts the surplus (less than a block) from the file itself, or chooses a block size that
     * divides the length (kOV_Engine_AudioDevice_Settings). On a device the file holds the blocks between the start
     * and the stop as they came. 1 with "No file set" or "Already recording", or with why the file
     * set earlier is gone (kOV_Engine_Recording_File_Set: it could not be made anew at a new rate,
     * or the ReWire peer's rate change ended its recording). */
    kOV_Engine_Recording_Start = 1631,
    /* Finishes and closes the file (offline at once; else the disk thread finishes it, and the call
     * waits up to 5 s for that); the next recording needs a new kOV_Engine_Recording_File_Set.
     * 1 with "Not recording"; 1 with "Recording file <path> is incomplete: <reason>" when a write
     * failed (a full disk: the file keeps, under a valid header, what was written before) or the
     * close failed. After the ReWire peer's rate change ended the recording: 1 with "The recording
     * into <path> ended when the sample rate changed to <rate> Hz" (the file is finished), until a
     * new kOV_Engine_Recording_File_Set. */
    kOV_Engine_Recording_Stop = 1632,

    /* a: int*, receives the number of physical processor cores the process may use. */
    kOV_Engine_CPUS_Number_Get = 1700,
    /* i1: 1 spreads instruments and send buses over DSP worker threads, 0 renders everything on the
     * audio thread; i2 (switching on): the number of workers, 0 for one less than the cores, at most
     * 15; ignored while on (switch them off and on again for another count). 1 with "Invalid
     * parameter value" or "Single core system"; 9 in ReWire mode. Switching off, 1 with "An audio
     * block has not ended: the graph cannot change now" when the block in progress does not end or
     * a worker is still inside a plug-in after 10 s: the workers stay on.
     * kOV_Engine_Initialize switches them on, outside ReWire mode, with one worker fewer than the
     * cores of kOV_Engine_CPUS_Number_Get (none on a single core): a host that wants everything on
     * the audio thread switches them off. The audio thread keeps the process function, the master
     * strip, send bus 0, the first instrument and every (workers + 1)-th one; the other
     * instruments, each with its insert strip, and the other send buses go to the workers in turn,
     * and while playing the thresholds below move the costliest unit off a loaded thread. */
    kOV_Engine_MP_WorkerThreads_Enable = 1701,
    /* a: int*, receives the number of worker threads, 0 while off. 9 in ReWire mode. */
    kOV_Engine_MP_WorkerThreads_Number_Get = 1702,
    /* Rebalancing thresholds, loads as fractions of a block's duration (1.0: the whole block).
     * i1: 0 sets the audio thread's value, 1 the workers'; f: the value. A thread hands its costliest
     * unit to another only from this load on (defaults 0.2 and 0.1). 1 with "Invalid parameter
     * value" for another i1. */
    kOV_Engine_MP_CPUUsage_Rebalance_Minimum_Set = 1703,
    /* As 1703: a thread hands work on when its load is at least f times the workers' mean load
     * (defaults 1.2 and 1.2). */
    kOV_Engine_MP_CPUUsage_Rebalance_Ratio_Set = 1704,
    /* As 1703: a thread hands work on whatever the others' loads once its own reaches f (defaults 0.9
     * and 0.9). */
    kOV_Engine_MP_CPUUsage_Rebalance_Panic_Set = 1705,

    /* ReWire mode only (else 9). i1: bus, 0 to 7; a: const char*, its name (at most 31 bytes shown).
     * 1 with "Bus number out of range". */
    kOV_Engine_ReWire_Bus_Name_Set = 1800,
    /* ReWire mode only. i1: bus, 0 to 7; i2: channel, 0 to 15; i3: 1 enables it, any other value
     * disables it. 1 with "Channel number out of range" or "Bus number out of range". */
    kOV_Engine_ReWire_Channel_Enable = 1801,
    /* ReWire mode only. i1: bus; i2: channel; a: const char*, its name (at most 31 bytes shown). */
    kOV_Engine_ReWire_Channel_Name_Set = 1802,
    /* Any time. a: char[OV_LAST_ERROR_FIELD_SIZE], receives the text of the last failure and clears
     * it; a is not written (0) when there is none. 1 when a is null (the text stays). */
    kOV_Engine_LastError_Get = 1803
} OV_ENGINE_OPCODE;

#define OV_ENGINE_OPCODE_FIRST 1350
#define OV_ENGINE_OPCODE_LAST 1803

/*
 * Event codes of the host callback (OVHostCallback). Arguments not named are 0 or null; the result
 * is ignored. Events come on the host's thread inside an opcode unless the comment names another
 * thread; the callback must take calls from any of the engine's threads, also at the same time.
 * Codes 8 and 24 to 26 are never sent.
 */
typedef enum OV_HOST_CALLBACK_CODE {
    /* f: the graph's latency in ms. After an instrument or effect is added or removed, or a plug-in
     * changes its latency (that plug-in's thread, or the host's at kOV_Engine_Idle). */
    kOV_Host_GraphLatencyChanged = 0,
    /* f: the graph's tail in ms; as code 0. */
    kOV_Host_GraphTailChanged = 1,
    /* f: the audio thread's load, a fraction of a block's duration (1.0: the whole block). Every
     * kOV_Engine_Idle. */
    kOV_Host_AudioLoad = 2,
    /* f: the disk writer's load while recording (a fraction, as code 2), else 0. Every
     * kOV_Engine_Idle. */
    kOV_Host_DiskLoad = 3,
    /* i1: the recording's size in KB; i2: its length in whole seconds. Every kOV_Engine_Idle while
     * recording, after code 3. */
    kOV_Host_RecordingInfo = 4,
    /* i1: OV_PLUGIN_API of the scan that begins (inside Initialize or a scan opcode). */
    kOV_Host_PluginScan_Begin = 5,
    /* a: const char*, the plug-in's name or path, valid during the call; i1: OV_PLUGIN_API;
     * i2: its position in the scan from 1; i3: the number of plug-ins in the scan. */
    kOV_Host_PluginScan_Progress = 6,
    /* i1: OV_PLUGIN_API of the scan that ended. */
    kOV_Host_PluginScan_End = 7,
    /* i1: slot; i2: width; i3: height, in pixels: the instrument's editor opened or asks for this size
     * (on the thread of that request). */
    kOV_Host_InstrumentWindowSizeChanged = 9,
    /* a: int*, the width; b: int*, the height (copies: writing them changes nothing); i1: bus id;
     * i2: position; as code 9 for an effect's editor. */
    kOV_Host_EffectWindowSizeChanged = 10,
    /* A request inside Initialize, with user data null: a: char[100] cleared, i1: 100; the host writes
     * its application name (UTF-8, terminated). Empty keeps "Scorra 2013". */
    kOV_Host_ApplicationName_Get = 11,
    /* ReWire mode only, on the ReWire link's thread after each process-function call: a: int*, the
     * transport-request word (cleared) that the host fills for the ReWire peer. */
    kOV_Host_TransportRequests = 12,
    /* As code 11 for the company name; empty keeps "Lumetra". */
    kOV_Host_CompanyName_Get = 13,
    /* a: const float*, one load per worker thread (fractions, as code 2), valid during the call;
     * i1: the number of worker threads. Every kOV_Engine_Idle while worker threads run. */
    kOV_Host_WorkerLoads = 14,
    /* i1: bus id; i2: position; i3: parameter id; f: the new value: an effect changed a parameter of
     * its own (its editor, its automation). A VST plug-in's change comes on the thread it reports it
     * on; an Audio Unit's at the next kOV_Engine_Idle. */
    kOV_Host_EffectParameterValueChanged = 15,
    /* i1: slot; i2: parameter id; f: the new value; as code 15 for an instrument. */
    kOV_Host_InstrumentParameterValueChanged = 16,
    /* i1: bus id; i2: position: the effect's parameter list changed (read it again), or the effect
     * failed and is bypassed for good. On the host's thread, or on the thread a VST plug-in reports
     * its change on. */
    kOV_Host_EffectParameterListChanged = 17,
    /* i1: slot; as code 17 for an instrument. */
    kOV_Host_InstrumentParameterListChanged = 18,
    /* ReWire mode only, inside kOV_Engine_Idle: i1: the peer's new sample rate in Hz; i2: its new
     * buffer size in frames. Playback was stopped and started again around the change. Not sent
     * when playback did not stop or a block did not end (a plug-in hanging in it): the engine keeps
     * its rate and size. */
    kOV_Host_DSPInfoReset = 19,
    /* The audio device in use was removed (after code 21 when it was playing); the engine has no
     * device now. On the audio library's notification thread. */
    kOV_Host_SelectedAudioDeviceUnavailable = 20,
    /* Playback stopped because the device in use was removed; as code 20. */
    kOV_Host_AudioStopped = 21,
    /* The list of audio devices changed: list them again, the ids may have moved; as code 20. */
    kOV_Host_AudioDeviceListChanged = 22,
    /* i1: what changed, 0 the input device's format, 1 the output device's rate, 2 one duplex
     * device's format; i2: the new sample rate in Hz. On a notification thread while playing. */
    kOV_Host_DeviceSampleRateChanged = 23,
    /* Inside Initialize, while the audio devices are listed: a: const char*, a device name or null;
     * i1: 0 the audio system as a whole, 1 one device; i2: 4; i3: 0 begins, 1 ends (also after a
     * failure), 2 a device named in a, 3 failed. */
    kOV_Host_InitializationProgress = 27
} OV_HOST_CALLBACK_CODE;

typedef enum OV_PLUGIN_API {
    kOV_PluginAPI_VST = 0,
    kOV_PluginAPI_AU = 1
} OV_PLUGIN_API;

/* driverType of OVAudioDeviceRecord. */
typedef enum OV_DRIVER_TYPE {
    kOV_Driver_Other = 0,
    kOV_Driver_DirectSound = 1,
    kOV_Driver_ASIO = 2,
    kOV_Driver_WASAPI = 3,
    kOV_Driver_CoreAudio = 10
} OV_DRIVER_TYPE;

#pragma pack(push, 1)

/* The host's transport state. The host owns it: the engine keeps one record, all zero at
 * kOV_Engine_Initialize (tempo 0, time signature 0/0, not playing), never advances it, and hands it
 * to every call of the process function, which writes what changes (a running transport moves
 * songPos and ppqPos in every block). As the process function leaves it, it goes on to every plug-in
 * for that block (VST time information, Audio Unit transport callbacks). A host that never writes it
 * gives every plug-in a stopped transport at 0 with tempo 0 and time signature 0/0: VST time
 * information with samplePos 0 and those values marked valid, an Audio Unit beat 0, tempo 0 and
 * sample 0, and 0 samples to the next bar or beat. In ReWire mode the peer's transport
 * replaces the record before each call. Positions are in quarter notes unless noted. */
typedef struct OVSyncInfo {
    double songPos;       /* milliseconds from the start of the song to the start of the block; plug-ins
                             get it in samples (VST samplePos, an Audio Unit's sample in the time line) */
    double ppqPos;        /* position of the block's start */
    double tempo;         /* beats (quarter notes) per minute */
    double barStartPos;   /* position of the current bar's start */
    double cycleStartPos; /* start of the cycle (loop) */
    double cycleEndPos;   /* end of the cycle */
    int32_t timeSigNumerator;
    int32_t timeSigDenominator;
    uint8_t playing;          /* non-zero while the transport plays */
    uint8_t cycleActive;      /* non-zero while the cycle is on */
    uint8_t transportChanged; /* non-zero in the block in which playing or cycling changed */
} OVSyncInfo;

/* One host MIDI event. */
typedef struct OVMIDIEvent {
    uint8_t status; /* MIDI status byte, channel included */
    uint8_t data1;
    uint8_t data2;
    uint8_t outPort; /* 0: to the instrument in slot; else a MIDI-out event of port outPort & 0x0F for the
                        ReWire peer */
    double timeMs;   /* from the block's start, 0 up to the block's length (blockMs): the event plays at
                        frame trunc(timeMs / blockMs * (frames - 1)); times at or below 0 (and NaN) at the
                        first frame, times at or past blockMs at the last. To land on frame k, give
                        (k + 0.5) * blockMs / (frames - 1); k * 1000 / rate lands every frame but the
                        first one frame early. */
    int32_t slot;    /* the instrument's slot; an empty slot drops the event */
} OVMIDIEvent;

/* The block's MIDI events. The engine never clears it: the process function writes numEvents in
 * every call (0 when it has none), else the last block's events play again. */
typedef struct OVMIDIEvents {
    uint32_t numEvents; /* valid events; counts above OV_MAX_MIDI_EVENTS are read as OV_MAX_MIDI_EVENTS */
    OVMIDIEvent events[OV_MAX_MIDI_EVENTS];
} OVMIDIEvents;

/* A plug-in's identity, as the plug-in lists give it: idA 0 and idB the unique ID for VST;
 * manufacturer and subtype four-character codes (first character most significant) for AU. */
typedef struct OVPluginUniqueID {
    int32_t idA;
    int32_t idB;
} OVPluginUniqueID;

typedef struct OVAudioDeviceRecord {
    int32_t deviceId;   /* the id the device opcodes take */
    int32_t driverType; /* OV_DRIVER_TYPE */
    char name[OV_NAME_FIELD_SIZE];
    uint8_t isASIO;             /* 1 when driverType is kOV_Driver_ASIO */
    int32_t defaultSampleRate;  /* Hz */
    int32_t maxInputs;          /* input channels */
    int32_t maxOutputs;         /* output channels */
    uint8_t isDefaultOutput;    /* 1 for the system's default output device */
} OVAudioDeviceRecord;

typedef struct OVPluginRecord {
    int32_t api; /* OV_PLUGIN_API */
    int32_t idA; /* with idB, the OVPluginUniqueID to add it by */
    int32_t idB;
    char name[OV_NAME_FIELD_SIZE];       /* a VST plug-in without a name shows its file name */
    char vendor[OV_NAME_FIELD_SIZE];
    char fileName[OV_PATH_FIELD_SIZE];   /* VST: the file name without .so or .vst; AU: empty */
    char subFolder[OV_PATH_FIELD_SIZE];  /* VST: its folder below the plug-in folder; AU: empty */
    uint8_t isInstrument;                /* 1 for an instrument (VST synth, AU music device) */
} OVPluginRecord;

typedef struct OVPresetRecord {
    int32_t index; /* what the Preset_Set opcodes take */
    char name[OV_NAME_FIELD_SIZE];
} OVPresetRecord;

/* An Audio Unit's parameter names are turned into ASCII: a Latin-1 letter loses its accent (é gives
 * e, ß gives ss), any other character outside ASCII becomes '?'.
 * Ids number the parameters listed from 0, in the plug-in's order. A VST plug-in's id is its
 * parameter index until a parameter is left out (an empty name, "reserved", "hidden", "n/a",
 * "unused", "unnamed" or "invalid index", or, for a plug-in that reports a VST version, one it does
 * not report as automatable): each later id is its index less the number left out before it. An Audio
 * Unit's ids are the engine's, not the unit's parameter ids: the Global, Input, Output and Group
 * scopes, then the Part scope per output element, each in the unit's order; a new list from the
 * unit (codes 17 and 18) numbers them afresh. */
typedef struct OVParameterRecord {
    uint32_t id; /* what the Parameter_Value opcodes take */
    char name[OV_NAME_FIELD_SIZE];
    float min;   /* lowest value: 0 for a VST plug-in */
    float max;   /* highest value: 1 for a VST plug-in */
} OVParameterRecord;

/* One channel's levels since the last read, as linear sample magnitudes (1.0 full scale). */
typedef struct OVAudioStatRecord {
    uint8_t clip;   /* 1 when a sample above 1.0001 was seen */
    float max;      /* highest point of the peak level, which falls by half every 100 ms */
    float hold;     /* highest block peak of the last 1000 ms */
    float lastPeak; /* the sample of largest magnitude of the last block, sign kept */
} OVAudioStatRecord;

#pragma pack(pop)

/* The host callback: the event code, its arguments (see OV_HOST_CALLBACK_CODE) and the user data
 * given to kOV_Engine_Initialize (null for codes 11 and 13). */
typedef int (*OVHostCallback)(int code, void* a, void* b, int i1, int i2, int i3, float f, void* userData);

/* The process function, called once per block on the audio thread (the device's, the offline
 * thread or the ReWire link's) while playing, before the block renders, also when the block then
 * stays silent. It never calls engineOpcode. On a device it returns well within the block's time.
 * Offline the engine renders as fast as it can: to end a render at a length of its own, the function
 * may wait in the block after it (the host then stops the recording), as long as the host releases
 * it before kOV_Engine_Audio_Stop, which waits for the block in progress.
 * - events: the block's MIDI events, to fill (numEvents in every call).
 * - sync: the transport record, to update.
 * - blockMs: the block's length in ms (1000 * frames / sample rate); frames: its length in frames.
 * - in: the device's input pair (in[0] left, in[1] right, frames floats each); null offline and in
 *   ReWire mode. Read only.
 * - mixA, mixB: two stereo buffers of the host's own audio ([0] left, [1] right, frames floats each,
 *   cleared before the call), valid during the call. The engine adds mixA to the send buses'
 *   output, before the master strip (its effects, gain, pan and meter treat it), and mixB to the
 *   master output after its strip; mixB is left out while recording.
 * - userData: as given to kOV_Engine_ProcessFunction_Set. */
typedef void (*OVProcessFunction)(OVMIDIEvents* events, OVSyncInfo* sync, double blockMs, int frames,
                                  float** in, float** mixA, float** mixB, void* userData);

/* The engine's single export, and its type for dlsym. */
typedef int (*OVEngineOpcodeFunction)(int opcode, void* a, void* b, int i1, int i2, int i3, float f);
__attribute__((visibility("default"))) int engineOpcode(int opcode, void* a, void* b, int i1, int i2, int i3,
                                                         float f);

#ifdef __cplusplus
#define OV_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define OV_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

OV_STATIC_ASSERT(sizeof(OVSyncInfo) == 59, "OVSyncInfo is 59 bytes");
OV_STATIC_ASSERT(offsetof(OVSyncInfo, ppqPos) == 8, "OVSyncInfo.ppqPos");
OV_STATIC_ASSERT(offsetof(OVSyncInfo, tempo) == 16, "OVSyncInfo.tempo");
OV_STATIC_ASSERT(offsetof(OVSyncInfo, barStartPos) == 24, "OVSyncInfo.barStartPos");
OV_STATIC_ASSERT(offsetof(OVSyncInfo, cycleStartPos) == 32, "OVSyncInfo.cycleStartPos");
OV_STATIC_ASSERT(offsetof(OVSyncInfo, cycleEndPos) == 40, "OVSyncInfo.cycleEndPos");
OV_STATIC_ASSERT(offsetof(OVSyncInfo, timeSigNumerator) == 48, "OVSyncInfo.timeSigNumerator");
OV_STATIC_ASSERT(offsetof(OVSyncInfo, timeSigDenominator) == 52, "OVSyncInfo.timeSigDenominator");
OV_STATIC_ASSERT(offsetof(OVSyncInfo, playing) == 56, "OVSyncInfo.playing");
OV_STATIC_ASSERT(offsetof(OVSyncInfo, cycleActive) == 57, "OVSyncInfo.cycleActive");
OV_STATIC_ASSERT(offsetof(OVSyncInfo, transportChanged) == 58, "OVSyncInfo.transportChanged");

OV_STATIC_ASSERT(sizeof(OVMIDIEvent) == 16, "OVMIDIEvent is 16 bytes");
OV_STATIC_ASSERT(offsetof(OVMIDIEvent, data1) == 1, "OVMIDIEvent.data1");
OV_STATIC_ASSERT(offsetof(OVMIDIEvent, data2) == 2, "OVMIDIEvent.data2");
OV_STATIC_ASSERT(offsetof(OVMIDIEvent, outPort) == 3, "OVMIDIEvent.outPort");
OV_STATIC_ASSERT(offsetof(OVMIDIEvent, timeMs) == 4, "OVMIDIEvent.timeMs");
OV_STATIC_ASSERT(offsetof(OVMIDIEvent, slot) == 12, "OVMIDIEvent.slot");
OV_STATIC_ASSERT(sizeof(OVMIDIEvents) == 524292, "OVMIDIEvents is 524292 bytes");
OV_STATIC_ASSERT(offsetof(OVMIDIEvents, events) == 4, "OVMIDIEvents.events");

OV_STATIC_ASSERT(sizeof(OVPluginUniqueID) == 8, "OVPluginUniqueID is 8 bytes");
OV_STATIC_ASSERT(offsetof(OVPluginUniqueID, idB) == 4, "OVPluginUniqueID.idB");

OV_STATIC_ASSERT(sizeof(OVAudioDeviceRecord) == 150, "OVAudioDeviceRecord is 150 bytes");
OV_STATIC_ASSERT(offsetof(OVAudioDeviceRecord, driverType) == 4, "OVAudioDeviceRecord.driverType");
OV_STATIC_ASSERT(offsetof(OVAudioDeviceRecord, name) == 8, "OVAudioDeviceRecord.name");
OV_STATIC_ASSERT(offsetof(OVAudioDeviceRecord, isASIO) == 136, "OVAudioDeviceRecord.isASIO");
OV_STATIC_ASSERT(offsetof(OVAudioDeviceRecord, defaultSampleRate) == 137, "OVAudioDeviceRecord.defaultSampleRate");
OV_STATIC_ASSERT(offsetof(OVAudioDeviceRecord, maxInputs) == 141, "OVAudioDeviceRecord.maxInputs");
OV_STATIC_ASSERT(offsetof(OVAudioDeviceRecord, maxOutputs) == 145, "OVAudioDeviceRecord.maxOutputs");
OV_STATIC_ASSERT(offsetof(OVAudioDeviceRecord, isDefaultOutput) == 149, "OVAudioDeviceRecord.isDefaultOutput");

OV_STATIC_ASSERT(sizeof(OVPluginRecord) == 781, "OVPluginRecord is 781 bytes");
OV_STATIC_ASSERT(offsetof(OVPluginRecord, idA) == 4, "OVPluginRecord.idA");
OV_STATIC_ASSERT(offsetof(OVPluginRecord, idB) == 8, "OVPluginRecord.idB");
OV_STATIC_ASSERT(offsetof(OVPluginRecord, name) == 12, "OVPluginRecord.name");
OV_STATIC_ASSERT(offsetof(OVPluginRecord, vendor) == 140, "OVPluginRecord.vendor");
OV_STATIC_ASSERT(offsetof(OVPluginRecord, fileName) == 268, "OVPluginRecord.fileName");
OV_STATIC_ASSERT(offsetof(OVPluginRecord, subFolder) == 524, "OVPluginRecord.subFolder");
OV_STATIC_ASSERT(offsetof(OVPluginRecord, isInstrument) == 780, "OVPluginRecord.isInstrument");

OV_STATIC_ASSERT(sizeof(OVPresetRecord) == 132, "OVPresetRecord is 132 bytes");
OV_STATIC_ASSERT(offsetof(OVPresetRecord, name) == 4, "OVPresetRecord.name");

OV_STATIC_ASSERT(sizeof(OVParameterRecord) == 140, "OVParameterRecord is 140 bytes");
OV_STATIC_ASSERT(offsetof(OVParameterRecord, name) == 4, "OVParameterRecord.name");
OV_STATIC_ASSERT(offsetof(OVParameterRecord, min) == 132, "OVParameterRecord.min");
OV_STATIC_ASSERT(offsetof(OVParameterRecord, max) == 136, "OVParameterRecord.max");

OV_STATIC_ASSERT(sizeof(OVAudioStatRecord) == 13, "OVAudioStatRecord is 13 bytes");
OV_STATIC_ASSERT(offsetof(OVAudioStatRecord, max) == 1, "OVAudioStatRecord.max");
OV_STATIC_ASSERT(offsetof(OVAudioStatRecord, hold) == 5, "OVAudioStatRecord.hold");
OV_STATIC_ASSERT(offsetof(OVAudioStatRecord, lastPeak) == 9, "OVAudioStatRecord.lastPeak");

#ifdef __cplusplus
}
#endif

#endif /* ORVANE_ENGINE_H */
