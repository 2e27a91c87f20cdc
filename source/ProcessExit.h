#pragma once

namespace orvane {

// Makes a process that ends without kOV_Engine_Shutdown (it returns from main
// or calls exit()) shut the engine down on its way out, before the process's
// static destructors can meet a running engine thread: playback stops, a
// recording in progress is closed with its header, and the engine's threads
// end. The host hears nothing more from the engine by then.
//
// Threads: called by Initialize on the host's thread; the shut-down runs on
// the thread that ends the process.
void shutDownAtProcessExit();

}  // namespace orvane
