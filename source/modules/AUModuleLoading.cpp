// Construction, init with the bus set-up, DSP changes and destruction.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "OrvaneEngineManager.h"
#include "base/ConsoleLoggerMacro.h"
#include "base/PlatformTools.h"
#include "graph/GraphManager.h"
#include "modules/AUModule.h"
#include "modules/DSPInfo.h"
#include "GUI/AUViewWindow.h"

namespace orvane {

using namespace platform;

namespace {

// The name the engine gives components as their host.
constexpr const char* kHostBundleIdentifier = "com.lumetra.OrvaneEngine";
// Counts a terminator's place, so a longer component name is cut to 255 characters.
constexpr size_t kNameBufferSize = 256;

// Taking an array of exactly five chars means four characters plus the terminating null, so a
// literal of another length does not compile.
constexpr uint32_t code(const char (&text)[5]) { return OV_FOUR_CC(text[0], text[1], text[2], text[3]); }

// A scanned per-bus count as the module uses it: wildcards become stereo,
// counts beyond what a bus may have are cut.
uint32_t usableChannels(int32_t scanned)
{
    // Any negative count is a wildcard here, not just -1: -1 and -2 both give 2 channels. Testing
    // the sign first also keeps a negative number out of the unsigned cast below, where it would
    // turn into a huge count. Zero passes through and means a side without channels.
    if (scanned < 0)
        return AUModule::kWildcardChannels;
    return std::min<uint32_t>(static_cast<uint32_t>(scanned), AUModule::kMaxChannelsPerBus);
}

// One 32-bit float per sample, each channel in a buffer of its own. Because the format is
// non-interleaved, the byte sizes describe a single channel: they stay 4 whether channels is 1 or
// 8.
AudioStreamBasicDescription streamFormat(double sampleRate, uint32_t channels)
{
    AudioStreamBasicDescription format{};
    format.mSampleRate = sampleRate;
    format.mFormatID = kAudioFormatLinearPCM;
    format.mFormatFlags = kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked | kAudioFormatFlagIsNonInterleaved;
    format.mBytesPerPacket = 4;
    format.mFramesPerPacket = 1;
    format.mBytesPerFrame = 4;
    format.mChannelsPerFrame = channels;
    format.mBitsPerChannel = 32;
    return format;
}

}  // namespace

// Only records the identity and the scanned counts; no component is opened until init. _name and
// _initialized belong to the base class, so they are assigned in the body rather than in the
// initialiser list.
AUModule::AUModule(const std::string& id, unsigned type, unsigned subType, unsigned manufacturer,
                   const std::string& name, int numInputs, int numOutputs)
    : _id(id), _type(type), _subType(subType), _manufacturer(manufacturer), _scannedInputs(numInputs),
      _scannedOutputs(numOutputs)
{
    _name = name;
    _initialized = false;
    // All three codes have to match. The flag makes init skip the registration for parameter list
    // events; the other property events are still registered.
    if (type == code("aufx") && subType == code("ampf") && manufacturer == code("LSIX")) {
        _noParameterListChanges = true;
        ORV_LOG_I("turning off parameter list changes for: " << name);
    }
}

// Takes things down in dependency order: the view while the unit still exists, then the listener
// whose registrations name the unit, then the unit itself. A virtual call made here, such as
// closeUI, resolves to this class's version even for a derived object.
AUModule::~AUModule()
{
    // Only an open view is closed, so deleting a module leaves the host's last error alone.
    if (_window != nullptr)
        closeUI(true);
    if (_eventListener != nullptr)
        AUListenerDispose(_eventListener);
    _eventListener = nullptr;
    disposeUnit();
}

// Shared by the destructor and failInit. Clearing the pointer makes a second call do nothing, so a
// destructor that runs after a failed init does not dispose the instance twice. The event listener
// must be gone before this is called.
void AUModule::disposeUnit()
{
    if (_audioUnit == nullptr)
        return;
    // A unit whose AudioUnitInitialize failed, in init or in setDSPInfo, has _initialized false
    // and goes straight to disposal.
    if (_initialized.load())
        AudioUnitUninitialize(_audioUnit);
    AudioComponentInstanceDispose(_audioUnit);
    _audioUnit = nullptr;
    _initialized = false;
}

// Usable from any stage of init, since a listener or unit that does not exist yet is skipped. It
// returns false in every case, so init can fail and report in one statement.
bool AUModule::failInit(const std::string& text, bool logIt)
{
    if (logIt)
        ORV_LOG_E(text);
    // No half-made unit stays behind: the module refuses everything from here on.
    if (_eventListener != nullptr)
        AUListenerDispose(_eventListener);
    _eventListener = nullptr;
    disposeUnit();
    _inputBusChans.clear();
    _outputBusChans.clear();
    _outputBufferLists.clear();
    _outputBufferCounts.clear();
    _numInputs = _numOutputs = 0;
    // Set after the clean-up, so that nothing done while disposing can replace the text the host
    // gets to read.
    EngineManager::getInstance()->setLastError(text);
    return false;
}

// The order matters: bus counts come before the layout, the layout and the largest block size
// before AudioUnitInitialize, and the buffers after the layout has settled the channels per bus. A
// failure up to and including AudioUnitInitialize goes through failInit; later property calls that
// fail do not make init fail.
bool AUModule::init(const Context* context, const DSPInfo* dspInfo)
{
    // Does not go through failInit, which would dispose the unit that is already in use.
    if (_audioUnit != nullptr) {
        // A second init leaves the open unit as it is.
        EngineManager::getInstance()->setLastError("Audio Unit already open for " + _name);
        return false;
    }
    _context = context;
    _dspInfo = dspInfo;
    if (dspInfo == nullptr)
        return failInit("No DSP information", false);

    // The two zeros are the component flags and their mask; a zero mask means flags do not narrow
    // the search.
    const AudioComponentDescription description{_type, _subType, _manufacturer, 0, 0};
    AudioComponent component = AudioComponentFindNext(nullptr, &description);
    if (component == nullptr)
        return failInit("Cannot find Component", false);

    std::string maker;
    std::string componentName;
    if (AudioComponentCopyName(component, componentName) == noErr) {
        if (componentName.size() >= kNameBufferSize)
            componentName.resize(kNameBufferSize - 1);
        // Component names usually read "Maker: Product", and the part before the first ": " is the
        // maker. Without that separator the whole name is used; it only goes into the log line
        // below.
        const size_t colon = componentName.find(": ");
        maker = colon == std::string::npos ? componentName : componentName.substr(0, colon);
    }

    AudioComponentInstance instance = nullptr;
    // The status is narrowed to 16 bits, so the message shows the low half of a wider code. The
    // null check beside it also catches a call that reports success but yields no instance.
    const auto opened = static_cast<int16_t>(AudioComponentInstanceNew(component, &instance));
    if (opened != 0 || instance == nullptr) {
        if (instance != nullptr)
            AudioComponentInstanceDispose(instance);
        return failInit("Error: " + std::to_string(opened) + " opening AU for " + _name, true);
    }
    _audioUnit = instance;
    ORV_LOG_I("loaded " << _name << " by " << maker);

    readBusCount(inputSide());
    readBusCount(outputSide());

    // Start values for the layout. layOutBusses keeps the channel total as it is for a single bus
    // and replaces it by channels times busses otherwise, so a side with no busses ends at 0
    // channels.
    _inputChannelsPerBus = usableChannels(_scannedInputs);
    _outputChannelsPerBus = usableChannels(_scannedOutputs);
    _numInputs = static_cast<int32_t>(_inputChannelsPerBus);
    _numOutputs = static_cast<int32_t>(_outputChannelsPerBus);

    // Both sides are asked for the scanned layout before either falls back to the unit's own
    // formats, so the formats read back are those that hold after both requests.
    const bool inputSecondCase = layOutBusses(inputSide());
    const bool outputSecondCase = layOutBusses(outputSide());
    if (inputSecondCase)
        layOutFromUnitFormats(inputSide());
    if (outputSecondCase)
        layOutFromUnitFormats(outputSide());

    // Also the base for the sizes of the output lists and the input supply further down, so it has
    // to be set before they are allocated. The unit is told the same number while it is still
    // uninitialised, as this property is not meant to change on an initialised unit.
    _bufferFrames = dspInfo->_bufferSize;
    const uint32_t maxFrames = _bufferFrames;
    AudioUnitSetProperty(_audioUnit, kAudioUnitProperty_MaximumFramesPerSlice, kAudioUnitScope_Global, 0, &maxFrames,
                         sizeof(maxFrames));

    // The struct below carries a reference obtained from this wrapper, which therefore stays in
    // scope until the property call has returned.
    const CFStringWrapper hostName(kHostBundleIdentifier);
    AUHostVersionIdentifier host{};
    host.hostName = hostName.getCFStringRef();
    host.hostVersion = AUNumVersion{0, 0x80, 0x00, 4};
    AudioUnitSetProperty(_audioUnit, kAudioUnitProperty_AUHostIdentifier, kAudioUnitScope_Global, 0, &host,
                         sizeof(host));

    if (AudioUnitInitialize(_audioUnit) != noErr)
        return failInit("AudioUnitInitialize failed for " + _name, true);
    // Set only after success: disposeUnit relies on it to decide whether the unit must be
    // uninitialised first.
    _initialized = true;

    if (dspInfo->_offline)
        setOfflineRender(true);

    // 0.1 and 0.01 are seconds: the notification interval and the granularity of value changes.
    // The user data is null because the module is passed as the object of each registration
    // instead, see registerPropertyEvent.
    AUEventListenerCreate(&AUModule::AUDispatchEventListenerProc, nullptr, 0.1, 0.01, &_eventListener);
    for (AudioUnitPropertyID property : {kAudioUnitProperty_PresentPreset, kAudioUnitProperty_CurrentPreset,
                                         kAudioUnitProperty_Latency, kAudioUnitProperty_TailTime})
        registerPropertyEvent(property);

    // The list is built before its change event is registered, so the listener follows list
    // changes only from a complete first list onward.
    createAllParameters();
    if (!_noParameterListChanges)
        registerPropertyEvent(kAudioUnitProperty_ParameterList);

    // Zero when the unit has no input bus, or has one bus with zero scanned channels; such a unit
    // gets no input callback. Otherwise each bus is given the callback, even one that the fallback
    // layout left out of _inputBusChans.
    if (_numInputs != 0) {
        const AURenderCallbackStruct callback{&AUModule::AUInputCallback, this};
        for (uint32_t bus = 0; bus < _numInputBusses; ++bus)
            AudioUnitSetProperty(_audioUnit, kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Input, bus,
                                 &callback, sizeof(callback));
    }

    _timeStamp = AudioTimeStamp{};
    _timeStamp.mSampleTime = 0.0;
    _timeStamp.mFlags = kAudioTimeStampSampleTimeValid;

    allocateOutputBuffers();
    allocateInputSupply();

    const HostCallbackInfo callbacks{this, &AUModule::AUDispatchGetBeatAndTempoCallback,
                                     &AUModule::AUDispatchGetMusicalTimeLocation,
                                     &AUModule::AUDispatchGetTransportState, nullptr};
    // A unit may know a shorter form of this struct, so it is offered only as many bytes as it
    // reports. With 8-byte pointers the five fields take 40 bytes: a unit reporting 32 gets the
    // first four, one reporting 48 gets 40, which keeps it from reading past the struct.
    uint32_t callbacksSize = sizeof(callbacks);
    if (AudioUnitGetPropertyInfo(_audioUnit, kAudioUnitProperty_HostCallbacks, kAudioUnitScope_Global, 0,
                                 &callbacksSize, nullptr) != noErr)
        callbacksSize = sizeof(callbacks);
    callbacksSize = std::min<uint32_t>(callbacksSize, sizeof(callbacks));
    AudioUnitSetProperty(_audioUnit, kAudioUnitProperty_HostCallbacks, kAudioUnitScope_Global, 0, &callbacks,
                         callbacksSize);

    refreshLatencyAndTail();
    readFactoryPresets();
    return true;
}

// A Side holds references to the module's fields, so the layout helpers can take it by value and
// still write the bus count, map and channel total straight into the module.
AUModule::Side AUModule::inputSide()
{
    return Side{kAudioUnitScope_Input, "input", _numInputBusses, _inputChannelsPerBus, _inputBusChans, _numInputs};
}

AUModule::Side AUModule::outputSide()
{
    return Side{kAudioUnitScope_Output, "output", _numOutputBusses, _outputChannelsPerBus, _outputBusChans,
                _numOutputs};
}

// A failed call or an answer of the wrong size counts as no busses. The limit is applied here,
// before the count sizes the maps and buffer lists or drives the loops. Whether the count is
// writable is only logged; the module never sets it.
void AUModule::readBusCount(Side side)
{
    uint32_t count = 0;
    uint32_t size = sizeof(count);
    if (AudioUnitGetProperty(_audioUnit, kAudioUnitProperty_ElementCount, side.scope, 0, &count, &size) != noErr ||
        size != sizeof(count))
        count = 0;
    if (count > kMaxBusses) {
        ORV_LOG_E(_name << " reports " << count << " " << side.word << " busses; " << kMaxBusses << " are used");
        count = kMaxBusses;
    }
    side.busses = count;
    if (count >= 2)
        ORV_LOG_I(count << " " << side.word << " busses for " << _name);
    Boolean writable = 0;
    if (AudioUnitGetPropertyInfo(_audioUnit, kAudioUnitProperty_ElementCount, side.scope, 0, nullptr, &writable) ==
            noErr &&
        writable != 0)
        ORV_LOG_I(_name << " " << side.word << " busses count is writable");
}

// The rate is read through _dspInfo at the time of the call, so _dspInfo must be set and current.
// init and setDSPInfo call this while the unit is uninitialised, when a stream format may be
// changed.
OSStatus AUModule::setStreamFormat(AudioUnitScope scope, uint32_t bus, uint32_t channels)
{
    const AudioStreamBasicDescription format = streamFormat(_dspInfo->_sampleRate, channels);
    return AudioUnitSetProperty(_audioUnit, kAudioUnitProperty_StreamFormat, scope, bus, &format, sizeof(format));
}

// Gives each bus the scanned channel count and numbers the channels through: 3 busses of 2
// channels start at 0, 2 and 4 and make 6 in total. Returns true when at least one bus of several
// refused its format, which tells init to run layOutFromUnitFormats for that side.
bool AUModule::layOutBusses(Side side)
{
    side.busChans.clear();
    if (side.busses == 1) {
        if (side.channels == 0)
            return false;
        const auto channels = static_cast<uint32_t>(side.channels);
        side.busChans[0] = BusChan{0, channels};
        const OSStatus status = setStreamFormat(side.scope, 0, channels);
        // With a single bus a refusal is only logged: the scanned count stays in the layout and no
        // fallback follows.
        if (status != noErr)
            ORV_LOG_E("Error setting " << side.word << " stream format: " << status << " for " << _name);
        return false;
    }
    side.channels = static_cast<int32_t>(side.channelsPerBus * side.busses);
    bool secondCase = false;
    for (uint32_t bus = 0; bus < side.busses; ++bus) {
        side.busChans[bus] = BusChan{bus * side.channelsPerBus, side.channelsPerBus};
        const OSStatus status = setStreamFormat(side.scope, bus, side.channelsPerBus);
        if (status != noErr) {
            ORV_LOG_E("Bus:" << bus << " Error setting " << side.word << " stream format: " << status << " for "
                             << _name);
            // The loop goes on after a refusal, so the remaining busses are still asked; the
            // fallback then replaces the whole map, not just the refused entry.
            secondCase = true;
        }
    }
    return secondCase;
}

// Rebuilds the side from what the unit itself reports, so busses may differ in width: formats of
// 2, 1 and 2 channels start at 0, 2 and 3 and make 5 in total.
void AUModule::layOutFromUnitFormats(Side side)
{
    const bool input = side.scope == kAudioUnitScope_Input;
    ORV_LOG_I((input ? "multi in bus - second case" : "multi out bus - second case"));
    side.busChans.clear();
    uint32_t first = 0;
    for (uint32_t bus = 0; bus < side.busses; ++bus) {
        AudioStreamBasicDescription format{};
        uint32_t size = sizeof(format);
        const OSStatus read =
            AudioUnitGetProperty(_audioUnit, kAudioUnitProperty_StreamFormat, side.scope, bus, &format, &size);
        // The bus gets no map entry and takes no channel numbers, so the next one continues at the
        // same first channel. allocateOutputBuffers later gives such an output bus an empty list.
        if (read != noErr || size != sizeof(format)) {
            ORV_LOG_E(std::string(input ? "multiInbus" : "multiOutbus") << " fail case failed! for " << bus << " : "
                                                                        << read);
            continue;
        }
        uint32_t channels = format.mChannelsPerFrame;
        if (channels > kMaxChannelsPerBus) {
            ORV_LOG_E(_name << " Bus:" << bus << " reports " << channels << " channels; " << kMaxChannelsPerBus
                            << " are used");
            channels = kMaxChannelsPerBus;
        }
        ORV_LOG_I(_name << " Bus:" << bus << " channels: " << channels);
        side.busChans[bus] = BusChan{first, channels};
        // The channel count goes back to the unit in the module's own sample format and rate. A
        // refusal here is logged and the entry kept, as there is no further fallback.
        const OSStatus set = setStreamFormat(side.scope, bus, channels);
        first += channels;
        if (set != noErr)
            ORV_LOG_E(_name << " Bus:" << bus << " fallback case Error setting " << side.word
                            << " stream format: " << set);
    }
    side.channels = static_cast<int32_t>(first);
}

// The layout made by init stays; each bus is told its channels again at the new rate.
void AUModule::setFormatsAgain(Side side)
{
    for (const auto& [bus, chan] : side.busChans) {
        if (chan.numChannels == 0)
            continue;
        const OSStatus status = setStreamFormat(side.scope, bus, chan.numChannels);
        if (status == noErr)
            continue;
        if (side.busses == 1)
            ORV_LOG_E("Error setting " << side.word << " stream format: " << status << " for " << _name);
        else
            ORV_LOG_E("Bus:" << bus << " Error setting " << side.word << " stream format: " << status << " for "
                             << _name);
    }
}

// The struct's buffer array is variable in length, so the block is sized by hand, with room for at
// least one buffer even when none is used. It comes from calloc because FreeList releases it with
// free().
AUModule::BufferList AUModule::makeBufferList(uint32_t buffers, uint32_t byteSize)
{
    const size_t bytes = offsetof(AudioBufferList, mBuffers) + std::max<uint32_t>(buffers, 1) * sizeof(AudioBuffer);
    BufferList list(static_cast<AudioBufferList*>(std::calloc(1, bytes)));
    if (!list)
        throw std::bad_alloc();
    list->mNumberBuffers = buffers;
    // One single-channel buffer per channel, matching the non-interleaved format. A null data
    // pointer in a list passed to AudioUnitRender lets the unit supply its own memory.
    for (uint32_t i = 0; i < buffers; ++i)
        list->mBuffers[i] = AudioBuffer{1, byteSize, nullptr};
    return list;
}

// The frames of one channel follow those of the one before: with 2 channels and 512 frames a bus
// has 1024 floats and channel 1 starts at 512. Reassigning can move the storage, so no render may
// be using it; setDSPInfo calls this with the gate closed.
void AUModule::allocateInputSupply()
{
    _inputSupply.clear();
    for (const auto& [bus, chan] : _inputBusChans)
        if (chan.numChannels > 0)
            _inputSupply[bus].assign(static_cast<size_t>(chan.numChannels) * _bufferFrames, 0.0f);
}

// Makes a list for each output bus, even one without channels, so that the vectors can be indexed
// by bus number. The channel count is stored separately, which lets setDSPInfo walk the buffers
// without relying on mNumberBuffers.
void AUModule::allocateOutputBuffers()
{
    _outputBufferLists.clear();
    _outputBufferCounts.clear();
    _missingBuffersLogged.reset();
    if (_numOutputBusses == 0)
        return;
    const uint32_t byteSize = _bufferFrames * 4;
    for (uint32_t bus = 0; bus < _numOutputBusses; ++bus) {
        const auto found = _outputBusChans.find(bus);
        const uint32_t channels = found == _outputBusChans.end() ? 0 : found->second.numChannels;
        _outputBufferLists.push_back(makeBufferList(channels, byteSize));
        _outputBufferCounts.push_back(channels);
    }
    // The marks start at zero. 64 bits per bus are enough because a bus is cut to
    // kMaxChannelsPerBus, which is 64; raising that limit would need wider marks.
    _missingBuffersLogged = std::make_unique<std::atomic<uint64_t>[]>(_numOutputBusses);
}

void AUModule::setOfflineRender(bool on)
{
    const uint32_t value = on ? 1 : 0;
    // Only a refusal because the unit is initialised is logged; other errors, such as an
    // unsupported property, pass silently. _offlineRender takes the requested value whatever the
    // unit answered.
    if (AudioUnitSetProperty(_audioUnit, kAudioUnitProperty_OfflineRender, kAudioUnitScope_Global, 0, &value,
                             sizeof(value)) == kAudioUnitErr_Initialized)
        ORV_LOG_E("kAudioUnitProperty_OfflineRender failed for: " << _name);
    _offlineRender = on;
}

uint32_t AUModule::readSeconds(AudioUnitPropertyID property)
{
    double seconds = 0.0;
    uint32_t size = sizeof(seconds);
    if (_audioUnit == nullptr || _dspInfo == nullptr ||
        AudioUnitGetProperty(_audioUnit, property, kAudioUnitScope_Global, 0, &seconds, &size) != noErr ||
        size != sizeof(seconds))
        seconds = 0.0;
    // Part samples are dropped: 0.0125 s at 44100 Hz is 551.25 and gives 551. Infinite, NaN, zero
    // and negative results become 0, while large finite ones are cut to the limit before the cast,
    // which would be undefined for a value beyond uint32_t.
    const double samples = std::trunc(_dspInfo->_sampleRate * seconds);
    if (!std::isfinite(samples) || samples <= 0.0)
        return 0;
    return samples >= GraphManager::kMaxCompensationSamples ? GraphManager::kMaxCompensationSamples
                                                            : static_cast<uint32_t>(samples);
}

// Latency is announced on each call, even when unchanged; the tail is announced only when it
// differs from the stored value.
void AUModule::refreshLatencyAndTail()
{
    const uint32_t latency = readSeconds(kAudioUnitProperty_Latency);
    _latency = latency;
    ORV_LOG_I(_name << " global latency is: " << latency << " samples");
    fireLatencyChanged(latency);

    const uint32_t tail = readSeconds(kAudioUnitProperty_TailTime);
    if (tail != _tail.load()) {
        _tail = tail;
        ORV_LOG_I(_name << " tail time is: " << tail << " samples");
        fireTailChanged(tail);
    }
}

// Needs both the listener and the unit. Passing this as the object ties the event to the module,
// so the module must outlive the listener; the destructor disposes the listener first.
void AUModule::registerPropertyEvent(AudioUnitPropertyID property)
{
    AudioUnitEvent event{};
    event.mEventType = kAudioUnitEvent_PropertyChange;
    event.mArgument.mProperty = AudioUnitProperty{_audioUnit, property, kAudioUnitScope_Global, 0};
    AUEventListenerAddEventType(_eventListener, this, &event);
}

void AUModule::setDSPInfo(const DSPInfo* dspInfo)
{
    // Without DSP information the unit keeps the one it has.
    if (dspInfo == nullptr)
        return;
    // Without an instance there is nothing to reconfigure, so the base class alone handles the new
    // information.
    if (_audioUnit == nullptr) {
        Module::setDSPInfo(dspInfo);
        return;
    }
    // Renders are kept out from here until the gate opens again, while formats, supply and buffer
    // sizes change. An early return added in between would leave the gate closed.
    _renderGate.close();
    // Comes before setFormatsAgain, which takes the new sample rate through _dspInfo.
    Module::setDSPInfo(dspInfo);
    // Formats and the largest block size can be changed only on an uninitialised unit, hence the
    // round trip through AudioUnitUninitialize and AudioUnitInitialize.
    if (_initialized.load())
        AudioUnitUninitialize(_audioUnit);
    _initialized = false;
    setFormatsAgain(inputSide());
    setFormatsAgain(outputSide());
    _bufferFrames = dspInfo->_bufferSize;
    const uint32_t maxFrames = _bufferFrames;
    AudioUnitSetProperty(_audioUnit, kAudioUnitProperty_MaximumFramesPerSlice, kAudioUnitScope_Global, 0, &maxFrames,
                         sizeof(maxFrames));
    if (dspInfo->_offline)
        setOfflineRender(true);
    // On failure the instance stays open with _initialized false, so a later DSP change tries to
    // initialise it again.
    if (AudioUnitInitialize(_audioUnit) != noErr)
        ORV_LOG_E("setDSPInfo - AudioUnitInitialize failed for: " << _name);
    else
        _initialized = true;
    allocateInputSupply();
    // The lists keep their buffers; only the size they announce follows the block.
    for (size_t bus = 0; bus < _outputBufferLists.size(); ++bus)
        for (uint32_t i = 0; i < _outputBufferCounts[bus]; ++i)
            _outputBufferLists[bus]->mBuffers[i].mDataByteSize = _bufferFrames * 4;
    _renderGate.open();
    // Run last because latency in samples depends on the new rate, and a unit may report other
    // times once reinitialised. The change notices go out with the gate already open.
    refreshLatencyAndTail();
}

}  // namespace orvane
