#pragma once

#include <string>
#include <vector>

namespace orvane {

// The dialogs behind the plug-ins' file-selector requests: choose files to
// open (one or several) or a name to save, and choose a folder. Each answers
// false when the user cancels.
struct VSTFileDialogs {
    bool (*chooseFiles)(const std::string& title, const std::vector<std::string>& extensions,
                        const std::string& folder, std::vector<std::string>& paths, bool open, bool multiple,
                        void* parent) = nullptr;
    bool (*chooseFolder)(const std::string& title, std::string& path, void* parent) = nullptr;
};

// Replaces the dialogs, which are KFileIOFunc and KFolderSelect until then
// (tests install their own); without them every request answers 0 as if
// cancelled.
void setVSTFileDialogs(const VSTFileDialogs& dialogs);
VSTFileDialogs getVSTFileDialogs();

// audioMasterOpenFileSelector: runs the dialog the request asks for and hands
// the chosen paths back in the request; 0 when cancelled or refused, else the
// number of paths. Memory the engine allocates for the answer is recorded, and
// onAudioMasterCloseFileSelector frees exactly that memory, once; it answers 1.
int onAudioMasterOpenFileSelector(void* fileSelect);
int onAudioMasterCloseFileSelector(void* fileSelect);

}  // namespace orvane
