#pragma once

#include <ostream>

#include "base/ConsoleLogger.h"

// One log line: ORV_LOG_I("Using BufferSize: " << size). The line is formatted
// locally on the stack, then written and flushed as a whole, so lines of
// different threads never mix. Nothing happens while no log is open.
#define ORV_LOG_LINE(levelChar, pieces)                                   \
    do {                                                                  \
        if (g_pluginStream.load(std::memory_order_acquire) != nullptr) {  \
            ::orvane::log::LineBuffer orvLogBuffer_;                      \
            std::ostream orvLogLine_(&orvLogBuffer_);                     \
            ::orvane::log::beginLine(orvLogLine_, levelChar);             \
            orvLogLine_ << pieces << '\n';                                \
            ::orvane::log::writeLine(orvLogBuffer_);                      \
        }                                                                 \
    } while (0)

#define ORV_LOG_I(pieces) ORV_LOG_LINE('I', pieces)
#define ORV_LOG_E(pieces) ORV_LOG_LINE('E', pieces)
