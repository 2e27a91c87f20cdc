/*
 * Words the messages for candidates left unprobed because no crash guard could be saved; the log
 * line and the last-error text both end with the same folder diagnosis.
 */
#include "factories/PluginScan.h"

#include "base/ConsoleLoggerMacro.h"

namespace orvane::scan {

namespace {

const char* apiName(OV_PLUGIN_API api) { return api == kOV_PluginAPI_AU ? "AU" : "VST"; }

}  // namespace

std::string engineFolderProblem()
{
    EngineManager* engine = EngineManager::getInstance();
    std::string folder;
    // Callers come here after a guard save failed, so a folder that does exist must be the one
    // refusing the write.
    if (engine->getAppSupportPath(folder))
        return "the engine folder cannot be written: " + folder;
    const std::string& why = engine->engineFolderFailure();
    return "no engine folder: " + (why.empty() ? std::string("none was made") : why);
}

void logCandidatesNotProbed(OV_PLUGIN_API api, int notProbed, int total)
{
    ORV_LOG_E(apiName(api) << " scan: " << notProbed << " of " << total
                           << " candidates not probed, no crash guard can be saved; " << engineFolderProblem());
}

std::string candidatesNotProbedText(int vstNotProbed, int auNotProbed)
{
    std::string counts;
    if (vstNotProbed > 0)
        counts = std::to_string(vstNotProbed) + " VST";
    // Counts 3 and 2 give "3 VST and 2 AU"; 0 and 2 give "2 AU".
    if (auNotProbed > 0)
        counts += (counts.empty() ? "" : " and ") + std::to_string(auNotProbed) + " AU";
    return "Plug-ins not scanned: " + counts + " candidates not probed, no crash guard can be saved; " +
           engineFolderProblem();
}

}  // namespace orvane::scan
