/*
 * Installs callbacks in the ALSA and JACK libraries that format their messages and pass them to
 * the engine log, errors and information at their own levels.
 */
#include "platform/audio/AudioLogRouting.h"

#include <alsa/asoundlib.h>
#include <jack/jack.h>

#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "base/ConsoleLoggerMacro.h"

namespace orvane::platform {

namespace {

void alsaMessage(const char* file, int line, const char* function, int error, const char* format, ...)
{
    // Longer messages are cut to 1023 characters; vsnprintf always ends the text with a null.
    char text[1024];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, sizeof(text), format, arguments);
    va_end(arguments);
    if (error != 0)
        ORV_LOG_E("ALSA lib " << file << ":" << line << ":(" << function << ") " << text << ": "
                              << snd_strerror(error));
    else
        ORV_LOG_E("ALSA lib " << file << ":" << line << ":(" << function << ") " << text);
}

void jackError(const char* text) { ORV_LOG_E("JACK: " << text); }

void jackInfo(const char* text) { ORV_LOG_I("JACK: " << text); }

}  // namespace

void routeAudioLibraryMessagesToLog()
{
    // Callers may race here from several threads: call_once lets one install the handlers while
    // the others wait until that is done.
    static std::once_flag installed;
    std::call_once(installed, [] {
        snd_lib_error_set_handler(alsaMessage);
        jack_set_error_function(jackError);
        jack_set_info_function(jackInfo);
    });
}

}  // namespace orvane::platform
