#pragma once

#include <algorithm>

#include "modules/SampleLoops.h"

namespace orvane {

// Mixes a plug-in's output channels into the engine's stereo pair, each
// channel into one side. Adding adds every channel into what the pair holds.
// Replacing gives the samples that clearing the pair first and adding would:
// the first channel on a side is written as +0 + x, later ones are added, and
// finish writes +0 into the frames no channel reached, so the pair needs no
// clearing before the block.
//
// Threads: the rendering thread, for one block.
class PairMixer {
public:
    PairMixer(float* const* out, unsigned int frames, bool replacing)
        : _out(out), _frames(frames), _replacing(replacing)
    {
    }

    // count frames (at most the block's) of one channel into side 0 (left) or 1.
    void mix(int side, const float* samples, unsigned int count)
    {
        count = std::min(count, _frames);
        float* target = _out[side];
        const unsigned int held = _replacing ? _written[side] : _frames;
        addSamples(samples, target, std::min(count, held));
        if (count > held) {
            addToZeroSamples(samples + held, target + held, count - held);
            _written[side] = count;
        }
    }

    // Replacing: the rest of each side becomes +0, as a cleared pair holds.
    void finish()
    {
        if (!_replacing)
            return;
        for (int side = 0; side < 2; ++side) {
            std::fill(_out[side] + _written[side], _out[side] + _frames, 0.0f);
            _written[side] = _frames;
        }
    }

private:
    float* const* _out;
    unsigned int _frames;
    bool _replacing;
    unsigned int _written[2] = {0, 0};  // frames of each side written so far, replacing
};

}  // namespace orvane
