#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "HostFields.h"
#include "OpcodeFamily.h"
#include "OrvaneEngine.h"
#include "modules/ModuleParameter.h"

// The steps the instrument and effect opcodes share: the registry id of a plug-in, creating and
// setting up its module, and the answers of the editor, preset, chunk, folder and list opcodes.
// Each family supplies the graph operation that reaches its module by slot or by bus and position.
namespace orvane {

class EngineManager;
class Module;

// Audio Unit component types ('aumu', 'aumf', 'aufx') as the registry ids write them.
constexpr uint32_t kAUInstrumentType = 1635085685u;
constexpr uint32_t kAUMusicEffectType = 1635085670u;
constexpr uint32_t kAUEffectType = 1635083896u;

// A VST plug-in (idA 0): its unique ID in signed decimal. An Audio Unit: the component type,
// manufacturer and subtype in unsigned decimal joined by "_".
std::string pluginRegistryId(const OVPluginUniqueID& id, uint32_t auType);

// A new module of the registry id, given its identity, initialised with the engine's DSP
// information and started when audio runs; null after the failure was reported (the registry's
// or the module's last-error text; the line "<opcode> failed for: <id>" when the registry has no
// module for the id).
std::unique_ptr<Module> newPluginModule(EngineManager& engine, const char* opcodeName, const std::string& id,
                                        const OVPluginUniqueID& identity);

// Slot numbers the host can give an instrument or an insert strip: not a bus id of the master
// (-1) or a send bus (10000 and up).
inline bool isInstrumentSlotNumber(int slot)
{
    return slot != OV_MASTER_BUS && slot < OV_SEND_BUS_BASE;
}

// An editor flag (shown, compositing, Cocoa) into the host's byte at out, written also when the
// read fails; get(bool&) is the graph's read.
template <class Get>
int answerFlag(void* out, Get&& get)
{
    if (out == nullptr)
        return inputParameterIsNull();
    bool flag = false;
    const bool read = get(flag);
    *static_cast<bool*>(out) = flag;
    return resultOf(read);
}

// The two-call preset list: list(std::map<int, std::string>&) is the graph's listing.
template <class List>
int answerPresetList(const OpcodeArgs& args, List&& list)
{
    using Entry = std::pair<int, std::string>;
    return answerListCall<OVPresetRecord, Entry>(
        args.a, args.b, args.i3,
        [&](std::vector<Entry>& entries) {
            std::map<int, std::string> presets;
            if (!list(presets))
                return 1;
            entries.assign(presets.begin(), presets.end());
            return 0;
        },
        [](OVPresetRecord& record, const Entry& preset) {
            record.index = preset.first;
            copyTextField(record.name, preset.second);
        });
}

// The two-call parameter list: list(std::vector<ModuleParameter>&) is the graph's listing.
template <class List>
int answerParameterList(const OpcodeArgs& args, List&& list)
{
    return answerListCall<OVParameterRecord, ModuleParameter>(
        args.a, args.b, args.i3,
        [&](std::vector<ModuleParameter>& parameters) { return list(parameters) ? 0 : 1; },
        [](OVParameterRecord& record, const ModuleParameter& parameter) {
            record.id = parameter.id;
            copyTextField(record.name, parameter.name);
            record.min = parameter.min;
            record.max = parameter.max;
        });
}

// A preset or chunk save: the module's buffer address into *a, its size into *b.
template <class Save>
int answerSave(const OpcodeArgs& args, Save&& save)
{
    if (args.a == nullptr || args.b == nullptr)
        return inputParameterIsNull();
    int size = 0;
    if (!save(static_cast<unsigned char**>(args.a), size))
        return 1;
    *static_cast<int*>(args.b) = size;
    return 0;
}

// A preset or chunk load of the host's image at a, i3 bytes long.
template <class Load>
int answerLoad(const char* opcodeName, const OpcodeArgs& args, Load&& load)
{
    if (args.a == nullptr)
        return inputParameterIsNull();
    if (args.i3 == 0)
        return failWith("Size parameter is 0");
    if (args.i3 < 0)
        return invalidParameterValue(opcodeName, args.i3);
    return resultOf(load(static_cast<unsigned char*>(args.a), args.i3));
}

// The preset folder in domain i3 into the host's path field b; *a == 1 asks to create it.
template <class Path>
int answerPresetPath(const OpcodeArgs& args, Path&& getPath)
{
    if (args.a == nullptr || args.b == nullptr)
        return inputParameterIsNull();
    const bool create = *static_cast<const uint8_t*>(args.a) == 1;
    std::string path;
    if (!getPath(args.i3, create, path) || path.empty())
        return 1;
    copyTextField(static_cast<char*>(args.b), OV_PATH_FIELD_SIZE, path);
    return 0;
}

// A preset name set from the host's zero-terminated text at a.
template <class SetName>
int answerPresetName(const OpcodeArgs& args, SetName&& setName)
{
    if (args.a == nullptr)
        return inputParameterIsNull();
    return resultOf(setName(std::string(static_cast<const char*>(args.a))));
}

// Name into a (when given) and identity into b (when given). An empty name fails; with
// emptyNameText it also sets "Name is empty". The identity's result replaces the name's.
template <class GetName, class GetIdentity>
int answerNameAndIdentity(const OpcodeArgs& args, bool emptyNameText, GetName&& getName,
                          GetIdentity&& getIdentity)
{
    if (args.a == nullptr && args.b == nullptr)
        return inputParameterIsNull();
    int result = 0;
    if (args.a != nullptr) {
        std::string name;
        getName(name);
        if (name.empty()) {
            if (emptyNameText)
                failWith("Name is empty");
            result = 1;
        } else {
            copyTextField(static_cast<char*>(args.a), OV_NAME_FIELD_SIZE, name);
        }
    }
    if (args.b != nullptr)
        result = resultOf(getIdentity(*static_cast<OVPluginUniqueID*>(args.b)));
    return result;
}

}  // namespace orvane
