#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/ScopedLog.h"

namespace orvane::test {

// A fake dialog program named zenity first on PATH for the life of a test,
// with DISPLAY set. It records the arguments it was started with and answers
// what the test told it: bytes on standard output and an exit status.
class FakeZenity {
public:
    FakeZenity();
    ~FakeZenity();
    FakeZenity(const FakeZenity&) = delete;
    FakeZenity& operator=(const FakeZenity&) = delete;

    void answer(const std::string& output, int status = 0);
    // The arguments of the last start, without the program name; none when it
    // was not started.
    std::optional<std::vector<std::string>> lastArguments() const;
    void forgetStarts();
    const std::string& folder() const { return _dir.path(); }

    // Sets or, with nullopt, removes an environment variable until the fixture goes.
    void setEnv(const char* name, const std::optional<std::string>& value);

private:
    ScratchDir _dir;
    std::map<std::string, std::optional<std::string>> _saved;
};

}  // namespace orvane::test
