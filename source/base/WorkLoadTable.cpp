/*
 * Keeps one entry per key in a sorted vector, so that lookups are binary searches and walks run in
 * key order. Changes go through lowerBound, whose answer is both the place of an existing key and
 * the insertion point of a new one.
 */
#include "base/WorkLoadTable.h"

#include <algorithm>

namespace orvane {

std::vector<WorkLoadTable::Entry>::iterator WorkLoadTable::lowerBound(int64_t key)
{
    return std::lower_bound(_entries.begin(), _entries.end(), key,
                            [](const Entry& e, int64_t k) { return e.key < k; });
}

void WorkLoadTable::set(int64_t key, double load, bool faulted)
{
    auto it = lowerBound(key);
    if (it != _entries.end() && it->key == key) {
        it->load = load;
        it->faulted = faulted;
        return;
    }
    // Inserting before the first larger key keeps the order: 7 put into 2, 5, 9 lands before 9.
    _entries.insert(it, Entry{key, load, faulted});
}

void WorkLoadTable::erase(int64_t key)
{
    auto it = lowerBound(key);
    if (it != _entries.end() && it->key == key)
        _entries.erase(it);
}

// The pointer holds only until the table is next changed, since entries move within the array.
const WorkLoadTable::Entry* WorkLoadTable::find(int64_t key) const
{
    auto it = std::lower_bound(_entries.begin(), _entries.end(), key,
                               [](const Entry& e, int64_t k) { return e.key < k; });
    return it != _entries.end() && it->key == key ? &*it : nullptr;
}

void WorkLoadTable::copyInto(std::map<int64_t, double>& loads) const
{
    for (const Entry& e : _entries)
        loads.emplace(e.key, e.load);
}

bool WorkLoadTable::takeCostliest(float& best, int64_t& key) const
{
    bool taken = false;
    for (const Entry& e : _entries) {
        // Strictly above, so loads 0.25, 0.5, 0.5 with best 0 yield the first 0.5's key.
        if (!e.faulted && e.load > static_cast<double>(best)) {
            key = e.key;
            best = static_cast<float>(e.load);
            taken = true;
        }
    }
    return taken;
}

}  // namespace orvane
