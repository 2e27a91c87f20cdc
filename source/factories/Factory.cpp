/*
 * Keeps the registry that resolves a module id to the factory able to create it. _moduleInfos
 * leads from the id to its latest description, and _modules from that description to a raw factory
 * pointer; newInstance follows both and hands over to the factory. Enumerating a factory fills
 * both maps. The family slots own the factories, so registrations have to be removed before their
 * factory is destroyed.
 */
#include "factories/Factory.h"

#include "OrvaneEngineManager.h"
#include "base/ConsoleLoggerMacro.h"

namespace orvane {

Factory::Factory() { build(engineFactoryFamilies()); }

Factory::Factory(std::vector<FactoryFamily> families) { build(std::move(families)); }

Factory::~Factory() { clear(); }

void Factory::build(std::vector<FactoryFamily> families)
{
    ORV_LOG_I("Factory init");
    try {
        for (FactoryFamily& family : families)
            addFamily(std::move(family));
    } catch (...) {
        // The destructor does not run when a constructor throws, so the factories already made are
        // torn down here, in clear's order.
        clear();
        throw;
    }
}

void Factory::addFamily(FactoryFamily family)
{
    // A family that is not wanted keeps its slot without a factory, so that a later
    // initialisation in another mode can build it.
    _families.push_back(FamilySlot{std::move(family), nullptr});
    // This reference is valid only until _families grows, so nothing called below may add another
    // family.
    FamilySlot& slot = _families.back();
    // An empty isWanted means the family is always wanted, as for Audio Units.
    if (slot.family.isWanted && !slot.family.isWanted())
        return;
    makeFactory(slot, false);
}

// A null result from create leaves the slot empty and registers nothing.
void Factory::makeFactory(FamilySlot& slot, bool rescan)
{
    slot.factory.reset(slot.family.create(rescan));
    if (slot.factory != nullptr)
        enumerate(slot.factory.get());
}

void Factory::enumerate(BaseFactory* factory)
{
    for (const ModuleInfo& info : factory->listModules()) {
        // The latest description wins here, while _modules keeps its first key: an id listed as
        // "A" and later as "B" shows "B" in getModuleInfo and "A" in listModules.
        _moduleInfos[info.id] = info;
        // An id listed again keeps the display name it was first registered with.
        auto found = _modules.find(info);
        if (found != _modules.end())
            found->second = factory;
        else
            _modules.emplace(info, factory);
    }
}

// Removes only ids this factory still owns; one taken over by another factory stays.
void Factory::removeRegistrations(BaseFactory* factory)
{
    // Keys are collected first, because erasing the current element would invalidate the loop's
    // iterator.
    std::vector<ModuleInfo> keys;
    for (const auto& [info, owner] : _modules) {
        if (owner == factory) {
            keys.push_back(info);
            _moduleInfos.erase(info.id);
        }
    }
    for (const ModuleInfo& key : keys)
        _modules.erase(key);
}

// The slot and its family survive, so makeFactory can fill it again.
void Factory::eraseFactory(FamilySlot& slot)
{
    if (slot.factory == nullptr)
        return;
    removeRegistrations(slot.factory.get());
    slot.factory->clear();
    slot.factory.reset();
}

void Factory::resetFamily(FactoryFamilyKind kind)
{
    for (FamilySlot& slot : _families) {
        // A family without a factory is skipped, so a reset never builds one that was not wanted.
        if (slot.family.kind != kind || slot.factory == nullptr)
            continue;
        // The old factory is gone before create runs; if create throws, the slot stays empty.
        eraseFactory(slot);
        makeFactory(slot, true);
    }
}

void Factory::resetAUFactory() { resetFamily(FactoryFamilyKind::AU); }

void Factory::resetVSTFactory() { resetFamily(FactoryFamilyKind::VST); }

void Factory::resetPluginFactories()
{
    resetAUFactory();
    resetVSTFactory();
}

void Factory::refreshAudioDeviceFactory()
{
    for (FamilySlot& slot : _families) {
        if (slot.family.kind != FactoryFamilyKind::AudioDevice)
            continue;
        eraseFactory(slot);
        // Asked again on each refresh, and for an empty slot too, so leaving ReWire mode creates
        // the device factory for the first time.
        if (slot.family.isWanted && !slot.family.isWanted())
            continue;
        makeFactory(slot, false);
    }
}

void Factory::resetFactoryContents(BaseFactory* factory)
{
    if (factory == nullptr)
        return;
    // Dropping the old entries first keeps ids the factory no longer lists from staying
    // registered.
    removeRegistrations(factory);
    enumerate(factory);
}

Module* Factory::newInstance(const Context* context, const std::string& id)
{
    auto info = _moduleInfos.find(id);
    if (info == _moduleInfos.end())
        return nullptr;
    auto module = _modules.find(info->second);
    if (module == _modules.end()) {
        EngineManager::getInstance()->setLastError("Cannot find requested module " + id);
        return nullptr;
    }
    return module->second->newInstance(context, id);
}

// Compares with the latest names, and the first match settles the result even when its factory
// returns null.
Module* Factory::newInstanceByName(const Context* context, const std::string& name)
{
    for (const auto& [id, info] : _moduleInfos) {
        if (info.name != name)
            continue;
        auto module = _modules.find(info);
        if (module == _modules.end())
            return nullptr;
        return module->second->newInstanceByName(context, name);
    }
    return nullptr;
}

std::vector<ModuleInfo> Factory::listModules() const
{
    std::vector<ModuleInfo> modules;
    modules.reserve(_modules.size());
    for (const auto& entry : _modules)
        modules.push_back(entry.first);
    return modules;
}

bool Factory::getModuleInfo(const std::string& id, ModuleInfo& info) const
{
    auto found = _moduleInfos.find(id);
    if (found == _moduleInfos.end())
        return false;
    // Only the id and name are copied; on failure info is left untouched.
    info.id = found->second.id;
    info.name = found->second.name;
    return true;
}

BaseFactory* Factory::getFactory(FactoryFamilyKind kind) const
{
    // The first slot of the kind answers, even when it has no factory.
    for (const FamilySlot& slot : _families)
        if (slot.family.kind == kind)
            return slot.factory.get();
    return nullptr;
}

void Factory::clear()
{
    // The maps go first because they point to the factories deleted below. Dropping the families
    // as well means nothing can be rebuilt afterwards, unlike after eraseFactory.
    _moduleInfos.clear();
    _modules.clear();
    // The audio-device factory first, the AU factory last.
    for (auto slot = _families.rbegin(); slot != _families.rend(); ++slot) {
        if (slot->factory != nullptr) {
            slot->factory->clear();
            slot->factory.reset();
        }
    }
    _families.clear();
}

}  // namespace orvane
