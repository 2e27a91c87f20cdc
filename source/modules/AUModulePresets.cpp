// Presets and state: the factory presets and preset files, the current preset,
// the state block (the unit's class info as XML) and the preset folders.

#include <cstring>
#include <new>

#include "OrvaneEngineManager.h"
#include "base/ConsoleLoggerMacro.h"
#include "modules/AUModule.h"
#include "modules/AUPresetKit.h"
#include "modules/AUState.h"
#include "platform/folders/Folders.h"

namespace orvane {

using namespace platform;

namespace {

constexpr size_t kPresetNameBytes = 512;
constexpr size_t kFileNameBytes = 2048;

void setLastError(const std::string& text) { EngineManager::getInstance()->setLastError(text); }

// The text as ASCII of at most room - 1 bytes; nullopt when it holds other characters.
std::optional<std::string> asciiText(const char* text, size_t room)
{
    if (text == nullptr)
        return std::nullopt;
    std::string out;
    // Stops at room - 1 bytes, so 512 allows 511, and characters past the cut are not examined.
    // room must be at least 1, since 0 would wrap around.
    for (const char* at = text; *at != '\0' && out.size() < room - 1; ++at) {
        if (static_cast<unsigned char>(*at) >= 0x80)
            return std::nullopt;
        out.push_back(*at);
    }
    return out;
}

// The length of the UTF-8 sequence that starts with lead; 0 for a byte that starts none.
size_t sequenceLength(unsigned char lead)
{
    if (lead < 0x80)
        return 1;
    if (lead >= 0xC2 && lead <= 0xDF)
        return 2;
    if (lead >= 0xE0 && lead <= 0xEF)
        return 3;
    if (lead >= 0xF0 && lead <= 0xF4)
        return 4;
    // Continuation bytes 0x80 to 0xBF end up here, as do 0xC0 and 0xC1, which could only start
    // overlong forms, and bytes above 0xF4, which lie beyond U+10FFFF.
    return 0;
}

// The text as UTF-8 of at most room - 1 bytes, cut between characters; nullopt
// when it is no UTF-8.
std::optional<std::string> utf8Text(const std::string& text, size_t room)
{
    std::string out;
    for (size_t at = 0; at < text.size();) {
        const auto lead = static_cast<unsigned char>(text[at]);
        const size_t length = sequenceLength(lead);
        // An embedded zero is refused because code that takes C strings would end the name there.
        // The length test stops a sequence that runs past the text: 0xE2 as the last byte asks for
        // 3 with 1 left.
        if (length == 0 || lead == 0 || at + length > text.size())
            return std::nullopt;
        for (size_t i = 1; i < length; ++i)
            if ((static_cast<unsigned char>(text[at + i]) & 0xC0) != 0x80)
                return std::nullopt;
        // With room 2048 and 2046 bytes taken, a 3-byte character would make 2049, over the limit
        // of 2047, so the text ends before it. What follows the cut is not checked.
        if (out.size() + length > room - 1)
            break;
        out.append(text, at, length);
        at += length;
    }
    return out;
}

}  // namespace

AudioUnitPropertyID AUModule::currentPresetProperty() const
{
    return _usesCurrentPreset ? kAudioUnitProperty_CurrentPreset : kAudioUnitProperty_PresentPreset;
}

void AUModule::readFactoryPresets()
{
    const AUPresetList* list = nullptr;
    uint32_t size = sizeof(list);
    const OSStatus read =
        AudioUnitGetProperty(_audioUnit, kAudioUnitProperty_FactoryPresets, kAudioUnitScope_Global, 0, &list, &size);
    // The property delivers a pointer, so any other size means list can't be used. Preset files
    // are then the only source of presets.
    if (read != noErr || size != sizeof(list) || list == nullptr) {
        addPresetFiles();
        if (!_presetNumbers.empty())
            ORV_LOG_I("no factory but files: " << _presetNumbers.size() << " for " << _name);
        return;
    }
    for (uint32_t i = 0; list->presets != nullptr && i < list->numberPresets && i < kMaxFactoryPresets; ++i) {
        const AUPreset& preset = list->presets[i];
        const std::optional<std::string> name = asciiText(preset.presetName, kPresetNameBytes);
        if (!name)
            continue;
        // The index is the position in the unit's list and stays so when an entry is skipped.
        // Preset numbers 10, 11 and 12 with an unusable second name give index 0 for 10 and 2 for
        // 12; 1 stays free.
        const auto index = static_cast<int>(i);
        _presetNumbers[index] = preset.presetNumber;
        _factoryPresetIndices[preset.presetNumber] = index;
        _factoryPresetNames[preset.presetNumber] = *name;
    }
    const size_t factory = _presetNumbers.size();
    ORV_LOG_I(" factory: " << factory << " for " << _name);
    addPresetFiles();
    if (_presetNumbers.size() != factory)
        ORV_LOG_I(" +files: " << _presetNumbers.size() << " for " << _name);

    AUPreset present{};
    size = sizeof(present);
    // Only the answer that the property is unknown switches to the older CurrentPreset; other
    // errors keep PresentPreset.
    if (AudioUnitGetProperty(_audioUnit, kAudioUnitProperty_PresentPreset, kAudioUnitScope_Global, 0, &present,
                             &size) == kAudioUnitErr_InvalidProperty) {
        _usesCurrentPreset = true;
        ORV_LOG_I(_name << " uses kAudioUnitProperty_CurrentPreset");
        size = sizeof(present);
        AudioUnitGetProperty(_audioUnit, kAudioUnitProperty_CurrentPreset, kAudioUnitScope_Global, 0, &present,
                             &size);
    }
}

void AUModule::addPresetFiles()
{
    // User files come last, so they get the highest indices, and when the same name occurs in two
    // domains the user's file replaces the other in _presetFileIndices.
    for (int16_t domain : {kNetworkDomain, kLocalDomain, kUserDomain}) {
        const std::optional<AUPresetTree> tree = CFTreeCreateFromAUPresetFilesInDomain(_audioUnit, domain);
        if (tree)
            processCFTreeNode(*tree);
    }
}

void AUModule::processCFTreeNode(const AUPresetTree& node)
{
    for (const AUPresetTree& child : node.children) {
        if (!child.children.empty())
            processCFTreeNode(child);
        else
            processCFURLRef(child.path);
    }
}

void AUModule::processCFURLRef(const std::string& path)
{
    const std::optional<std::string> kitName = CopyAUPresetNameFromCFURL(path);
    if (!kitName)
        return;
    const std::optional<std::string> name = utf8Text(*kitName, kFileNameBytes);
    if (!name)
        return;
    // Takes the highest index plus one instead of the size, because skipped factory presets leave
    // gaps: with indices 0 and 2 the size is 2, which is taken, and the file gets 3.
    const int index = _presetNumbers.empty() ? 0 : _presetNumbers.rbegin()->first + 1;
    _presetNumbers[index] = kPresetFileNumber;
    _presetFileURLs[index] = path;
    _presetFileNames[index] = *name;
    // Keyed by the name derived from the path, even if the document's own name replaces the
    // displayed one below. getCurrentPreset searches by this key, and of two files with one name
    // the later wins.
    _presetFileIndices[*name] = index;

    std::string error;
    // The preset is listed before its file is read, so a file that fails here keeps its entry
    // under the name from the path.
    const std::optional<AUStateDocument> document = readAUStateFile(path, auClassIdentity(_audioUnit), error);
    if (!document) {
        ORV_LOG_E("preset file " << path << " for " << _name << ": " << error);
        return;
    }
    if (document->name)
        _presetFileNames[index] = utf8Text(*document->name, kPresetNameBytes).value_or(std::string());
}

void AUModule::listPresets(std::map<int, std::string>& presets)
{
    for (const auto& [index, number] : _presetNumbers) {
        if (number == kPresetFileNumber)
            presets[index] = _presetFileNames[index];
        else
            presets[index] = _factoryPresetNames[number];
    }
}

bool AUModule::getCurrentPreset(int& index)
{
    AUPreset preset{};
    uint32_t size = sizeof(preset);
    if (_audioUnit == nullptr ||
        AudioUnitGetProperty(_audioUnit, currentPresetProperty(), kAudioUnitScope_Global, 0, &preset, &size) !=
            noErr ||
        size != sizeof(preset) || preset.presetName == nullptr) {
        setLastError("AudioUnitGetProperty kAudioUnitProperty_PresentPreset failed");
        return false;
    }
    const std::string name = asciiText(preset.presetName, kPresetNameBytes).value_or(std::string());
    // A file is matched by name before the factory numbers are tried: if the unit reports number 3
    // named Warm and a file is called Warm, the file's index is returned.
    if (const auto file = _presetFileIndices.find(name); file != _presetFileIndices.end()) {
        index = file->second;
        return true;
    }
    if (const auto factory = _factoryPresetIndices.find(preset.presetNumber); factory != _factoryPresetIndices.end()) {
        index = factory->second;
        return true;
    }
    ORV_LOG_E("AUModule::getCurrentPreset can't find where this preset comes from for " << _name);
    setLastError("unknown preset");
    return false;
}

bool AUModule::setCurrentPreset(int index)
{
    const auto found = _presetNumbers.find(index);
    if (_audioUnit == nullptr || found == _presetNumbers.end()) {
        setLastError("invalid preset index - factory");
        return false;
    }
    if (found->second == kPresetFileNumber) {
        const auto url = _presetFileURLs.find(index);
        if (url == _presetFileURLs.end()) {
            ORV_LOG_E("can't find url for: " << index << " for " << _name);
            setLastError("invalid preset index - file");
            return false;
        }
        std::string error;
        if (RestoreAUStateFromPresetFile(_audioUnit, url->second, error) != noErr) {
            ORV_LOG_E("preset file not restored for " << _name << ": " << error);
            setLastError("Preset file not restored: " + error);
            return false;
        }
    } else {
        const int number = found->second;
        // The name pointer refers to the string in _factoryPresetNames, which stays alive through
        // the call.
        const AUPreset preset{number, _factoryPresetNames[number].c_str()};
        const OSStatus status = AudioUnitSetProperty(_audioUnit, currentPresetProperty(), kAudioUnitScope_Global, 0,
                                                     &preset, sizeof(preset));
        if (status != noErr) {
            const std::string text =
                "kAudioUnitProperty_PresentPreset failed: " + std::to_string(status) + " for " + _name;
            ORV_LOG_E(text);
            setLastError(text);
            return false;
        }
    }
    // A preset can change many parameters at once, so listeners are told here for both kinds of
    // preset. A failure returns earlier and announces nothing.
    announceNewValues();
    return true;
}

bool AUModule::setCurrentPresetName(const std::string&)
{
    setLastError("Invalid operation");
    return false;
}

void AUModule::announceNewValues()
{
    const AudioUnitParameter any{_audioUnit, kAUParameterListener_AnyParameter, kAudioUnitScope_Global, 0};
    AUParameterListenerNotify(nullptr, nullptr, &any);
    for (AudioUnitScope scope : {kAudioUnitScope_Global, kAudioUnitScope_Input, kAudioUnitScope_Output}) {
        AudioUnitEvent event{};
        event.mEventType = kAudioUnitEvent_ParameterValueChange;
        event.mArgument.mParameter = AudioUnitParameter{_audioUnit, kAUParameterListener_AnyParameter, scope, 0};
        AUEventListenerNotify(_eventListener, this, &event);
    }
}

bool AUModule::saveChunk(unsigned char** data, int& size)
{
    const char* classInfo = nullptr;
    uint32_t infoSize = sizeof(classInfo);
    if (data == nullptr || _audioUnit == nullptr ||
        AudioUnitGetProperty(_audioUnit, kAudioUnitProperty_ClassInfo, kAudioUnitScope_Global, 0, &classInfo,
                             &infoSize) != noErr ||
        infoSize != sizeof(classInfo) || classInfo == nullptr) {
        setLastError("AudioUnitGetProperty kAudioUnitProperty_ClassInfo failed");
        return false;
    }
    // The unit's own text is read back as a property list, so the block is always one.
    std::string error;
    const std::optional<AUStateDocument> document =
        readAUState(classInfo, std::strlen(classInfo), auClassIdentity(_audioUnit), error);
    if (!document) {
        ORV_LOG_E("AUModule::saveChunk, the class info of " << _name << " is unusable: " << error);
        setLastError("Class info unusable: " + error);
        return false;
    }
    const size_t length = document->xml.size();
    // The previous block is freed here, before the size test and the allocation. A pointer from an
    // earlier saveChunk is dead from this point, even if this call fails.
    _chunkData.reset();
    if (length > static_cast<size_t>(INT32_MAX)) {
        setLastError("Couldn't allocate memory for data");
        ORV_LOG_E("AUModule::saveChunk, major memory problem cannot allocate: " << length << " for " << _name);
        return false;
    }
    // The nothrow form yields null instead of an exception, which lets a failed allocation end in
    // an error text and false.
    _chunkData.reset(new (std::nothrow) unsigned char[length]);
    if (!_chunkData) {
        setLastError("Couldn't allocate memory for data");
        ORV_LOG_E("AUModule::saveChunk, major memory problem cannot allocate: " << length << " for " << _name);
        return false;
    }
    // The block holds just the bytes of the XML with no terminating zero, so the caller must use
    // size. The module keeps ownership, and the pointer is valid until saveChunkEnd or the next
    // save.
    std::memcpy(_chunkData.get(), document->xml.data(), length);
    *data = _chunkData.get();
    size = static_cast<int>(length);
    return true;
}

bool AUModule::saveChunkEnd()
{
    // Pairs with one successful saveChunk; a second call in a row finds no block and fails.
    if (!_chunkData) {
        setLastError("No save data");
        return false;
    }
    _chunkData.reset();
    return true;
}

bool AUModule::loadChunk(unsigned char* data, int size)
{
    if (_audioUnit == nullptr) {
        setLastError("Audio Unit not open");
        return false;
    }
    std::string error;
    // A size of 0 or less skips the parser, since a cast of -1 to size_t would be enormous; the
    // error text is filled in below instead.
    const std::optional<AUStateDocument> document =
        size > 0 ? readAUState(data, static_cast<size_t>(size), auClassIdentity(_audioUnit), error) : std::nullopt;
    if (!document) {
        if (size <= 0)
            error = "empty state";
        ORV_LOG_E("AUModule::loadChunk refused for " << _name << ": " << error);
        setLastError("State not loaded: " + error);
        return false;
    }
    const char* xml = document->xml.c_str();
    // The property takes the address of a pointer, hence sizeof(xml), the pointer's size and not
    // the text's. The text lives in document, which must outlast the call.
    const OSStatus status =
        AudioUnitSetProperty(_audioUnit, kAudioUnitProperty_ClassInfo, kAudioUnitScope_Global, 0, &xml, sizeof(xml));
    if (status != noErr) {
        const std::string text = "kAudioUnitProperty_ClassInfo failed: " + std::to_string(status) + " for " + _name;
        ORV_LOG_E(text);
        setLastError(text);
        return false;
    }
    announceNewValues();
    return true;
}

// Presets use the same block as saveChunk: a savePreset while a chunk is still held frees that
// chunk, and either end call releases whichever is there.
bool AUModule::savePreset(unsigned char** data, int& size) { return saveChunk(data, size); }

bool AUModule::savePresetEnd() { return saveChunkEnd(); }

bool AUModule::loadPreset(unsigned char* data, int size) { return loadChunk(data, size); }

bool AUModule::getPresetPath(int domain, bool create, std::string& path)
{
    std::string folder;
    // The domain is tested before it is narrowed: 65537 would become 1 as an int16_t and ask for
    // another domain's folder.
    const OSStatus status = _audioUnit == nullptr || domain < INT16_MIN || domain > INT16_MAX
                                ? kPresetFolderNotFound
                                : FindPresetsDirForAU(_audioUnit, static_cast<int16_t>(domain), create, folder);
    if (status != noErr) {
        setLastError("Preset folder for AU returned " + std::to_string(status));
        return false;
    }
    // The limit includes a terminating zero, so the longest accepted path has kMaxPresetPathBytes
    // - 1 bytes. The caller's path is written only on success.
    if (folder.size() >= kMaxPresetPathBytes) {
        setLastError("Preset folder path is longer than " + std::to_string(kMaxPresetPathBytes - 1) + " bytes");
        return false;
    }
    path = folder;
    return true;
}

}  // namespace orvane
