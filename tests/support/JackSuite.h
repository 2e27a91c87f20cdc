#pragma once

#include <gtest/gtest.h>

#include "support/AlsaNullConfig.h"
#include "support/JackServer.h"

namespace orvane::test {

// A test suite on one JACK dummy server with 8 playback and 8 capture ports,
// and an ALSA configuration of null devices, for all of its tests.
class JackSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        alsaConfig() = new AlsaNullConfig;
        JackServer::Options options;
        options.playbackPorts = 8;
        options.capturePorts = 8;
        server() = new JackServer(options);
    }
    static void TearDownTestSuite()
    {
        delete server();
        server() = nullptr;
        delete alsaConfig();
        alsaConfig() = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(server()->ready()) << server()->log(); }

    static JackServer*& server()
    {
        static JackServer* running = nullptr;
        return running;
    }

private:
    static AlsaNullConfig*& alsaConfig()
    {
        static AlsaNullConfig* config = nullptr;
        return config;
    }
};

}  // namespace orvane::test
