// Programs, banks and chunks of the hosted plug-in as fxp and fxb images: a
// preset is the current program, a chunk the whole bank. A saved block is the
// module's save buffer, valid until the matching end operation or the next save.

#include <algorithm>
#include <cstring>
#include <limits>

#include "OrvaneEngineManager.h"
#include "base/ConsoleLoggerMacro.h"
#include "modules/VSTBank.h"
#include "modules/VSTModule.h"

namespace orvane {

namespace {

// Saving reads the plug-in's state into a VSTBank image, either as one opaque chunk or parameter
// by parameter, as hasProgramChunks decides, and holdSaved serialises it into _saveBuffer for the
// caller. Loading goes the other way: the image is parsed, its kind and plug-in ID are checked,
// and only then is anything sent to the plug-in. Without chunks a bank is reached by making each
// program current in turn, after which the earlier selection is restored. Presets and chunks share
// the one save buffer.
constexpr size_t kProgramNameBuffer = 128;
// The largest chunk an image can carry (a bank chunk image's header included).
constexpr VstIntPtr kMaxChunk = std::numeric_limits<std::int32_t>::max() - VSTBank::kBankChunkOffset;

// Returns false so that a caller can record the error and leave in a single statement.
bool fail(const std::string& text)
{
    EngineManager::getInstance()->setLastError(text);
    return false;
}

bool failLogged(const std::string& text)
{
    ORV_LOG_E(text);
    return fail(text);
}

}  // namespace

int VSTModule::pluginParameterCount() const
{
    // The plug-in's own number is not used as it comes: a negative count becomes 0, one above
    // kMaxParameters is cut to it, and no plug-in gives 0.
    return hasPlugin() ? std::clamp(_effect->numParams, 0, kMaxParameters) : 0;
}

int VSTModule::pluginProgramCount() const
{
    return hasPlugin() ? std::clamp(_effect->numPrograms, 0, kMaxPrograms) : 0;
}

// Chooses the format when saving, and when loading decides whether a chunk image may be sent at
// all.
bool VSTModule::hasProgramChunks() const
{
    return hasPlugin() && (_effect->flags & effFlagsProgramChunks) != 0;
}

std::string VSTModule::currentProgramName()
{
    char name[kProgramNameBuffer] = {};
    dispatchVST(effGetProgramName, 0, 0, name, 0.0f, false);
    name[kProgramNameBuffer - 1] = '\0';
    return name;
}

void VSTModule::setProgramNameVST(const std::string& name)
{
    // A buffer of the plug-in's own, so a plug-in that writes back reaches no string of ours.
    char buffer[kProgramNameBuffer] = {};
    // Copies at most 127 bytes; the zeroed remainder terminates the name.
    std::memcpy(buffer, name.data(), std::min(name.size(), kProgramNameBuffer - 1));
    dispatchVST(effSetProgramName, 0, 0, buffer, 0.0f, false);
}

// The plug-in's chunk (index 1: the current program, 0: the bank); null and 0
// when it answers none, a null pointer, or a size no image can carry.
const void* VSTModule::chunkVST(int index, int& size, const char* logPrefix)
{
    // The plug-in sets this pointer to memory of its own; nothing here frees it.
    void* data = nullptr;
    const VstIntPtr answer = dispatchVST(effGetChunk, index, 0, &data, 0.0f, false);
    ORV_LOG_I(logPrefix << getName() << "effGetChunk returned: " << answer);
    // The size is checked as VstIntPtr, before the cast to int could cut a larger value short.
    if (answer <= 0 || answer > kMaxChunk || data == nullptr) {
        size = 0;
        return nullptr;
    }
    size = static_cast<int>(answer);
    return data;
}

bool VSTModule::holdSaved(const VSTBank& image, unsigned char** data, int& length)
{
    // The previous block is released first, so pointers from an earlier save are invalid from here
    // on, even if this save fails.
    _saveBuffer.reset();
    unsigned char* out = nullptr;
    int size = 0;
    if (!image.saveBankToChar(out, size))
        return fail("Failed to save to memory");
    _saveBuffer.reset(out);
    length = size;
    // data may be null: the block is still held and its length reported.
    if (data)
        *data = _saveBuffer.get();
    return true;
}

bool VSTModule::savePreset(unsigned char** data, int& length)
{
    if (!hasPlugin())
        return fail("No VST effect");
    VSTBank image;
    if (hasProgramChunks()) {
        // If the plug-in gives no chunk, the image stays unfilled and the isLoaded check below
        // reports it, as it does for a failed setSize.
        int size = 0;
        const void* chunk = chunkVST(1, size, "savePreset() ");
        if (chunk && image.setSize(size, true)) {
            image.setChunkPreset(chunk);
            image.setProgramPresetName(currentProgramName().c_str());
        }
    } else if (image.setSize(1, pluginParameterCount(), true)) {
        image.setProgramPresetName(currentProgramName().c_str());
        for (int i = 0; i < pluginParameterCount(); ++i)
            image.setProgPresetParm(i, getParameterVST(i));
    }
    if (!image.isLoaded()) {
        ORV_LOG_E("Preset could not be saved for this plugin");
        length = 0;
        return fail("Empty data from plugin");
    }
    image.getProgramFxID(_effect->uniqueID);
    image.getProgramFxVersion(_effect->version);
    return holdSaved(image, data, length);
}

bool VSTModule::saveChunk(unsigned char** data, int& length)
{
    if (!hasPlugin())
        return fail("No VST effect");
    VSTBank image;
    if (hasProgramChunks()) {
        int size = 0;
        const void* chunk = chunkVST(0, size, "VST::saveChunk() ");
        if (chunk) {
            if (!image.setSize(size, false)) {
                ORV_LOG_E("VST::saveChunk " << getName() << " alloc failed");
                return fail("Failed to allocate memory");
            }
            image.setChunk(chunk);
        }
    } else if (image.setSize(pluginProgramCount(), pluginParameterCount(), false)) {
        // getParameterVST and currentProgramName read the current program only, so each program is
        // selected in turn. With three programs and 1 current, the calls select 0, 1, 2 and then 1
        // again.
        const VstIntPtr current = dispatchVST(effGetProgram, 0, 0, nullptr, 0.0f, false);
        for (int p = 0; p < pluginProgramCount(); ++p) {
            dispatchVST(effSetProgram, 0, p, nullptr, 0.0f, false);
            image.setProgramName(p, currentProgramName().c_str());
            for (int i = 0; i < pluginParameterCount(); ++i)
                image.setProgParm(p, i, getParameterVST(i));
        }
        dispatchVST(effSetProgram, 0, current, nullptr, 0.0f, false);
    }
    if (!image.isLoaded()) {
        ORV_LOG_E("Chunk could not be saved for this plugin");
        length = 0;
        return fail("Chunk could not be saved");
    }
    // loadChunk compares this ID with the plug-in's uniqueID and refuses an image that belongs to
    // another one.
    image.setFxID(_effect->uniqueID);
    image.setFxVersion(_effect->version);
    return holdSaved(image, data, length);
}

bool VSTModule::savePresetEnd()
{
    // A second end call without a save in between fails, because the first one emptied the buffer.
    if (!_saveBuffer)
        return fail("No save data");
    _saveBuffer.reset();
    return true;
}

bool VSTModule::saveChunkEnd()
{
    // Both kinds of save use _saveBuffer, so the release is the same.
    return savePresetEnd();
}

bool VSTModule::loadPreset(unsigned char* data, int length)
{
    VSTBank image;
    // Bank images parse too, so their two magics are turned away here; loadChunk does the reverse.
    if (!image.loadBank(data, length) || image.getMagic() == VSTBank::kBankMagic ||
        image.getMagic() == VSTBank::kBankChunkMagic) {
        ORV_LOG_E("Preset could not be loaded for this plugin");
        return fail("Preset could not be loaded");
    }
    if (!hasPlugin())
        return fail("No VST effect");
    if (image.getFxID() != _effect->uniqueID) {
        ORV_LOG_E("This preset is not made for this plugin");
        return fail("Preset is not made for this plugin");
    }
    if (image.isChunk()) {
        // Chunk data means something only to a plug-in that handles chunks, so without the flag it
        // is refused and not sent.
        if (!hasProgramChunks())
            return failLogged("Wrong type of preset for this plugin");
        // Index 1 addresses the current program alone. The cast is needed because the dispatcher
        // takes a non-const pointer.
        dispatchVST(effSetChunk, 1, image.getChunkPresetSize(), const_cast<unsigned char*>(image.getChunkPreset()),
                    0.0f, false);
        setProgramNameVST(image.getChunkPresetName());
        return true;
    }
    setProgramNameVST(image.getProgramPresetName());
    // The smaller count wins: 12 saved values for a plug-in with 8 parameters set the first 8,
    // while 5 saved values leave the last three as they were.
    const int count = std::min(image.getNumPresetParams(), pluginParameterCount());
    for (int i = 0; i < count; ++i)
        setParameterVST(i, image.getProgPresetParm(i));
    return true;
}

bool VSTModule::loadChunk(unsigned char* data, int length)
{
    VSTBank image;
    if (!image.loadBank(data, length) || image.getMagic() == VSTBank::kProgramMagic ||
        image.getMagic() == VSTBank::kProgramChunkMagic)
        return failLogged("Chunk could not be loaded for this plugin");
    if (!hasPlugin())
        return fail("No VST effect");
    if (image.getFxID() != _effect->uniqueID)
        return failLogged("This chunk is not made for this plugin");
    if (image.isChunk()) {
        if (!hasProgramChunks())
            return failLogged("Wrong type of chunk for this plugin");
        // Index 0 hands over the whole bank; the plug-in restores its programs itself, so the loop
        // below is not needed.
        dispatchVST(effSetChunk, 0, image.getChunkSize(), const_cast<unsigned char*>(image.getChunk()), 0.0f,
                    false);
        return true;
    }
    // Remembered because the loop changes the selection, and restored at the end so that loading a
    // bank keeps the user's program number.
    const VstIntPtr current = dispatchVST(effGetProgram, 0, 0, nullptr, 0.0f, false);
    // Programs beyond the image's count keep their contents; surplus programs in the image are
    // ignored.
    const int programs = std::min(image.getNumPrograms(), pluginProgramCount());
    for (int p = 0; p < programs; ++p) {
        // The program must be current first, since the name and parameter calls that follow act on
        // the current one.
        dispatchVST(effSetProgram, 0, p, nullptr, 0.0f, false);
        setProgramNameVST(image.getProgramName(p));
        const int count = std::min(image.getProgNumParams(p), pluginParameterCount());
        for (int i = 0; i < count; ++i)
            setParameterVST(i, image.getProgParm(p, i));
    }
    dispatchVST(effSetProgram, 0, current, nullptr, 0.0f, false);
    return true;
}

// Fails for every request and leaves the path argument untouched.
bool VSTModule::getPresetPath(int, bool, std::string&)
{
    ORV_LOG_E("VSTModule::getPresetPath, no preset folder for: " << getName());
    return fail("A VST plug-in has no preset folder");
}

}  // namespace orvane
