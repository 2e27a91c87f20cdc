#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "OrvaneEngineManager.h"
#include "factories/AUFactory.h"
#include "support/ScanEvents.h"
#include "support/ScopedHome.h"
#include "support/ScopedLog.h"
#include "support/TestComponents.h"

namespace orvane::test {

// An engine manager with a folder of the test's own and a callback that records scan events, a
// log, and a component folder (AU_PATH) to install test components into.
class AUFactoryFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        scanEvents().clear();
        EngineManager* engine = EngineManager::getInstance();
        engine->setAppSupportPath("Lumetra", "Scorra 2013");
        ASSERT_TRUE(engine->getAppSupportPath(folder));
        engine->setHostCallback(&recordScanEvent, nullptr);
    }
    void TearDown() override { EngineManager::deleteInstance(); }

    std::string cacheFile() const { return folder + "/au_x64.cache"; }
    std::string filterFile() const { return folder + "/au_filter_x64.cache"; }

    static std::vector<std::string> lines(const std::string& path) { return logFileLines(path); }

    ScopedHome home;
    ScopedLog log;
    ScopedComponentFolder components;
    std::string folder;
};

}  // namespace orvane::test
