#pragma once

#include <mutex>
#include <string>
#include <sys/types.h>
#include <vector>

// Modal file and folder dialogs through an external dialog program (zenity),
// started with posix_spawnp and an argument array, never through a shell, so
// no text of a request can change what runs. The program's answer is read from
// its standard output: one absolute path per line. No display, no program, an
// error of the program or an answer that is not a list of absolute paths all
// count as a cancel and leave a log line.
//
// Threads:
// - run blocks the calling thread until the dialog ends (the plug-in's thread
//   that asked for it); cancel may come from any other thread.
namespace orvane::platform {

enum class FileDialogStyle { open, save, folder };

struct FileDialogRequest {
    FileDialogStyle style = FileDialogStyle::open;
    std::string title;
    std::string folder;    // initial folder, empty for the program's default
    std::string saveName;  // proposed file name of a save dialog
    bool multiple = false;
    // File-name extensions without a dot ("fxp"); empty for every file. Texts
    // with characters other than letters, digits and "._+-" are left out.
    std::vector<std::string> extensions;
};

class FileDialog {
public:
    // The program looked up on PATH.
    static constexpr const char* kProgram = "zenity";
    // The most the program may write before its answer counts as garbage.
    static constexpr size_t kMaxAnswer = 1 << 20;

    // The arguments after the program's name.
    static std::vector<std::string> arguments(const FileDialogRequest& request);

    // True with the chosen paths appended when the user confirmed.
    bool run(const FileDialogRequest& request, std::vector<std::string>& paths);
    // Ends a dialog that run is showing, as if the user cancelled it.
    void cancel();

private:
    std::mutex _lock;
    pid_t _child = 0;  // the running program, 0 when none
};

}  // namespace orvane::platform
