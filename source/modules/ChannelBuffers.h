#pragma once

#include <vector>

namespace orvane {

// A plug-in's channel buffers: one zeroed block of channels x frames and a
// pointer per channel into it; no pointers (data() null) for 0 channels.
// Host's thread only; a render reads the pointers the last resize made.
class ChannelBuffers {
public:
    void resize(int channels, unsigned int frames)
    {
        const size_t count = channels > 0 ? static_cast<size_t>(channels) : 0;
        _block.assign(count * frames, 0.0f);
        _pointers.resize(count);
        for (size_t c = 0; c < count; ++c)
            _pointers[c] = _block.data() + c * frames;
    }
    float** data() { return _pointers.empty() ? nullptr : _pointers.data(); }
    float* channel(int c) { return _pointers[static_cast<size_t>(c)]; }
    int channels() const { return static_cast<int>(_pointers.size()); }

private:
    std::vector<float> _block;
    std::vector<float*> _pointers;
};

}  // namespace orvane
