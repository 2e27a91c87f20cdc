#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/Singleton.h"
#include "factories/BaseFactory.h"
#include "modules/ModuleInfo.h"

namespace orvane {

class AUFactory;
class AudioDeviceFactory;
class Context;
class Module;
class VSTFactory;

// The module families, in the order the registry creates their factories.
enum class FactoryFamilyKind { AU, VST, AudioDevice };

// How the registry makes the factory of one family.
struct FactoryFamily {
    FactoryFamilyKind kind;
    // Asked once, when the registry is built (VST support, not ReWire mode).
    std::function<bool()> isWanted;
    // A new factory; rescan true forces a full scan of the family's modules.
    std::function<BaseFactory*(bool rescan)> create;
};

// The families this engine is built with, in creation order. Each family adds
// its entry to this list where it is defined (FactoryFamilies.cpp).
std::vector<FactoryFamily> engineFactoryFamilies();

// The module registry: turns a module id into a new module through the factory
// of the family that listed it. All operations run on the host's thread; no
// other thread may hold a factory pointer across an opcode, since a rescan
// replaces the factory.
class Factory : public Singleton<Factory> {
public:
    // Builds the engine's families.
    Factory();
    explicit Factory(std::vector<FactoryFamily> families);
    ~Factory() override;

    Factory(const Factory&) = delete;
    Factory& operator=(const Factory&) = delete;

    // Null, silently, for an id no factory listed.
    Module* newInstance(const Context* context, const std::string& id);
    // Through the first id (in id order) whose display name matches byte for byte.
    Module* newInstanceByName(const Context* context, const std::string& name);
    // Every registered kind in id order, with the display name first registered.
    std::vector<ModuleInfo> listModules() const;
    // The latest description registered for the id.
    bool getModuleInfo(const std::string& id, ModuleInfo& info) const;

    // The factory of a family; null when it was not created.
    BaseFactory* getFactory(FactoryFamilyKind kind) const;
    // The same as the family's own class, e.g.
    // getFactoryAs<AudioDeviceFactory>(FactoryFamilyKind::AudioDevice).
    template <class FamilyFactory>
    FamilyFactory* getFactoryAs(FactoryFamilyKind kind) const
    {
        return static_cast<FamilyFactory*>(getFactory(kind));
    }
    // The owned factory of each family as its own class; null when it was not
    // created. The class needs to be complete only where these are called.
    template <class FamilyFactory = AudioDeviceFactory>
    FamilyFactory* getAudioDeviceFactory() const
    {
        return getFactoryAs<FamilyFactory>(FactoryFamilyKind::AudioDevice);
    }
    template <class FamilyFactory = AUFactory>
    FamilyFactory* getAUFactory() const
    {
        return getFactoryAs<FamilyFactory>(FactoryFamilyKind::AU);
    }
    template <class FamilyFactory = VSTFactory>
    FamilyFactory* getVSTFactory() const
    {
        return getFactoryAs<FamilyFactory>(FactoryFamilyKind::VST);
    }

    // Erase the family's factory and build it again with a full rescan.
    void resetAUFactory();
    void resetVSTFactory();
    void resetPluginFactories();
    // For an initialisation after an earlier one, whose mode and device table may differ: the
    // audio-device factory is erased and, unless the engine is now in ReWire mode, built again
    // from the current device table. The plug-in factories and their scans are kept.
    void refreshAudioDeviceFactory();
    // Forgets the factory's registrations and enumerates it again, keeping it.
    void resetFactoryContents(BaseFactory* factory);
    // A family joining after the registry was built: its factory is made and enumerated at once
    // when it is wanted. The first family of a kind answers getFactory.
    void addFamily(FactoryFamily family);

private:
    struct FamilySlot {
        FactoryFamily family;
        std::unique_ptr<BaseFactory> factory;
    };

    void build(std::vector<FactoryFamily> families);
    void enumerate(BaseFactory* factory);
    void removeRegistrations(BaseFactory* factory);
    // The family's new factory, enumerated; the slot had none.
    void makeFactory(FamilySlot& slot, bool rescan);
    // Forgets the registrations of the slot's factory, clears and deletes it.
    void eraseFactory(FamilySlot& slot);
    void resetFamily(FactoryFamilyKind kind);
    void clear();

    std::map<ModuleInfo, BaseFactory*> _modules;
    std::map<std::string, ModuleInfo> _moduleInfos;
    std::vector<FamilySlot> _families;  // every family, in creation order; no factory when not wanted
};

}  // namespace orvane
