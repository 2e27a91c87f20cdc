#include <filesystem>

#include "OrvaneEngineManager.h"
#include "ProcessExit.h"
#include "ScanOpcodes.h"
#include "Version.h"
#include "base/ConsoleLoggerMacro.h"
#include "audiofile/AudioFileIO.h"
#include "audiofile/Streamer.h"
#include "base/Services.h"
#include "base/VSTDLLCache.h"
#include "context/Instance.h"
#include "devices/DeviceManager.h"
#include "factories/Factory.h"
#include "graph/GraphManager.h"
#include "ipc/ReWireParams.h"
#include "modules/IPCDevice.h"
#include "platform/folders/Folders.h"

namespace orvane {

namespace {

constexpr int kDefaultSampleRate = 44100;
constexpr int kDefaultBufferSize = 512;
// Counts beyond these are no engine a host can mean; refused before anything is built.
constexpr int kMaxSendBuses = 256;
constexpr int kMaxPositions = 256;
constexpr std::size_t kHostNameBufferSize = 100;
// A host's path in a log line is cut here.
constexpr std::size_t kLoggedPathLimit = 1024;

}  // namespace

int EngineManager::opUserFolderSet(const OpcodeArgs& args)
{
    if (args.a == nullptr)
        return inputParameterIsNull();
    const std::string path = static_cast<const char*>(args.a);
    std::error_code error;
    if (!std::filesystem::is_directory(path, error)) {
        ORV_LOG_E("kOV_Engine_UserFolder_Set: not a folder: " << path.substr(0, kLoggedPathLimit));
        return failWith("Not a folder");
    }
    _engineFolder = path;
    _engineFolderFailure.clear();
    return 0;
}

void EngineManager::askHostName(OV_HOST_CALLBACK_CODE code, std::string& name)
{
    const OVHostCallback callback = _hostCallback.load(std::memory_order_acquire);
    char buffer[kHostNameBufferSize] = {};
    callback(code, buffer, nullptr, static_cast<int>(kHostNameBufferSize), 0, 0, 0.0f, nullptr);
    buffer[kHostNameBufferSize - 1] = '\0';
    if (buffer[0] != '\0')
        name = buffer;
}

void EngineManager::setAppSupportPath(const std::string& company, const std::string& application)
{
    _engineFolder.clear();
    _engineFolderFailure.clear();
    std::string support, companyFolder, commonFolder, applicationFolder, engineFolder;
    if (!platform::findApplicationSupportFolder(platform::kUserDomain, support)) {
        const std::string wanted = platform::userApplicationSupportFolder();
        _engineFolderFailure = wanted.empty() ? "there is no home folder" : wanted + " is not a folder";
        return;
    }
    // Records the folder that could not be made.
    auto make = [this](const std::string& parent, const std::string& name, std::string& path) {
        if (platform::findOrCreateFolder(parent, name, path))
            return true;
        _engineFolderFailure = "cannot create " + parent + "/" + name;
        return false;
    };
    if (!make(support, platform::folderComponent(company, Instance::DEFAULT_HOST_COMPANY_NAME), companyFolder))
        return;
    platform::findOrCreateFolder(companyFolder, "Common", commonFolder);
    if (!make(companyFolder, platform::folderComponent(application, Instance::DEFAULT_HOST_APPLICATION_NAME),
              applicationFolder))
        return;
    if (!make(applicationFolder, "OrvaneEngine", engineFolder)) {
        ORV_LOG_E("Can't create log directory");
        return;
    }
    _engineFolder = engineFolder;
}

// ReWire mode when the parameters file is in the common folder; the file gives the link's rate
// and size (each one it cannot give stays at the default, with an error line).
void EngineManager::decideReWireMode(int& sampleRate, int& bufferSize)
{
    std::string common;
    if (!ipc::getCommonPath(common, 0))
        return;
    const std::string path = common + "/" + ipc::kParamsFileName;
    ORV_LOG_I("Checking reWire lock path: " << path);
    long modified = 0;
    if (!ipc::paramFileExists(path, modified))
        return;
    IPCDevice::LastKnownClientDate = modified;
    ipc::readParamsFile(path, sampleRate, bufferSize);
    _reWireMode = true;
    ORV_LOG_I("Starting in ReWire Mode");
}

int EngineManager::opInitialize(const OpcodeArgs& args)
{
    if (_initialized || _hostCallback.load() != nullptr || _callbackUserData.load() != nullptr) {
        ORV_LOG_E("kOV_Engine_Initialize: ALREADY INIT??");
        return failWith("Engine is already initialized");
    }
    if (args.i1 < 0 || args.i1 > kMaxSendBuses)
        return invalidParameterValue("kOV_Engine_Initialize", args.i1);
    if (args.i2 < 0 || args.i2 > kMaxPositions)
        return invalidParameterValue("kOV_Engine_Initialize", args.i2);
    setHostCallback(reinterpret_cast<OVHostCallback>(args.a), args.b);

    std::string application = Instance::DEFAULT_HOST_APPLICATION_NAME;
    std::string company = Instance::DEFAULT_HOST_COMPANY_NAME;
    if (_hostCallback.load() != nullptr) {
        askHostName(kOV_Host_ApplicationName_Get, application);
        askHostName(kOV_Host_CompanyName_Get, company);
    }
    if (_engineFolder.empty())
        setAppSupportPath(company, application);
    createLogger();

    int sampleRate = kDefaultSampleRate;
    int bufferSize = kDefaultBufferSize;
    decideReWireMode(sampleRate, bufferSize);
    _context = std::make_unique<Instance>();
    _context->init(sampleRate, bufferSize);
    Services::init();
    DeviceManager* devices = DeviceManager::getInstance();
    devices->init();
    devices->addContext(_context.get());

    // The registry survives shut-down: an earlier lifetime's plug-in scans are reused, while its
    // audio devices follow this lifetime's mode and device table.
    if (Factory* registry = Factory::peekInstance())
        registry->refreshAudioDeviceFactory();
    else
        Factory::getInstance();
    reportPluginsNotScanned(*this);
    engineGraph().init(args.i1, args.i2, _context.get(), _context->getDSPInfo(), true);
    Streamer::getInstance();
    AudioFileIO::getInstance();

    _initialized = true;
    shutDownAtProcessExit();
    ORV_LOG_I("version : " << version);
    ORV_LOG_I("kOV_Engine_Initialize OK");
    return 0;
}

int EngineManager::opProcessFunctionSet(const OpcodeArgs& args)
{
    if (args.a == nullptr)
        return inputParameterIsNull();
    ORV_LOG_I("kOV_Engine_ProcessFunction_Set");
    setProcessFunction(reinterpret_cast<OVProcessFunction>(args.a), args.b);
    return 0;
}

int EngineManager::opShutdown(const OpcodeArgs&)
{
    if (!_initialized) {
        ORV_LOG_E("kOV_Engine_Shutdown: ALREADY SHUTDOWN");
        setLastError("Engine is not initialized");
        return 1;
    }
    // A block that does not end still uses the graph, the context and the plug-ins: nothing is
    // taken down under it, and the engine stays initialised so that a later shut-down can finish.
    const int stop = opcode(kOV_Engine_Audio_Stop, nullptr, nullptr, 0, 0, 0, 0.0f);
    if (stop == 1 || !engineGraph().waitForBlockEnd(GraphManager::kBlockEndWaitMs)) {
        ORV_LOG_E("kOV_Engine_Shutdown: an audio block has not ended, the engine keeps running");
        setLastError("Shutdown refused: an audio block has not ended");
        return 1;
    }
    setHostCallback(nullptr, nullptr);
    GraphManager::deleteInstance();
    DeviceManager::getInstance()->removeContext(_context.get());
    DeviceManager::deleteInstance();
    // Only the bundle cache's maps go: plug-in code once loaded stays loaded.
    VSTDLLCache::deleteInstance();

    // The streamer finishes its queue and deletes itself; only the singleton is forgotten.
    int streamerGone = 0;
    Streamer::getInstance()->die(&streamerGone);
    Streamer::clearInstance();
    AudioFileIO::deleteInstance();

    _context.reset();
    _initialized = false;
    return 0;
}

}  // namespace orvane
