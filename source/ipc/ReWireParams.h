#pragma once

#include <string>

// The folder the engine shares with its ReWire peer, and the ReWire
// parameters file in it ("scorra_x64.rewire": sample rate and buffer size,
// one decimal per line).
namespace orvane::ipc {

constexpr const char* kParamsFileName = "scorra_x64.rewire";
constexpr const char* kLaunchFileName = "RewireLaunch";

// <Application Support>/Lumetra/Common of the user domain (domain 0, or any
// value but 1) or of the local domain (1), without a trailing "/"; true when
// the folder exists.
bool getCommonPath(std::string& path, int domain);

// Creates the user domain's common folder where it is missing; true when it
// exists afterwards.
bool setCommonPath();

// The user domain's common folder + "/" + kParamsFileName, or the bare file
// name when the folder is missing.
std::string paramsFilePath();

// True when the file exists; modificationTime then holds its time in seconds.
bool paramFileExists(const std::string& path, long& modificationTime);

// Reads the two values; false only when the file does not exist. Only a
// regular file is read, without blocking and at most a few KiB of it. Each
// value is taken on its own: a line that is missing, holds no number or holds
// a rate the engine does not accept or a buffer size the link cannot carry
// leaves the caller's value in place, with an E line (a file that cannot be
// read leaves both).
bool readParamsFile(const std::string& path, int& sampleRate, int& bufferSize);

// Writes "%d\n%d\n"; false when the file cannot be opened for writing.
bool writeParamsFile(const std::string& path, int sampleRate, int bufferSize);

// True when the file existed and was removed.
bool deleteParamsFile(const std::string& path);

// Starts the program named on the first line of the local domain's
// "RewireLaunch" file, directly and without a shell, when it is a regular
// executable file that nobody but its owner can change; true when it started.
bool lauchPanelApplication();

// The same for a launch file at any path.
bool launchProgramNamedIn(const std::string& launchFile);

}  // namespace orvane::ipc
