#pragma once

#include <sstream>

#include "base/ConsoleLogger.h"

// One log line: ORV_LOG_I("Using BufferSize: " << size). The line is formatted
// locally, then written and flushed as a whole, so lines of different threads
// never mix. Nothing happens while no log is open.
#define ORV_LOG_LINE(levelChar, pieces)                                   \
    do {                                                                  \
        if (g_pluginStream.load(std::memory_order_acquire) != nullptr) {  \
            std::ostringstream orvLogLine_;                               \
            ::orvane::log::beginLine(orvLogLine_, levelChar);             \
            orvLogLine_ << pieces << '\n';                                \
            ::orvane::log::writeLine(orvLogLine_.str());                  \
        }                                                                 \
    } while (0)

#define ORV_LOG_I(pieces) ORV_LOG_LINE('I', pieces)
#define ORV_LOG_E(pieces) ORV_LOG_LINE('E', pieces)
