/*
 * Each recording call goes straight to _fileOutput, which keeps the recording state and supplies
 * the results. The pointer is not tested, so the module must exist before any of these calls. None
 * of them takes the graph lock, so they also work during a block.
 */
#include "graph/GraphManager.h"

#include "modules/StereoFileOutputModule.h"

namespace orvane {

bool GraphManager::setRecordingFile(const std::string& path, unsigned int fileType, unsigned int waveExtensible,
                                    unsigned int bits)
{
    return _fileOutput->setRecordingFile(path, static_cast<int>(fileType), static_cast<int>(waveExtensible),
                                         static_cast<int>(bits));
}

bool GraphManager::startRecording()
{
    return _fileOutput->startRecording();
}

// The module waits for a block it is recording before it closes the file.
bool GraphManager::stopRecording()
{
    return _fileOutput->stopRecording();
}

bool GraphManager::isRecording() const
{
    return _fileOutput->isRecording();
}

void GraphManager::getRecordingInfo(unsigned long long& sizeKB, unsigned long long& seconds) const
{
    _fileOutput->getRecordingInfo(sizeKB, seconds);
}

} // namespace orvane
