/*
 * Turns the host's instrument opcodes into calls on the engine's graph. Each handler picks its
 * operands out of the generic OpcodeArgs, with the slot in i1, and leaves the work to a graph
 * method. Plain actions go through resultOf(), which makes true 0 and false 1, while queries hand
 * the graph's answer back through the host's pointer by way of shared helpers. Adding is the
 * exception: it first builds a module, then passes its ownership to the graph.
 */
#include "InstrumentOpcodes.h"

#include "HostFields.h"
#include "PluginOpcodeSteps.h"
#include "graph/GraphManager.h"
#include "modules/Module.h"

namespace orvane {

int opInstrumentAdd(EngineManager& engine, const OpcodeArgs& args)
{
    if (args.a == nullptr)
        return inputParameterIsNull();
    // The slot is checked before the module is built, so a bad number costs no plug-in load.
    if (!isInstrumentSlotNumber(args.i1))
        return invalidParameterValue("kOV_Engine_Instrument_Add", args.i1);
    // Copied out of the host's memory, so the later steps work on one unchanging identity.
    const OVPluginUniqueID identity = *static_cast<const OVPluginUniqueID*>(args.a);
    std::unique_ptr<Module> module = newPluginModule(engine, "kOV_Engine_Instrument_Add",
                                                     pluginRegistryId(identity, kAUInstrumentType), identity);
    // The graph gets a bare pointer and owns it only when it answers true. If it refuses, the
    // unique_ptr still holds the module and destroys it on return; if none was built, the graph is
    // not called.
    if (module == nullptr || !engineGraph().addInstrument(args.i1, module.get()))
        return 1;
    (void)module.release();  // the graph's now
    return 0;
}

int opInstrumentRemove(EngineManager&, const OpcodeArgs& args)
{
    // Only the exact value 1 turns the flag on; 2, for example, counts as false.
    return resultOf(engineGraph().removeInstrument(args.i1, args.i2 == 1));
}

int opInstrumentInfoGet(EngineManager&, const OpcodeArgs& args)
{
    GraphManager& graph = engineGraph();
    return answerNameAndIdentity(
        args, true, [&](std::string& name) { return graph.getInstrumentName(args.i1, name); },
        [&](OVPluginUniqueID& id) { return graph.getInstrumentUniqueID(args.i1, id); });
}

int opInstrumentGUIShow(EngineManager&, const OpcodeArgs& args)
{
    if (args.a == nullptr)
        return inputParameterIsNull();
    return resultOf(engineGraph().showInstrumentUI(args.i1, args.a));
}

int opInstrumentGUIClose(EngineManager&, const OpcodeArgs& args)
{
    return resultOf(engineGraph().closeInstrumentUI(args.i1));
}

int opInstrumentGUIIsShown(EngineManager&, const OpcodeArgs& args)
{
    return answerFlag(args.a, [&](bool& shown) { return engineGraph().isInstrumentUIShown(args.i1, shown); });
}

int opInstrumentGUINeedCompositing(EngineManager&, const OpcodeArgs& args)
{
    return answerFlag(args.a, [&](bool& composite) { return engineGraph().isInstrumentUIComposite(args.i1, composite); });
}

int opInstrumentGUINeedCocoa(EngineManager&, const OpcodeArgs& args)
{
    return answerFlag(args.a, [&](bool& cocoa) { return engineGraph().isInstrumentUICocoa(args.i1, cocoa); });
}

int opInstrumentSendGainSet(EngineManager&, const OpcodeArgs& args)
{
    return resultOf(engineGraph().setInstrumentSendGain(args.i1, args.i2, args.f));
}

int opInstrumentSendGainGet(EngineManager&, const OpcodeArgs& args)
{
    // A failed read leaves the host's value as it was. The template argument sets the type written
    // through the pointer, so the host must pass the address of a float here, but of a double for
    // the latency and of an int for the current preset.
    return answerValue<float>(args.a,
                              [&](float& gain) { return engineGraph().getInstrumentSendGain(args.i1, args.i2, gain); });
}

// The whole graph's latency in milliseconds, whatever the slot.
int opInstrumentLatencyGet(EngineManager&, const OpcodeArgs& args)
{
    // The getter answers true in every case, so a null pointer is the only thing that makes this
    // opcode fail.
    return answerValue<double>(args.a, [](double& ms) {
        ms = engineGraph().getGraphLatency();
        return true;
    });
}

int opInstrumentPresetList(EngineManager&, const OpcodeArgs& args)
{
    return answerPresetList(args, [&](std::map<int, std::string>& presets) {
        return engineGraph().listInstrumentPresets(args.i1, presets);
    });
}

int opInstrumentPresetSet(EngineManager&, const OpcodeArgs& args)
{
    // The preset comes from i3, not from i2 as the parameter id does.
    return resultOf(engineGraph().setInstrumentCurrentPreset(args.i1, args.i3));
}

int opInstrumentPresetGet(EngineManager&, const OpcodeArgs& args)
{
    return answerValue<int>(args.a, [&](int& index) { return engineGraph().getInstrumentCurrentPreset(args.i1, index); });
}

int opInstrumentPresetSave(EngineManager&, const OpcodeArgs& args)
{
    // First step of a save: the graph supplies the address and size of the data. The end opcode
    // for the same slot is the second step and needs no more than the slot.
    return answerSave(args, [&](unsigned char** data, int& size) {
        return engineGraph().saveInstrumentPreset(args.i1, data, size);
    });
}

int opInstrumentPresetSaveEnd(EngineManager&, const OpcodeArgs& args)
{
    return resultOf(engineGraph().saveInstrumentPresetEnd(args.i1));
}

int opInstrumentPresetLoad(EngineManager&, const OpcodeArgs& args)
{
    return answerLoad("kOV_Engine_Instrument_Preset_Load", args, [&](unsigned char* data, int size) {
        return engineGraph().loadInstrumentPreset(args.i1, data, size);
    });
}

int opInstrumentPresetDirectoryGet(EngineManager&, const OpcodeArgs& args)
{
    return answerPresetPath(args, [&](int domain, bool create, std::string& path) {
        return engineGraph().getInstrumentPresetPath(args.i1, domain, create, path);
    });
}

int opInstrumentPresetNameSet(EngineManager&, const OpcodeArgs& args)
{
    return answerPresetName(
        args, [&](const std::string& name) { return engineGraph().setInstrumentCurrentPresetName(args.i1, name); });
}

int opInstrumentParameterList(EngineManager&, const OpcodeArgs& args)
{
    return answerParameterList(args, [&](std::vector<ModuleParameter>& parameters) {
        return engineGraph().listInstrumentParameters(args.i1, parameters);
    });
}

int opInstrumentParameterValueGet(EngineManager&, const OpcodeArgs& args)
{
    return answerValue<float>(args.a, [&](float& value) {
        // The unsigned parameter id travels in a signed field, and the cast restores it: -1
        // becomes 4294967295. The setter does the same, so both name the same parameter.
        return engineGraph().getInstrumentParameterValue(args.i1, static_cast<unsigned>(args.i2), value);
    });
}

int opInstrumentParameterValueSet(EngineManager&, const OpcodeArgs& args)
{
    return resultOf(engineGraph().setInstrumentParameterValue(args.i1, static_cast<unsigned>(args.i2), args.f));
}

int opInstrumentChunkSave(EngineManager&, const OpcodeArgs& args)
{
    // Works in two steps like the preset save, but has an end call of its own,
    // opInstrumentChunkSaveEnd(), so the two kinds of save must not be mixed.
    return answerSave(args, [&](unsigned char** data, int& size) {
        return engineGraph().saveInstrumentChunk(args.i1, data, size);
    });
}

int opInstrumentChunkSaveEnd(EngineManager&, const OpcodeArgs& args)
{
    return resultOf(engineGraph().saveInstrumentChunkEnd(args.i1));
}

int opInstrumentChunkLoad(EngineManager&, const OpcodeArgs& args)
{
    return answerLoad("kOV_Engine_Instrument_Chunk_Load", args, [&](unsigned char* data, int size) {
        return engineGraph().loadInstrumentChunk(args.i1, data, size);
    });
}

int opInstrumentVendorSpecific(EngineManager&, const OpcodeArgs& args)
{
    // Only b, the place for the plug-in's answer, is required. The pointer a goes on to the graph
    // as it came, null included, together with i2, i3 and f.
    if (args.b == nullptr)
        return inputParameterIsNull();
    return resultOf(engineGraph().callInstrumentVendorSpecific(args.i1, args.i2, args.i3, args.a, args.f,
                                                               static_cast<void**>(args.b)));
}

}  // namespace orvane
