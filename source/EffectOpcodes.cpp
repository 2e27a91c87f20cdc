/*
 * Turns the untyped arguments of a host call into calls on the graph manager and gives their
 * outcome back as an int. For the effect opcodes i1 and i2 together address the effect, while the
 * insert bus opcodes use i1 alone; i3, f and the pointer a carry what else a call needs. Handlers
 * that read or write host memory mostly pass a lambda to a shared answer helper, so the lambda
 * holds just the graph query. Adding an effect differs: it builds a module first and then hands
 * its ownership to the graph. Nothing is kept here between calls.
 */
#include "EffectOpcodes.h"

#include "HostFields.h"
#include "PluginOpcodeSteps.h"
#include "factories/AUFactory.h"
#include "factories/Factory.h"
#include "graph/GraphManager.h"
#include "modules/Module.h"

namespace orvane {

namespace {

// An Audio Unit effect is a music effect ('aumf') or a plain one ('aufx'), as the AU family's
// last listing kept them.
uint32_t auEffectType(const OVPluginUniqueID& id)
{
    if (id.idA == 0)
        return kAUEffectType;  // a VST plug-in: no type in its id
    // The null test has to come before isMusicEffect. A missing AU factory and an id not listed as
    // a music effect both end at kAUEffectType.
    const AUFactory* au = Factory::getInstance()->getAUFactory();
    return au != nullptr && au->isMusicEffect(id.idA, id.idB) ? kAUMusicEffectType : kAUEffectType;
}

}  // namespace

// Answers 1 both when no module could be built and when the graph refuses it at i1 and i2.
int opEffectAdd(EngineManager& engine, const OpcodeArgs& args)
{
    if (args.a == nullptr)
        return inputParameterIsNull();
    // Works on a copy, so the registry id and the module are made from the same identity. Here a
    // must point to a whole OVPluginUniqueID.
    const OVPluginUniqueID identity = *static_cast<const OVPluginUniqueID*>(args.a);
    std::unique_ptr<Module> module = newPluginModule(engine, "kOV_Engine_Effect_Add",
                                                     pluginRegistryId(identity, auEffectType(identity)), identity);
    // The unique_ptr still owns the module while addEffect runs, so a refused module is destroyed
    // on return. Releasing it earlier would leak it on refusal; not releasing it after success
    // would delete it under the strip. The null test first keeps an unbuilt module away from the
    // graph.
    if (module == nullptr || !engineGraph().addEffect(args.i1, args.i2, module.get()))
        return 1;
    (void)module.release();  // the strip's now
    return 0;
}

int opEffectRemove(EngineManager&, const OpcodeArgs& args)
{
    return resultOf(engineGraph().removeEffect(args.i1, args.i2));
}

// An empty name sets no text of its own: the lookup's text (or none) stays.
int opEffectInfoGet(EngineManager&, const OpcodeArgs& args)
{
    GraphManager& graph = engineGraph();
    return answerNameAndIdentity(
        args, false, [&](std::string& name) { return graph.getEffectName(args.i1, args.i2, name); },
        [&](OVPluginUniqueID& id) { return graph.getEffectUniqueID(args.i1, args.i2, id); });
}

int opEffectInsertBusAdd(EngineManager&, const OpcodeArgs& args)
{
    // A number that is no instrument slot is answered before the graph is touched.
    if (!isInstrumentSlotNumber(args.i1))
        return invalidParameterValue("kOV_Engine_Effect_InsertBus_Add", args.i1);
    return resultOf(engineGraph().addInsertBus(args.i1));
}

int opEffectInsertBusRemove(EngineManager&, const OpcodeArgs& args)
{
    // No slot test comes first, unlike the add: the graph's answer alone decides the result.
    return resultOf(engineGraph().removeInsertBus(args.i1));
}

int opEffectGUIShow(EngineManager&, const OpcodeArgs& args)
{
    if (args.a == nullptr)
        return inputParameterIsNull();
    // The pointer goes to the graph as it came; null is the one value refused here.
    return resultOf(engineGraph().showEffectUI(args.i1, args.i2, args.a));
}

int opEffectGUIClose(EngineManager&, const OpcodeArgs& args)
{
    return resultOf(engineGraph().closeEffectUI(args.i1, args.i2));
}

int opEffectGUIIsShown(EngineManager&, const OpcodeArgs& args)
{
    return answerFlag(args.a, [&](bool& shown) { return engineGraph().isEffectUIShown(args.i1, args.i2, shown); });
}

int opEffectGUINeedCompositing(EngineManager&, const OpcodeArgs& args)
{
    return answerFlag(args.a,
                      [&](bool& composite) { return engineGraph().isEffectUIComposite(args.i1, args.i2, composite); });
}

int opEffectGUINeedCocoa(EngineManager&, const OpcodeArgs& args)
{
    return answerFlag(args.a, [&](bool& cocoa) { return engineGraph().isEffectUICocoa(args.i1, args.i2, cocoa); });
}

int opEffectPresetList(EngineManager&, const OpcodeArgs& args)
{
    // The lambda captures args by reference, so it is valid just until this handler returns; a
    // helper must call it at once and not store it. The same holds for the other lambdas here.
    return answerPresetList(args, [&](std::map<int, std::string>& presets) {
        return engineGraph().listEffectPresets(args.i1, args.i2, presets);
    });
}

int opEffectPresetSet(EngineManager&, const OpcodeArgs& args)
{
    return resultOf(engineGraph().setEffectCurrentPreset(args.i1, args.i2, args.i3));
}

int opEffectPresetGet(EngineManager&, const OpcodeArgs& args)
{
    // Reads back as an int the kind of index that the set opcode takes in i3.
    return answerValue<int>(args.a,
                            [&](int& index) { return engineGraph().getEffectCurrentPreset(args.i1, args.i2, index); });
}

int opEffectPresetSave(EngineManager&, const OpcodeArgs& args)
{
    // The graph receives a pointer to a pointer, so it can hand out the address of the data along
    // with its size. The matching save-end opcode addresses the effect with the same i1 and i2.
    return answerSave(args, [&](unsigned char** data, int& size) {
        return engineGraph().saveEffectPreset(args.i1, args.i2, data, size);
    });
}

int opEffectPresetSaveEnd(EngineManager&, const OpcodeArgs& args)
{
    return resultOf(engineGraph().saveEffectPresetEnd(args.i1, args.i2));
}

int opEffectPresetLoad(EngineManager&, const OpcodeArgs& args)
{
    return answerLoad("kOV_Engine_Effect_Preset_Load", args, [&](unsigned char* data, int size) {
        return engineGraph().loadEffectPreset(args.i1, args.i2, data, size);
    });
}

int opEffectPresetDirectoryGet(EngineManager&, const OpcodeArgs& args)
{
    // The helper supplies domain and create; from args the lambda takes just the effect's address.
    return answerPresetPath(args, [&](int domain, bool create, std::string& path) {
        return engineGraph().getEffectPresetPath(args.i1, args.i2, domain, create, path);
    });
}

int opEffectPresetNameSet(EngineManager&, const OpcodeArgs& args)
{
    return answerPresetName(args, [&](const std::string& name) {
        return engineGraph().setEffectCurrentPresetName(args.i1, args.i2, name);
    });
}

int opEffectParameterList(EngineManager&, const OpcodeArgs& args)
{
    return answerParameterList(args, [&](std::vector<ModuleParameter>& parameters) {
        return engineGraph().listEffectParameters(args.i1, args.i2, parameters);
    });
}

// The parameter id comes in i3; i2 is the position.
int opEffectParameterValueGet(EngineManager&, const OpcodeArgs& args)
{
    // The id is unsigned but travels in a signed int, and the cast restores it: with 32-bit ints,
    // id 3000000000 arrives as -1294967296 and becomes 3000000000 again. The setter must cast the
    // same way, or the two would address different parameters.
    return answerValue<float>(args.a, [&](float& value) {
        return engineGraph().getEffectParameterValue(args.i1, args.i2, static_cast<unsigned>(args.i3), value);
    });
}

int opEffectParameterValueSet(EngineManager&, const OpcodeArgs& args)
{
    // The value in f is passed on without clamping or scaling here.
    return resultOf(
        engineGraph().setEffectParameterValue(args.i1, args.i2, static_cast<unsigned>(args.i3), args.f));
}

int opEffectChunkSave(EngineManager&, const OpcodeArgs& args)
{
    // Chunks have their own save and save-end calls on the graph, apart from those of presets.
    return answerSave(args, [&](unsigned char** data, int& size) {
        return engineGraph().saveEffectChunk(args.i1, args.i2, data, size);
    });
}

int opEffectChunkSaveEnd(EngineManager&, const OpcodeArgs& args)
{
    return resultOf(engineGraph().saveEffectChunkEnd(args.i1, args.i2));
}

int opEffectChunkLoad(EngineManager&, const OpcodeArgs& args)
{
    return answerLoad("kOV_Engine_Effect_Chunk_Load", args, [&](unsigned char* data, int size) {
        return engineGraph().loadEffectChunk(args.i1, args.i2, data, size);
    });
}

}  // namespace orvane
