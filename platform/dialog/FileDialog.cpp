/*
 * Shows a file chooser by running an external program and reading the chosen paths from its
 * standard output. The run method builds the arguments, starts the program, blocks until it closes
 * its output and exits, then judges exit status and answer. Another thread may call cancel
 * meanwhile; the two share the child's process id under a lock. Failures of any kind come back as
 * false, like a cancelled dialog.
 */
#include "platform/dialog/FileDialog.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/ConsoleLoggerMacro.h"

// Passed on to the program, which finds the display through it.
extern char** environ;

namespace orvane::platform {
namespace {

// Spaces, "|" and "*" have a meaning in the filter argument, so an extension containing them is
// refused.
bool safeExtension(const std::string& extension)
{
    if (extension.empty())
        return false;
    for (char c : extension) {
        const bool letterOrDigit = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!letterOrDigit && c != '.' && c != '_' && c != '+' && c != '-')
            return false;
    }
    return true;
}

bool haveDisplay()
{
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = std::getenv(name);
        // A variable that is set but empty counts as no display.
        if (value && *value)
            return true;
    }
    return false;
}

// Splits the program's answer into paths; false when it is not one absolute
// path per line (a single one unless several may be chosen).
bool parseAnswer(const std::string& answer, bool multiple, std::vector<std::string>& paths)
{
    // Just one final newline is removed: "/a\n/b\n" gives two paths, while "/a\n\n" leaves an
    // empty line and is refused.
    std::string text = answer;
    if (!text.empty() && text.back() == '\n')
        text.pop_back();
    if (text.empty() || text.find('\0') != std::string::npos)
        return false;
    std::vector<std::string> lines;
    size_t start = 0;
    while (true) {
        const size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    if (!multiple && lines.size() != 1)
        return false;
    for (const auto& line : lines)
        if (line.empty() || line.front() != '/')
            return false;
    // Reached only when each line has passed, so a refused answer adds nothing to paths.
    paths.insert(paths.end(), lines.begin(), lines.end());
    return true;
}

// Reads what the program writes until it closes its output; false past the
// bound.
bool readAnswer(int fd, std::string& answer)
{
    char buffer[4096];
    while (true) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0)
            return true;
        if (n < 0) {
            // A signal interrupted the read before any data came; try again.
            if (errno == EINTR)
                continue;
            return false;
        }
        answer.append(buffer, static_cast<size_t>(n));
        // Checked after appending, so answer can exceed the bound by up to one buffer.
        if (answer.size() > FileDialog::kMaxAnswer)
            return false;
    }
}

}  // namespace

std::vector<std::string> FileDialog::arguments(const FileDialogRequest& request)
{
    std::vector<std::string> args = {"--file-selection"};
    if (request.style == FileDialogStyle::save)
        args.insert(args.end(), {"--save", "--confirm-overwrite"});
    if (request.style == FileDialogStyle::folder)
        args.push_back("--directory");
    // The newline separator is what parseAnswer splits on.
    if (request.multiple && request.style == FileDialogStyle::open)
        args.insert(args.end(), {"--multiple", "--separator=\n"});
    if (!request.title.empty())
        args.push_back("--title=" + request.title);
    std::string start = request.folder;
    // The slash marks the text as a folder: "/tmp" alone would name a file called tmp. With
    // saveName "a.wav" the result is "/tmp/a.wav".
    if (!start.empty() && start.back() != '/')
        start += '/';
    if (request.style == FileDialogStyle::save)
        start += request.saveName;
    if (!start.empty())
        args.push_back("--filename=" + start);
    std::string names, patterns;
    // "wav" and "aif" produce the filter "wav aif | *.wav *.aif". If no extension passes, no
    // filter is sent.
    for (const auto& extension : request.extensions) {
        if (!safeExtension(extension))
            continue;
        names += (names.empty() ? "" : " ") + extension;
        patterns += (patterns.empty() ? "*." : " *.") + extension;
    }
    if (!patterns.empty())
        args.push_back("--file-filter=" + names + " | " + patterns);
    return args;
}

bool FileDialog::run(const FileDialogRequest& request, std::vector<std::string>& paths)
{
    if (!haveDisplay()) {
        ORV_LOG_I("File dialog: no display, answered as cancelled");
        return false;
    }
    std::vector<std::string> args = arguments(request);
    args.insert(args.begin(), kProgram);
    // These pointers lead into the strings of args, which must stay unchanged until the program
    // has been started.
    std::vector<char*> argv;
    for (auto& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);

    int out[2];
    // Close-on-exec keeps both ends out of the program; the copy made on descriptor 1 below does
    // not carry the flag.
    if (::pipe2(out, O_CLOEXEC) != 0) {
        ORV_LOG_E("File dialog: pipe failed: " << std::strerror(errno));
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, defaults;
    // The program starts with no signal blocked and default handling for these three, whatever the
    // host has set. Otherwise it could ignore the SIGTERM from cancel or the SIGPIPE that stops an
    // overlong answer.
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGCHLD);
    sigaddset(&defaults, SIGTERM);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    // Held across the start and the store to _child, so cancel sees either no child or the real
    // one.
    std::unique_lock<std::mutex> guard(_lock);
    pid_t pid = 0;
    const int spawned = ::posix_spawnp(&pid, kProgram, &actions, &attributes, argv.data(), environ);
    if (spawned == 0)
        _child = pid;
    guard.unlock();
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(out[1]);
    // posix_spawnp returns the error number itself and need not set errno.
    if (spawned != 0) {
        ::close(out[0]);
        ORV_LOG_I("File dialog: cannot start " << kProgram << " (" << std::strerror(spawned)
                                               << "), answered as cancelled");
        return false;
    }

    std::string answer;
    // Ends when the last write end closes, which is why the parent closed its own copy above.
    const bool complete = readAnswer(out[0], answer);
    ::close(out[0]);  // a program still writing past the bound ends on SIGPIPE

    // Wait without reaping, so that cancel never signals a reused process id.
    siginfo_t info{};
    int waited;
    do {
        waited = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT);
    } while (waited != 0 && errno == EINTR);
    guard.lock();
    // Cleared while the exited child is still unreaped and its id cannot be reused; only then does
    // waitpid release it.
    _child = 0;
    guard.unlock();
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }

    if (waited != 0) {
        // The host ignores SIGCHLD, so no status is kept: judge by the answer.
        info.si_code = CLD_EXITED;
        info.si_status = answer.empty() ? 1 : 0;
    }
    // For a signalled child si_status holds the signal number, not an exit status. A cancel that
    // ends the program by SIGTERM arrives here.
    if (info.si_code != CLD_EXITED) {
        ORV_LOG_I("File dialog: " << kProgram << " ended by signal " << info.si_status << ", answered as cancelled");
        return false;
    }
    // Status 1 is taken as the user's own cancel and is not logged.
    if (info.si_status == 1)
        return false;
    if (info.si_status != 0) {
        ORV_LOG_E("File dialog: " << kProgram << " failed with status " << info.si_status);
        return false;
    }
    if (!complete || !parseAnswer(answer, request.multiple && request.style == FileDialogStyle::open, paths)) {
        ORV_LOG_E("File dialog: " << kProgram << " answered no usable path (" << answer.size()
                                  << " bytes), taken as cancelled");
        return false;
    }
    return true;
}

// Only asks the program to end; run still does the waiting and cleanup. Without a running program
// it does nothing.
void FileDialog::cancel()
{
    std::lock_guard<std::mutex> guard(_lock);
    // The test matters because kill with id 0 would signal the host's own process group.
    if (_child > 0)
        ::kill(_child, SIGTERM);
}

}  // namespace orvane::platform
