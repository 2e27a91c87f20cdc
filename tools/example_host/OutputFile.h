#pragma once

#include <string>

namespace orvane::example {

// Where a run records. A new file is recorded at its own path. An existing one stays as it is
// until the render has started: the recording goes to a new file beside it, which replaces it
// (with its permissions) at commit; only a regular file is replaced. A run that does not commit
// removes only the file it made.
class OutputFile {
public:
    explicit OutputFile(std::string path) : _path(std::move(path)) {}
    ~OutputFile() { discard(); }
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Chooses the path to record at; false with the reason in error when no file can be made there.
    bool prepare(std::string& error);
    const std::string& recordingPath() const { return _recording; }

    // The recording becomes the file asked for; false with the reason in error when it cannot.
    bool commit(std::string& error);
    // Removes the file the run made, unless it was committed.
    void discard();

private:
    std::string _path;
    std::string _replaced;   // the existing file the recording replaces (symbolic links followed)
    std::string _recording;  // empty until prepared
    bool _committed = false;
};

}  // namespace orvane::example
