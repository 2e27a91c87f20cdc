/*
 * Holds two channels of samples and hands them out as an array of pointers for code that takes
 * float**.
 */
#pragma once

#include <cstddef>
#include <vector>

namespace orvane::test {

// Two channels of float samples with the float** view modules take.
struct StereoBuffer {
    explicit StereoBuffer(size_t frames, float left = 0.0f, float right = 0.0f)
        : left(frames, left), right(frames, right)
    {
    }
    // A copied _channels would still point at the samples of the other object.
    StereoBuffer(const StereoBuffer&) = delete;
    StereoBuffer& operator=(const StereoBuffer&) = delete;

    float** channels()
    {
        // The pointers are taken afresh on each call because resizing a public vector can move its
        // storage.
        _channels[0] = left.data();
        _channels[1] = right.data();
        return _channels;
    }
    void fill(float l, float r)
    {
        left.assign(left.size(), l);
        right.assign(right.size(), r);
    }
    std::vector<float>& operator[](int channel) { return channel == 0 ? left : right; }

    std::vector<float> left;
    std::vector<float> right;

private:
    float* _channels[2] = {nullptr, nullptr};
};

}  // namespace orvane::test
