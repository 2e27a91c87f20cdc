#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string_view>
#include <vector>

#include "OrvaneEngineManager.h"

// How the engine writes into the host's memory: fixed-size text fields and the two-call list
// protocol shared by every list opcode.
namespace orvane {

// Copies text into a host field of size bytes: whole with its terminating zero when it fits,
// else its first size - 1 bytes and a zero in the last byte. Bytes after the terminator keep
// what the host had there.
inline void copyTextField(char* field, std::size_t size, std::string_view text)
{
    if (size == 0)
        return;
    std::size_t length = std::min(text.size(), size - 1);
    // A cut text ends before the UTF-8 character it would split.
    if (length < text.size())
        while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80)
            --length;
    std::memcpy(field, text.data(), length);
    field[length] = '\0';
}

template <std::size_t N>
inline void copyTextField(char (&field)[N], std::string_view text)
{
    copyTextField(field, N, text);
}

// The result of an opcode that reports an operation's success: 0 for true, 1 for false (the
// operation has set the last-error text where it has one).
inline int resultOf(bool succeeded)
{
    return succeeded ? 0 : 1;
}

// Hands the host a value through its pointer out: a null out answers "Input parameter is null"
// and 1; get(T&) false answers 1 and leaves *out alone.
template <class T, class Get>
int answerValue(void* out, Get&& get)
{
    if (out == nullptr)
        return inputParameterIsNull();
    T value{};
    if (!get(value))
        return 1;
    *static_cast<T*>(out) = value;
    return 0;
}

// One call of a list opcode. records null is the count call: the number of entries goes to
// *count (emptyCountResult when there are none). Otherwise the first min(capacity, entries)
// records are filled in list order, a negative capacity counting as 0, and their number goes to
// *count. A null count answers "Input parameter is null" and 1; in the fill call the records are
// written first. fetch(std::vector<Entry>&) reads the list afresh and gives 0, or the result to
// answer when the list cannot be read; fill(Record&, const Entry&) writes one record's fields.
template <class Record, class Entry, class Fetch, class Fill>
int answerListCall(void* records, void* count, int capacity, Fetch&& fetch, Fill&& fill,
                   int emptyCountResult = 0)
{
    std::vector<Entry> entries;
    if (records == nullptr) {
        if (count == nullptr)
            return inputParameterIsNull();
        if (const int failed = fetch(entries))
            return failed;
        *static_cast<int*>(count) = static_cast<int>(entries.size());
        return entries.empty() ? emptyCountResult : 0;
    }
    if (const int failed = fetch(entries))
        return failed;
    const std::size_t n = std::min(static_cast<std::size_t>(std::max(capacity, 0)), entries.size());
    Record* out = static_cast<Record*>(records);
    for (std::size_t i = 0; i < n; ++i)
        fill(out[i], entries[i]);
    if (count == nullptr)
        return inputParameterIsNull();
    *static_cast<int*>(count) = static_cast<int>(n);
    return 0;
}

}  // namespace orvane
