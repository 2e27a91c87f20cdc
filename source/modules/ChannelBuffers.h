#pragma once

#include <vector>

namespace orvane {

// A plug-in's channel buffers: one zeroed block of channels x frames and a
// pointer per channel into it; no pointers (data() null) for 0 channels.
// resize on the host's thread only; a render reads the pointers the last
// resize made, and lend's on the render thread.
class ChannelBuffers {
public:
    void resize(int channels, unsigned int frames)
    {
        const size_t count = channels > 0 ? static_cast<size_t>(channels) : 0;
        _block.assign(count * frames, 0.0f);
        _pointers.resize(count);
        for (size_t c = 0; c < count; ++c)
            _pointers[c] = _block.data() + c * frames;
        _lent = _pointers;
    }
    float** data() { return _pointers.empty() ? nullptr : _pointers.data(); }
    // The channel pointers with the first count (at most the channels) taken
    // from pair instead: a render thread's view that reads the caller's
    // channels in place.
    float** lend(float* const* pair, int count)
    {
        for (int c = 0; c < count && c < channels(); ++c)
            _lent[static_cast<size_t>(c)] = pair[c];
        return _lent.empty() ? nullptr : _lent.data();
    }
    float* channel(int c) { return _pointers[static_cast<size_t>(c)]; }
    int channels() const { return static_cast<int>(_pointers.size()); }

private:
    std::vector<float> _block;
    std::vector<float*> _pointers;
    std::vector<float*> _lent;
};

}  // namespace orvane
