#include "ProcessExit.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>

#include "EngineExport.h"
#include "OrvaneEngineManager.h"
#include "base/ConsoleLoggerMacro.h"

namespace orvane {

namespace {

std::atomic<bool> s_exitHandlerInstalled{false};
std::atomic<bool> s_shuttingDown{false};

void shutDownForExit() noexcept
{
    const EngineManager* manager = EngineManager::peekInstance();
    if (manager == nullptr || !manager->isInitialized())
        return;
    if (manager->inProcessFunction()) {
        // The audio thread itself ends the process: a stop would wait for the
        // very block that called exit(), so the threads are left to the end.
        guardOpcode(kOV_Engine_Shutdown, [] {
            ORV_LOG_E("The process ends from the process function: the engine is left running");
            return 0;
        });
        return;
    }
    if (s_shuttingDown.exchange(true))
        return;
    guardOpcode(kOV_Engine_Shutdown, [] {
        ORV_LOG_I("The process ends without kOV_Engine_Shutdown: the engine shuts down");
        // The host's objects may be gone already; it is told nothing more.
        EngineManager::getInstance()->setHostCallback(nullptr, nullptr);
        return 0;
    });
    runEngineOpcode(kOV_Engine_Shutdown, nullptr, nullptr, 0, 0, 0, 0.0f);
    s_shuttingDown.store(false);
}

// glibc runs the exiting thread's thread_local destructors before any exit
// handler or static destructor, so an exit from the main thread (the usual
// host) shuts the engine down while everything the host and the plug-ins
// built is still alive.
struct MainThreadExitWatch {
    ~MainThreadExitWatch() { shutDownForExit(); }
};

}  // namespace

void shutDownAtProcessExit()
{
    // An exit from any other thread: the handler runs before the static
    // destructors of everything built before the first Initialize.
    if (!s_exitHandlerInstalled.exchange(true))
        std::atexit([] { shutDownForExit(); });
    if (gettid() == getpid()) {
        thread_local MainThreadExitWatch watch;
        static_cast<void>(watch);
    }
}

}  // namespace orvane
