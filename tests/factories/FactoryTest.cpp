/*
 * Checks the registry that builds one factory per module family, merges what they list and sends
 * each creation to the factory responsible for the id. A test fills the FamilyState of each
 * family, calls build(), and may change the state again before a rescan or refresh. The factories
 * made this way write their creation, clearing and deletion into one shared journal, from which
 * the tests read the order of these steps.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "OrvaneEngineManager.h"
#include "factories/AudioDeviceFactory.h"
#include "factories/Factory.h"
#include "factories/InstantiationException.h"
#include "support/LastError.h"
#include "support/ScopedLog.h"
#include "support/TestContext.h"
#include "support/TestModules.h"

namespace orvane {
namespace {

using test::TestFactory;

// A test factory that writes its clear and its deletion into a journal.
class JournalFactory : public TestFactory {
public:
    // The creator ignores its context argument and returns a bare Module, so a context found on
    // the module later was set by other code. The journal is kept by reference and has to outlive
    // the factory.
    JournalFactory(std::string name, std::vector<ModuleInfo> list, std::vector<std::string>& journal)
        : TestFactory(std::move(list), [](const Context*, const std::string&) { return new Module(); }),
          _name(std::move(name)),
          _journal(journal)
    {
        _journal.push_back("new " + _name);
    }
    ~JournalFactory() override { _journal.push_back("delete " + _name); }
    // The base class clears first, so its own bookkeeping, such as the count in clears, is kept up
    // as well.
    void clear() override
    {
        TestFactory::clear();
        _journal.push_back("clear " + _name);
    }

private:
    std::string _name;
    std::vector<std::string>& _journal;
};

// Families whose factories list what the test sets, per family and per scan.
class FactoryTest : public testing::Test {
protected:
    // The registry's callbacks hold a reference to this state, so a change to list or wanted takes
    // effect at the next creation or refresh, not at once.
    struct FamilyState {
        std::vector<ModuleInfo> list;   // what the next factory lists
        std::vector<bool> rescans;      // the flag of each creation
        bool wanted = true;
        // Not owned: the registry deletes the factory, after which this pointer dangles until the
        // next creation replaces it.
        JournalFactory* current = nullptr;
    };

    // Both lambdas capture the state by reference and so read its values when the registry calls
    // them. The name is captured by value because the argument may be a temporary.
    FactoryFamily family(FactoryFamilyKind kind, const std::string& name, FamilyState& state)
    {
        return FactoryFamily{kind, [&state] { return state.wanted; },
                             [this, name, &state](bool rescan) -> BaseFactory* {
                                 state.rescans.push_back(rescan);
                                 // The list is copied into the factory here; a later change to
                                 // state.list does not reach a factory that already exists.
                                 state.current = new JournalFactory(name, state.list, journal);
                                 return state.current;
                             }};
    }

    // The order of the families matters twice: factories are built in it and destroyed in reverse,
    // and for an id listed by two families the later one creates the module.
    std::unique_ptr<Factory> build()
    {
        return std::make_unique<Factory>(std::vector<FactoryFamily>{family(FactoryFamilyKind::AU, "AU", au),
                                                                    family(FactoryFamilyKind::VST, "VST", vst),
                                                                    family(FactoryFamilyKind::AudioDevice, "AD", ad)});
    }

    static std::vector<std::string> ids(const std::vector<ModuleInfo>& list)
    {
        std::vector<std::string> result;
        for (const ModuleInfo& info : list)
            result.push_back(info.id + "=" + info.name);
        return result;
    }

    FamilyState au, vst, ad;
    // Belongs to the fixture, while the registry is local to each test body, so the deletions at
    // the end of a test still find it alive.
    std::vector<std::string> journal;
    test::TestContext context;
};

TEST_F(FactoryTest, BuildsTheWantedFamiliesInOrderAndListsByIdBytes)
{
    // Has to exist before build(), since the message looked for is logged while the registry is
    // constructed.
    test::ScopedLog log;
    au.list = {{"1635085670_1_2", "Maker: Synth"}};
    vst.list = {{"1097", "Vst One"}, {"-5", "Vst Negative"}};
    ad.list = {{"AudioOutput_0", "Built-in"}, {"AudioInput_0", "Mic"}};
    auto registry = build();
    EXPECT_TRUE(log.contains('I', "Factory init"));
    EXPECT_EQ(journal, (std::vector<std::string>{"new AU", "new VST", "new AD"}));
    EXPECT_EQ(au.rescans, std::vector<bool>{false});
    // Ids sort as text, not as numbers: "-" comes before the digits, "1097" before
    // "1635085670_1_2" because 0 is less than 6 in the second place, and digits come before
    // letters.
    EXPECT_EQ(ids(registry->listModules()),
              (std::vector<std::string>{"-5=Vst Negative", "1097=Vst One", "1635085670_1_2=Maker: Synth",
                                        "AudioInput_0=Mic", "AudioOutput_0=Built-in"}));
    EXPECT_EQ(registry->getFactory(FactoryFamilyKind::VST), vst.current);
    EXPECT_EQ(registry->getFactory(FactoryFamilyKind::AudioDevice), ad.current);
    // The named getters, each as its family's class.
    EXPECT_EQ(registry->getAUFactory<JournalFactory>(), au.current);
    EXPECT_EQ(registry->getVSTFactory<JournalFactory>(), vst.current);
    EXPECT_EQ(registry->getAudioDeviceFactory<JournalFactory>(), ad.current);

    // Destroyed: the audio-device factory first, the AU factory last.
    journal.clear();
    // Each factory is cleared before it is deleted, and one family is finished before the next
    // begins.
    registry.reset();
    EXPECT_EQ(journal, (std::vector<std::string>{"clear AD", "delete AD", "clear VST", "delete VST", "clear AU",
                                                 "delete AU"}));
}

TEST_F(FactoryTest, UnwantedFamiliesAreNotBuilt)
{
    // The lists no longer matter for an unwanted family: "1097" is set below but must not be
    // listed, as no factory is made to list it.
    vst.wanted = false;  // VST support off
    ad.wanted = false;   // ReWire mode
    vst.list = {{"1097", "Vst One"}};
    auto registry = build();
    EXPECT_EQ(journal, (std::vector<std::string>{"new AU"}));
    EXPECT_EQ(registry->getFactory(FactoryFamilyKind::VST), nullptr);
    EXPECT_EQ(registry->getFactory(FactoryFamilyKind::AudioDevice), nullptr);
    EXPECT_EQ(registry->getVSTFactory<JournalFactory>(), nullptr);
    EXPECT_EQ(registry->getAudioDeviceFactory<JournalFactory>(), nullptr);
    EXPECT_TRUE(registry->listModules().empty());

    // Without a VST factory a VST rescan changes nothing; the plug-in rescan redoes AU only.
    registry->resetVSTFactory();
    EXPECT_TRUE(vst.rescans.empty());
    // The second creation of the AU factory gets the rescan flag true; the first, from build(),
    // had false.
    registry->resetPluginFactories();
    EXPECT_EQ(au.rescans, (std::vector<bool>{false, true}));
    EXPECT_TRUE(vst.rescans.empty());
}

TEST_F(FactoryTest, LaterListingWinsForCreationFirstNameStaysListed)
{
    // Id "100" comes twice from one family and "200" from two. The module list keeps the first
    // name, "A" and "Two", while getModuleInfo answers with the last, "B" and "Device Two".
    vst.list = {{"100", "A"}, {"100", "B"}, {"200", "Two"}};
    ad.list = {{"200", "Device Two"}};
    auto registry = build();
    EXPECT_EQ(ids(registry->listModules()), (std::vector<std::string>{"100=A", "200=Two"}));
    ModuleInfo info;
    ASSERT_TRUE(registry->getModuleInfo("100", info));
    EXPECT_EQ(info.name, "B");
    ASSERT_TRUE(registry->getModuleInfo("200", info));
    EXPECT_EQ(info.name, "Device Two");

    // "200" is created by the audio-device factory, which listed it last.
    Module* module = registry->newInstance(&context, "200");
    ASSERT_NE(module, nullptr);
    // The test creator never sets a context, so this shows that it is attached on the way through
    // newInstance.
    EXPECT_EQ(module->getContext(), &context);
    EXPECT_EQ(ad.current->created, std::vector<std::string>{"200"});
    EXPECT_TRUE(vst.current->created.empty());
    // The caller owns the module it gets from newInstance.
    delete module;
}

TEST_F(FactoryTest, UnknownIdsAndNamesGiveNullSilently)
{
    vst.list = {{"1097", "Shared Name"}};
    ad.list = {{"AudioOutput_0", "Built-in"}};
    auto registry = build();
    // A marker text: if the failed creation set an error of its own, the marker would be gone
    // afterwards.
    EngineManager::getInstance()->setLastError("before");
    EXPECT_EQ(registry->newInstance(&context, "4242"), nullptr);
    EXPECT_EQ(test::takeLastError(), "before");

    // Filled beforehand to show that a failed lookup leaves the caller's struct untouched.
    ModuleInfo info{"keep", "me"};
    EXPECT_FALSE(registry->getModuleInfo("4242", info));
    EXPECT_EQ(info.id, "keep");
    EXPECT_EQ(info.name, "me");

    // A name only a plug-in bears: that factory does not create by name.
    EXPECT_EQ(registry->newInstanceByName(&context, "Shared Name"), nullptr);
    // The VST factory was found by the name and asked; the null result is its own answer, not a
    // failed search.
    EXPECT_EQ(vst.current->createdByName, std::vector<std::string>{"Shared Name"});
    EXPECT_EQ(registry->newInstanceByName(&context, "Nobody"), nullptr);

    // Switches the test factory to creating by name, so the same kind of call now yields a module.
    ad.current->createsByName = true;
    Module* device = registry->newInstanceByName(&context, "Built-in");
    ASSERT_NE(device, nullptr);
    delete device;
}

TEST_F(FactoryTest, RescanForgetsWhatTheNewScanNoLongerLists)
{
    au.list = {{"1_2_3", "Old"}, {"1_2_4", "Kept"}};
    auto registry = build();
    // Only the next factory sees this list; "1_2_3" stays known until the reset below.
    au.list = {{"1_2_4", "Kept"}, {"1_2_5", "New"}};
    journal.clear();
    registry->resetAUFactory();
    // The old factory is gone before the new one is created, so the two never exist side by side.
    EXPECT_EQ(journal, (std::vector<std::string>{"clear AU", "delete AU", "new AU"}));
    EXPECT_EQ(au.rescans, (std::vector<bool>{false, true}));
    EXPECT_EQ(ids(registry->listModules()), (std::vector<std::string>{"1_2_4=Kept", "1_2_5=New"}));
    ModuleInfo info;
    EXPECT_FALSE(registry->getModuleInfo("1_2_3", info));
    EngineManager::getInstance()->setLastError("before");
    // The id is forgotten, not left pointing at the deleted factory: it fails as quietly as one
    // that was never listed.
    EXPECT_EQ(registry->newInstance(&context, "1_2_3"), nullptr);
    EXPECT_EQ(test::takeLastError(), "before");
    EXPECT_EQ(registry->getFactory(FactoryFamilyKind::AU), au.current);
}

TEST_F(FactoryTest, ResetContentsReplacesTheDeviceIds)
{
    ad.list = {{"AudioInput_0", "Mic"}, {"AudioOutput_0", "Built-in"}, {"AudioOutput_1", "USB"}};
    vst.list = {{"AudioOutput_1", "Odd Plug-in"}};  // listed by VST first, then by the device factory
    auto registry = build();
    JournalFactory* devices = ad.current;
    // The USB device was unplugged; the factory rebuilt its list.
    devices->modules = {{"AudioInput_0", "Mic"}, {"AudioOutput_0", "Built-in"}};
    // The factory object stays in place, neither cleared nor rebuilt; the registry just takes its
    // changed list anew.
    registry->resetFactoryContents(devices);
    EXPECT_EQ(ad.current, devices);
    EXPECT_EQ(devices->clears, 0);
    EXPECT_EQ(ids(registry->listModules()), (std::vector<std::string>{"AudioInput_0=Mic", "AudioOutput_0=Built-in"}));
    // "AudioOutput_1" had passed to the device factory, which listed it last. Dropping it there
    // does not hand it back to the VST factory, so nothing creates it now.
    EXPECT_EQ(registry->newInstance(&context, "AudioOutput_1"), nullptr);
}

TEST_F(FactoryTest, RefreshRebuildsOnlyTheAudioDevicesForTheNewMode)
{
    vst.list = {{"1097", "Vst One"}};
    ad.list = {{"AudioOutput_0", "Built-in"}};
    auto registry = build();
    journal.clear();

    // Refresh asks wanted again, so the old factory is removed and no new one takes its place.
    ad.wanted = false;  // the next lifetime runs in ReWire mode
    registry->refreshAudioDeviceFactory();
    EXPECT_EQ(journal, (std::vector<std::string>{"clear AD", "delete AD"}));
    EXPECT_EQ(registry->getFactory(FactoryFamilyKind::AudioDevice), nullptr);
    EXPECT_EQ(ids(registry->listModules()), std::vector<std::string>{"1097=Vst One"});

    ad.wanted = true;  // and the one after it in hardware mode, with other devices
    ad.list = {{"AudioOutput_0", "USB"}, {"AudioOutput_1", "HDMI"}};
    journal.clear();
    registry->refreshAudioDeviceFactory();
    // There was no device factory left to clear or delete, so the journal shows a creation alone.
    EXPECT_EQ(journal, std::vector<std::string>{"new AD"});
    EXPECT_EQ(registry->getFactory(FactoryFamilyKind::AudioDevice), ad.current);
    EXPECT_EQ(ids(registry->listModules()),
              (std::vector<std::string>{"1097=Vst One", "AudioOutput_0=USB", "AudioOutput_1=HDMI"}));
    EXPECT_EQ(vst.rescans, std::vector<bool>{false}) << "plug-in scans are kept";
    // A refresh creates with the flag false, unlike the reset calls, which pass true.
    EXPECT_EQ(ad.rescans, (std::vector<bool>{false, false}));
}

TEST_F(FactoryTest, FactoryExceptionsPassThrough)
{
    ad.list = {{"AudioOutput_0", "Built-in"}};
    // The wanted function is left null, and the family is built all the same.
    FactoryFamily throwing{FactoryFamilyKind::AudioDevice, nullptr, [&](bool) -> BaseFactory* {
                               return new TestFactory(ad.list, [](const Context*, const std::string&) -> Module* {
                                   throw InstantiationException("Only one audio device at the same time");
                               });
                           }};
    Factory registry(std::vector<FactoryFamily>{throwing});
    // The creator's exception has to reach the caller with its type intact; turning it into a null
    // result would lose the reason.
    EXPECT_THROW(registry.newInstance(&context, "AudioOutput_0"), InstantiationException);
}

TEST(FactoryFamilies, EngineRegistryBuildsTheFamiliesThatExist)
{
    // Whatever families this build has, the singleton registry builds and answers.
    Factory* registry = Factory::getInstance();
    ASSERT_NE(registry, nullptr);
    test::TestContext context;
    EXPECT_EQ(registry->newInstance(&context, "no such module"), nullptr);
    AudioDeviceFactory* devices = registry->getAudioDeviceFactory();
    // Holds in either case: where no device factory was built, both sides are null.
    EXPECT_EQ(devices, registry->getFactory(FactoryFamilyKind::AudioDevice));
    // Ends the singleton with the test, so its factories are not carried into later ones.
    Factory::deleteInstance();
}

}  // namespace
}  // namespace orvane
