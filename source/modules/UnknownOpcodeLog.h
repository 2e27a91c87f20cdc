#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <mutex>

#include "modules/VSTInterface.h"

namespace orvane {

// The unknown host-callback opcodes of one plug-in that were logged already.
// Each is logged once, and only the first kMaxLogged different ones, so a
// plug-in asking in a loop cannot fill the log. Nothing is allocated.
//
// Threads: any (a plug-in calls its host on threads of its choice); a lock
// held for a few comparisons guards the record.
class UnknownOpcodeLog {
public:
    static constexpr size_t kMaxLogged = 64;

    enum class Verdict {
        Log,       // first time: write its line
        LogFull,   // first time, and the record is full: write its line and say no more follow
        Quiet,     // logged before, or beyond the record
    };

    Verdict note(VstInt32 opcode)
    {
        std::lock_guard<std::mutex> guard(_lock);
        const auto end = _logged.begin() + _count;
        if (_count == kMaxLogged || std::find(_logged.begin(), end, opcode) != end)
            return Verdict::Quiet;
        _logged[_count++] = opcode;
        return _count == kMaxLogged ? Verdict::LogFull : Verdict::Log;
    }

    void clear()
    {
        std::lock_guard<std::mutex> guard(_lock);
        _count = 0;
    }

private:
    std::mutex _lock;
    std::array<VstInt32, kMaxLogged> _logged{};
    size_t _count = 0;
};

}  // namespace orvane
