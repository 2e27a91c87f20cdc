#pragma once

namespace orvane::platform {

// Sends the messages of the ALSA and JACK libraries to the engine log instead
// of stderr (snd_lib_error_set_handler, jack_set_error_function and
// jack_set_info_function). Process-wide; installing again does nothing.
void routeAudioLibraryMessagesToLog();

}  // namespace orvane::platform
