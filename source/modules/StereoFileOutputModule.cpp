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
    if (_file != nullptr)
        closeFile();
}

void StereoFileOutputModule::initialize()
{
    allocateBuffer();
}

void StereoFileOutputModule::setDSPInfo(const DSPInfo* dspInfo)
{
    Module::setDSPInfo(dspInfo);
    if (!_interleaveBuffer.empty())
        allocateBuffer();
}

void StereoFileOutputModule::allocateBuffer()
{
    const size_t frames = _dspInfo != nullptr ? _dspInfo->_bufferSize : 0;
    _interleaveBuffer.assign(kChannels * frames, 0.0f);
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
    StreamedAudioFileWrite* file =
        Streamer::getInstance()->openWrite(path, fileType, waveExtensible, static_cast<uint32_t>(_dspInfo->_sampleRateInt),
                                           static_cast<uint32_t>(bits), kChannels);
    if (!file->isOpen()) {
        const std::string text = "Recording file cannot be created (" + file->getOpenError() + "): " + path;
        ORV_LOG_E("StereoFileOutputModule::setRecordingFile " << text);
        EngineManager::getInstance()->setLastError(text);
        delete file;
        return false;
    }
    _file = file;
    return true;
}

bool StereoFileOutputModule::startRecording()
{
    if (isRecording())
        return refuse("Already recording");
    if (_file == nullptr)
        return refuse("No file set");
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
        return refuse("Not recording");
    if (_file == nullptr)
        return refuse("No file set");
    _recording.store(false);
    const std::shared_ptr<const AudioFileOutcome> outcome = _file->outcome();
    const std::string path = _file->getFilename();
    closeFile();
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

void StereoFileOutputModule::closeFile()
{
    // The render sets _inBlock before it reads _recording (both sequentially
    // consistent), so once _recording is false and _inBlock has been seen
    // false, no block can touch the file any more.
    while (_inBlock.load())
        usleep(kBlockWaitUs);
    StreamedAudioFileWrite* file = _file;
    _file = nullptr;
    if (Streamer* streamer = Streamer::peekInstance())
        streamer->closeFile(file, _synchronous);
    else
        delete file;  // no streamer left: closing the file is all there is to do
}

unsigned long long StereoFileOutputModule::getRecordingInfo(unsigned long long& sizeKB, unsigned long long& seconds)
{
    const double invRate = _dspInfo != nullptr ? _dspInfo->_invSampleRate : 0.0;
    seconds = static_cast<unsigned long long>(static_cast<double>(_framesRecorded.load()) * invRate);
    if (seconds != _lastSeconds) {
        _lastSeconds = seconds;
        _lastSizeKB = _file != nullptr ? _file->getFileSize() / 1024 : 0;
    }
    sizeKB = _file != nullptr ? _lastSizeKB : 0;
    return sizeKB;
}

void StereoFileOutputModule::processStereo(float** in, float**, unsigned int frames, bool)
{
    _inBlock.store(true);
    if (_recording.load() && in != nullptr && in[0] != nullptr && in[1] != nullptr) {
        _framesRecorded.fetch_add(frames, std::memory_order_relaxed);
        const unsigned int capacity = static_cast<unsigned int>(_interleaveBuffer.size() / kChannels);
        float* buffer = _interleaveBuffer.data();
        // A block longer than the buffer goes in pieces.
        for (unsigned int done = 0; done < frames && capacity > 0;) {
            const unsigned int n = std::min(capacity, frames - done);
            for (unsigned int i = 0; i < n; ++i) {
                buffer[2 * i] = clampSample(in[0][done + i]);
                buffer[2 * i + 1] = clampSample(in[1][done + i]);
            }
            _file->writeSamples(buffer, static_cast<uint64_t>(n) * kChannels, _synchronous);
            done += n;
        }
    }
    _inBlock.store(false);
}

}  // namespace orvane
