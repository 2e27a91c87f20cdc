#pragma once

#include <atomic>
#include <bit>
#include <cstdint>

namespace orvane {

// A 32-bit value set on a control thread and taken by the processing thread at
// the start of a block. The value travels with a change count in one 64-bit
// atomic word, so no change is lost to the processing side's own writes and the
// taker always sees the value together with the count that announced it.
class ControlRequest {
public:
    explicit ControlRequest(uint32_t bits) : _word(bits) {}

    // The value last published (or the initial one).
    uint32_t bits() const { return static_cast<uint32_t>(_word.load(std::memory_order_acquire)); }
    float floatValue() const { return std::bit_cast<float>(bits()); }

    void publish(uint32_t bits)
    {
        uint64_t word = _word.load(std::memory_order_relaxed);
        uint64_t next;
        do {
            next = (((word >> 32) + 1) << 32) | bits;
        } while (!_word.compare_exchange_weak(word, next, std::memory_order_acq_rel,
                                              std::memory_order_relaxed));
    }
    void publishFloat(float value) { publish(std::bit_cast<uint32_t>(value)); }

    // Whether a change was published since seen; takes nothing.
    bool pending(uint32_t seen) const
    {
        return static_cast<uint32_t>(_word.load(std::memory_order_acquire) >> 32) != seen;
    }

    // True once for every published change since seen: the latest value is
    // stored in bits and seen advances to its count.
    bool take(uint32_t& seen, uint32_t& bits) const
    {
        const uint64_t word = _word.load(std::memory_order_acquire);
        const auto count = static_cast<uint32_t>(word >> 32);
        if (count == seen)
            return false;
        seen = count;
        bits = static_cast<uint32_t>(word);
        return true;
    }
    bool takeFloat(uint32_t& seen, float& value) const
    {
        uint32_t bits = 0;
        if (!take(seen, bits))
            return false;
        value = std::bit_cast<float>(bits);
        return true;
    }

private:
    std::atomic<uint64_t> _word;
};

}  // namespace orvane
