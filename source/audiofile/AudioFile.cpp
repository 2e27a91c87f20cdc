/*
 * Describes a recording file, creates it through AudioFileIO and records the first failure in an
 * outcome that can outlive the object. A failed creation leaves the handle null and the reason in
 * _openError.
 */
#include "audiofile/AudioFile.h"

#include "base/ConsoleLoggerMacro.h"

namespace orvane {

namespace {

// A fileType of 1 gives AIFF whatever extensible says; an unknown type falls back to plain WAVE,
// even with extensible at 1.
uint32_t formatOf(int fileType, int extensible)
{
    if (fileType == 1)
        return kAudioFileIOFormatAIFF;
    if (fileType != 0) {
        ORV_LOG_E("unknown format reverting to wav");
        return kAudioFileIOFormatWave;
    }
    if (extensible == 1) {
        ORV_LOG_I("*writing WAVEFORMATEXTENSIBLE*");
        return kAudioFileIOFormatWaveExtensible;
    }
    ORV_LOG_I("*writing WAVEFORMATEX*");
    return kAudioFileIOFormatWave;
}

}  // namespace

AudioFile::AudioFile(const std::string& path, int fileType, int extensible, uint32_t sampleRate, uint32_t bits,
                     uint32_t channels, uint64_t bufferTime)
    : _io(AudioFileIO::getInstance()),
      _handle(nullptr),
      _mutex(path),
      _ioSampleSize(4),
      _filename(path),
      _requestSize(0),
      _closing(false),
      _outcome(std::make_shared<AudioFileOutcome>())
{
    _fileInfo._numFrames = 0;
    _fileInfo._sampleRate = sampleRate;
    _fileInfo._numChannels = channels;
    _fileInfo._bitsPerSample = bits;
    _fileInfo._format = formatOf(fileType, extensible);
    _io->openFile(path, _fileInfo, AudioFileIOOpenWrite, &_handle, &_openError);
    // Counted in samples, not bytes: 2 channels at 48000 Hz with a bufferTime of 2 give 192000.
    _requestSize = static_cast<uint64_t>(channels) * (static_cast<uint64_t>(sampleRate) * bufferTime);
}

AudioFile::~AudioFile() = default;

void AudioFile::noteFailure(const std::string& reason)
{
    if (_outcome->failed.load(std::memory_order_relaxed))
        return;
    // The text has to be complete before the release store below, since a reader that sees failed
    // as true reads it without a lock.
    _outcome->failure = reason;
    _outcome->failed.store(true, std::memory_order_release);
}

uint64_t AudioFile::getFileSize() const
{
    return _io->getFileSize(_handle);
}

}  // namespace orvane
