/*
 * Taps a stereo signal into an audio file while the host controls when. A request creates the
 * file, starting raises an atomic flag, and from then on each rendered block is clamped,
 * interleaved and written to it. Stopping lowers the flag, waits for the block in progress, gives
 * the file up and reports how its writing ended. The two threads meet only in the recording and
 * in-block flags and the frame counter; the file pointer, buffer and write mode rely on that order
 * of steps.
 */
#include "modules/StereoFileOutputModule.h"

#include <unistd.h>

#include <algorithm>

#include "OrvaneEngineManager.h"
#include "audiofile/SampleConversion.h"
#include "audiofile/StreamedAudioFileWrite.h"
#include "audiofile/Streamer.h"
#include "base/ConsoleLoggerMacro.h"
#include "modules/DSPInfo.h"

namespace orvane {

namespace {

constexpr uint32_t kChannels = 2;
constexpr useconds_t kBlockWaitUs = 200;
// How long a stop waits for the streamer to finish the file.
constexpr int kCloseWaitMs = 5000;

// Gives back false so that a caller can set the error and leave in one return statement.
bool refuse(const char* text)
{
    EngineManager::getInstance()->setLastError(text);
    return false;
}

}  // namespace

StereoFileOutputModule::StereoFileOutputModule()
    : _file(nullptr),
      _recording(false),
      _framesRecorded(0),
      _lastSeconds(0),
      _lastSizeKB(0),
      _inBlock(false),
      _synchronous(false)
{
    _numInputs = kChannels;
}

StereoFileOutputModule::~StereoFileOutputModule()
{
    // A recording still open (or a file set and never started) is finished
    // and closed, so nothing recorded is lost.
    _recording.store(false);
    // Covers a file set but never started too; _synchronous then still has the value of the last
    // start, or false.
    if (_file != nullptr)
        closeFile(_synchronous);
}

void StereoFileOutputModule::initialize()
{
    allocateBuffer();
}

void StereoFileOutputModule::setDSPInfo(const DSPInfo* dspInfo)
{
    // The base class goes first, because allocateBuffer and followSampleRate read _dspInfo and not
    // the argument.
    Module::setDSPInfo(dspInfo);
    // An empty buffer means initialize has not sized it yet, so the sizing is left to that call.
    if (!_interleaveBuffer.empty())
        allocateBuffer();
    if (_file != nullptr && dspInfo != nullptr && _file->getSampleRate() != static_cast<uint32_t>(dspInfo->_sampleRateInt))
        followSampleRate();
}

void StereoFileOutputModule::allocateBuffer()
{
    const size_t frames = _dspInfo != nullptr ? _dspInfo->_bufferSize : 0;
    _interleaveBuffer.assign(kChannels * frames, 0.0f);
}

StreamedAudioFileWrite* StereoFileOutputModule::createFile(std::string& error) const
{
    StreamedAudioFileWrite* file = Streamer::getInstance()->openWrite(
        _request.path, _request.fileType, _request.waveExtensible, static_cast<uint32_t>(_dspInfo->_sampleRateInt),
        static_cast<uint32_t>(_request.bits), kChannels);
    if (file->isOpen())
        return file;
    // The reason has to be copied out before the file object that holds it is deleted.
    error = file->getOpenError();
    delete file;
    return nullptr;
}

bool StereoFileOutputModule::setRecordingFile(const std::string& path, int fileType, int waveExtensible, int bits)
{
    if (isRecording())
        return refuse("Already recording");
    if (_file != nullptr)
        return refuse("Already a file set");
    if (bits != 16 && bits != 24 && bits != 32) {
        const std::string text = "Unsupported bits per sample: " + std::to_string(bits);
        ORV_LOG_E("StereoFileOutputModule::setRecordingFile " << text);
        EngineManager::getInstance()->setLastError(text);
        return false;
    }
    if (_dspInfo == nullptr)
        return refuse("No audio format");
    // Stored only after every check has passed, and before createFile, which takes its arguments
    // from _request.
    _request = FileRequest{path, fileType, waveExtensible, bits};
    _fileGone.clear();
    std::string error;
    _file = createFile(error);
    if (_file == nullptr) {
        const std::string text = "Recording file cannot be created (" + error + "): " + path;
        ORV_LOG_E("StereoFileOutputModule::setRecordingFile " << text);
        EngineManager::getInstance()->setLastError(text);
        return false;
    }
    return true;
}

bool StereoFileOutputModule::startRecording()
{
    if (isRecording())
        return refuse("Already recording");
    if (_file == nullptr)
        return refuse(_fileGone.empty() ? "No file set" : _fileGone.c_str());
    // The counters and the write mode are set before _recording turns true, since the render
    // thread may use them as soon as it sees the flag.
    _framesRecorded.store(0);
    _lastSeconds = 0;
    _lastSizeKB = 0;
    _synchronous = _dspInfo != nullptr && _dspInfo->_offline;
    _recording.store(true);
    return true;
}

bool StereoFileOutputModule::stopRecording()
{
    if (!isRecording())
        return refuse(_fileGone.empty() ? "Not recording" : _fileGone.c_str());
    if (_file == nullptr)
        return refuse("No file set");
    return finishRecording();
}

bool StereoFileOutputModule::finishRecording()
{
    _recording.store(false);
    // The outcome is shared and the path copied before closeFile, which gives up the file and sets
    // _file to null; neither could be read from it afterwards.
    const std::shared_ptr<const AudioFileOutcome> outcome = _file->outcome();
    const std::string path = _file->getFilename();
    closeFile(_synchronous);
    // The streamer writes what is left and closes the file; the answer waits
    // for that, within a bound, so that a failed last write is reported too.
    for (int waited = 0; !outcome->closed.load(std::memory_order_acquire) && waited < kCloseWaitMs; ++waited)
        usleep(1000);
    if (outcome->failed.load(std::memory_order_acquire)) {
        const std::string text = "Recording file " + path + " is incomplete: " + outcome->failure;
        ORV_LOG_E("StereoFileOutputModule::stopRecording " << text);
        EngineManager::getInstance()->setLastError(text);
        return false;
    }
    return true;
}

void StereoFileOutputModule::followSampleRate()
{
    const std::string rate = std::to_string(_dspInfo->_sampleRateInt) + " Hz";
    // Copied because both branches below close the file before the path is used in a message.
    const std::string path = _file->getFilename();
    if (isRecording()) {
        ORV_LOG_E("StereoFileOutputModule: the sample rate changed from " << _file->getSampleRate() << " to " << rate
                                                                         << " while recording into " << path
                                                                         << "; the recording ends at the change");
        finishRecording();
        // Kept so that a later start or stop by the host is refused with this reason instead of a
        // bare "No file set" or "Not recording".
        _fileGone = "The recording into " + path + " ended when the sample rate changed to " + rate;
        return;
    }
    // The file holds no samples yet: it is closed at once, so that nothing
    // writes to the path any more, and made anew at the new rate.
    closeFile(true);
    std::string error;
    _file = createFile(error);
    if (_file == nullptr) {
        _fileGone = "Recording file cannot be created at " + rate + " (" + error + "): " + path;
        ORV_LOG_E("StereoFileOutputModule: " << _fileGone << "; no file is set now");
    }
}

void StereoFileOutputModule::closeFile(bool synchronous)
{
    // The render sets _inBlock before it reads _recording (both sequentially
    // consistent), so once _recording is false and _inBlock has been seen
    // false, no block can touch the file any more.
    while (_inBlock.load())
        usleep(kBlockWaitUs);
    StreamedAudioFileWrite* file = _file;
    _file = nullptr;
    if (Streamer* streamer = Streamer::peekInstance())
        streamer->closeFile(file, synchronous);
    else
        delete file;  // no streamer left: closing the file is all there is to do
}

unsigned long long StereoFileOutputModule::getRecordingInfo(unsigned long long& sizeKB, unsigned long long& seconds)
{
    const double invRate = _dspInfo != nullptr ? _dspInfo->_invSampleRate : 0.0;
    // Whole seconds, rounded down: 100000 frames at 48000 Hz are 2.08 s and give 2.
    seconds = static_cast<unsigned long long>(static_cast<double>(_framesRecorded.load()) * invRate);
    // The size is read again only when the second changes, so frequent polling stays cheap; it
    // reads 0 until the first full second has passed.
    if (seconds != _lastSeconds) {
        _lastSeconds = seconds;
        _lastSizeKB = _file != nullptr ? _file->getFileSize() / 1024 : 0;
    }
    // Once the file is closed the size is 0, while the seconds keep the last recording's length
    // until the next start.
    sizeKB = _file != nullptr ? _lastSizeKB : 0;
    return sizeKB;
}

void StereoFileOutputModule::processStereo(float** in, float**, unsigned int frames, bool)
{
    _inBlock.store(true);
    // A block with a missing channel is skipped whole and does not count towards the recorded
    // time.
    if (_recording.load() && in != nullptr && in[0] != nullptr && in[1] != nullptr) {
        _framesRecorded.fetch_add(frames, std::memory_order_relaxed);
        const unsigned int capacity = static_cast<unsigned int>(_interleaveBuffer.size() / kChannels);
        float* buffer = _interleaveBuffer.data();
        // A block longer than the buffer goes in pieces.
        for (unsigned int done = 0; done < frames && capacity > 0;) {
            // With room for 512 frames, a block of 1200 goes out as 512, 512 and 176. An empty
            // buffer never gets here: n would be 0 and the loop would not end.
            const unsigned int n = std::min(capacity, frames - done);
            for (unsigned int i = 0; i < n; ++i) {
                buffer[2 * i] = clampSample(in[0][done + i]);
                buffer[2 * i + 1] = clampSample(in[1][done + i]);
            }
            // The count is in samples, not frames: 512 frames are 1024 samples.
            _file->writeSamples(buffer, static_cast<uint64_t>(n) * kChannels, _synchronous);
            done += n;
        }
    }
    // Comes after the last use of _file and the buffer, because closeFile gives the file away as
    // soon as it sees false.
    _inBlock.store(false);
}

}  // namespace orvane
