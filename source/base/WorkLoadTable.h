#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

namespace orvane {

// Loads of a worker's units by identity, kept in key order in one flat array.
// With room reserved for every unit, setting, erasing and walking allocate
// nothing, so the audio thread may erase and walk it after a phase.
class WorkLoadTable {
public:
    struct Entry {
        int64_t key;
        double load;
        bool faulted;  // the unit threw and is bypassed; never moved
    };

    void reserve(size_t units) { _entries.reserve(units); }
    size_t capacity() const { return _entries.capacity(); }
    size_t size() const { return _entries.size(); }

    // Creates the entry on a unit's first run and overwrites it afterwards.
    void set(int64_t key, double load, bool faulted);
    void erase(int64_t key);
    void clear() { _entries.clear(); }
    const Entry* find(int64_t key) const;

    // Copies every entry into the map; keys already there keep their values.
    void copyInto(std::map<int64_t, double>& loads) const;

    // Walks the entries in key order and takes each one whose load is above
    // best, raising best to it (single precision, compared in double). Faulted
    // entries are skipped. True when one was taken.
    bool takeCostliest(float& best, int64_t& key) const;

private:
    std::vector<Entry>::iterator lowerBound(int64_t key);

    std::vector<Entry> _entries;
};

}  // namespace orvane
