#pragma once

#include <string>
#include <vector>

#include "factories/VSTInfo.h"

namespace orvane {

// The probe of one VST bundle, as VSTFactory::getVSTInfos runs it: loads the
// bundle's code through the shared opening steps (base/VSTLoader.h), creates
// the plug-in with the host callback VSTModule::Master, opens it, asks its
// identity (a shell's sub-plug-ins through effShellGetNextPlugin), closes it
// and appends one record per identity, in ascending unique-ID order. A path
// that is no usable plug-in appends nothing and leaves E lines in the log.
// Names, vendors and products have ';', CR and LF replaced by blanks, so the
// records fit the scan cache's lines. A shell's list ends at its first 0 or
// after 10000 answers; an id announced again keeps its later name.
//
// Throws VSTLoadingException "caused an error while trying to access its
// infos " when the plug-in throws from effOpen up to the end of its identity
// questions (it is then left alone: not closed, its bundle reference kept),
// and "caused an error while unloading " when it throws while it is closed.
// What the entry point throws passes unchanged.
//
// Threads: the scanning thread (the host's), one path at a time.
void probeVSTBundle(const std::string& path, std::vector<VSTInfo>& infos);

// The file name of a record: the path's last component without ".so" or ".vst".
std::string vstFileName(const std::string& path);

}  // namespace orvane
