/*
 * Holds midiFileDamage, which returns nullopt for a file it accepts and a message for one it
 * refuses, against what libsmf does with the same bytes. Inputs are built with the helpers of
 * MidiFileBytes.h and reach the checker through damageOf. Where libsmf's own behaviour matters,
 * libsmfLoadStatus runs it in a forked child and turns warnings, aborts and stray reads into a
 * number the parent can compare. The tests go from a whole file and its cuts, through tables of
 * refused and accepted files, to a sweep of single-byte changes.
 */
#include <gtest/gtest.h>

#include <glib.h>
#include <smf.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <memory>

#include "example_host/MidiFileCheck.h"
#include "tools/MidiFileBytes.h"

namespace {

using orvane::example::midiFileDamage;
using namespace orvane::test::midi;

// The checker's answer for a copy of bytes on the heap of exactly their size, so that a read past
// them is one the sanitizer sees.
std::optional<std::string> damageOf(const Bytes& bytes)
{
    // An empty input still gets one byte of storage, while the size handed to the checker stays 0.
    // The loop over cuts starts with this case.
    const std::unique_ptr<uint8_t[]> copy(new uint8_t[bytes.size() + (bytes.empty() ? 1 : 0)]);
    // data() of an empty vector may be null, and memcpy must not be given a null pointer even for
    // zero bytes.
    if (!bytes.empty())
        std::memcpy(copy.get(), bytes.data(), bytes.size());
    return midiFileDamage(copy.get(), bytes.size());
}

// Differs from 0, from the 2 the child exits with when its pages can't be set up, and from the
// values above 128 that stand for signals.
constexpr int kLibsmfWarned = 3;

// Loads bytes with libsmf in a child process, from a buffer that ends where an unreadable page
// begins, and walks its events: the child's exit status, 0 when it loaded or refused the file
// without reading past it and without a warning, kLibsmfWarned when libsmf warned (a track it
// truncated, a tempo it ignored), 128 + the signal when an assertion or a stray read ended it.
int libsmfLoadStatus(const Bytes& bytes)
{
    // An assertion in libsmf ends only the child, so the parent can report it and go on with the
    // next file.
    const pid_t child = fork();
    if (child == 0) {
        // Static because a lambda passed as a C function pointer can't capture a local. Only the
        // child writes its copy, so the next fork starts from false again.
        static bool warned = false;
        g_log_set_default_handler(
            [](const gchar*, GLogLevelFlags level, const gchar*, gpointer) {
                // Stays true once set, so a later harmless line can't hide an earlier warning.
                // Info and debug levels don't count.
                warned = warned || (level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING |
                                             G_LOG_LEVEL_MESSAGE)) != 0;
            },
            nullptr);
        const long page = sysconf(_SC_PAGESIZE);
        // Rounds up to whole pages with at least one byte to spare: with pages of 4096 bytes, 300
        // bytes get 4096 and 4096 bytes get 8192.
        const size_t room = (bytes.size() / static_cast<size_t>(page) + 1) * static_cast<size_t>(page);
        auto* pages = static_cast<uint8_t*>(
            mmap(nullptr, room + static_cast<size_t>(page), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        // _exit rather than exit: the child must not run the exit handlers or flush the output
        // buffers it inherited from the test program.
        if (pages == MAP_FAILED || mprotect(pages + room, static_cast<size_t>(page), PROT_NONE) != 0)
            _exit(2);
        // Puts the file's last byte directly before the unreadable page. With 300 bytes and pages
        // of 4096, start is offset 3796, and reading one byte too many raises a signal.
        uint8_t* start = pages + room - bytes.size();
        std::memcpy(start, bytes.data(), bytes.size());
        if (smf_t* smf = smf_load_from_memory(start, static_cast<int>(bytes.size()))) {
            // The events themselves are not looked at; fetching them all is what makes libsmf go
            // through the loaded tracks.
            while (smf_get_next_event(smf) != nullptr) {
            }
            smf_delete(smf);
        }
        _exit(warned ? kLibsmfWarned : 0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    // On Linux an abort (signal 6) gives 134 and a segmentation fault (signal 11) gives 139.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Eight notes each the longest delta time after the last: 2147483640 ticks, the most libsmf
// counts a track's time in but 7.
Bytes longestTicks()
{
    Bytes notes;
    // The delta FF FF FF 7F holds 28 set bits, 268435455 ticks, and eight of them make 2147483640.
    // A further delta of 7 just reaches 2147483647, which the accepted table uses; a delta of 8
    // passes it, which the refused table uses.
    for (int i = 0; i < 8; ++i)
        notes = join({notes, {0xFF, 0xFF, 0xFF, 0x7F, 0x90, 69, 100}});
    return notes;
}

TEST(MidiFileCheck, TheWholeFileIsSoundAndEveryCutOfItIsRefused)
{
    const Bytes file = smallFormat1File();
    ASSERT_EQ(damageOf(file), std::nullopt);
    // Even a cut between two chunks must be refused, because the header still declares three
    // tracks. length stops before file.size(), which would be the whole file again.
    for (size_t length = 0; length < file.size(); ++length) {
        const std::optional<std::string> damage = damageOf(Bytes(file.begin(), file.begin() + static_cast<long>(length)));
        EXPECT_NE(damage, std::nullopt) << "a cut at " << length << " of " << file.size() << " bytes";
    }
    // libsmf reads the whole file as it was written: three tracks and every note.
    std::unique_ptr<smf_t, void (*)(smf_t*)> smf(smf_load_from_memory(file.data(), static_cast<int>(file.size())),
                                                  &smf_delete);
    // Fatal, since the lines below dereference smf.
    ASSERT_NE(smf, nullptr);
    EXPECT_EQ(smf->number_of_tracks, 3);
    int notes = 0;
    for (smf_event_t* event; (event = smf_get_next_event(smf.get())) != nullptr;)
        notes += !smf_event_is_metadata(event) && (event->midi_buffer[0] & 0xF0) == 0x90 ? 1 : 0;
    // Four from the piano (60, 64, 67, 72) and two from the bass (36, 43). The bass's status is
    // 0x91, so the count masks the channel off; 64 and 67 are written in running status and count
    // only if libsmf restores their status byte.
    EXPECT_EQ(notes, 6);
}

TEST(MidiFileCheck, SaysWhatIsDamagedAndWhere)
{
    const Bytes mthd = header(0, 1, 96);
    const auto track = oneTrackFile;
    const Bytes& note = kOneNote;
    // says is a part of the expected message, so a case pins the reason, and often the position,
    // without fixing the whole wording.
    struct Case {
        const char* label;
        Bytes file;
        const char* says;
    };
    // Positions count from the start of the file: the header chunk takes 14 bytes and the track's
    // name and length 8, so a first track's events begin at byte 22. With the 8 bytes of kOneNote
    // and nothing after them, the missing End of Track is reported at byte 30.
    const Case cases[] = {
        {"not MIDI", Bytes{'R', 'I', 'F', 'F', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96}, "does not start with an MThd header chunk"},
        {"a long header", join({chunk("MThd", {0, 0, 0, 1, 0, 96, 0, 0}), oneNoteTrack()}), "holds 8 bytes, not 6"},
        {"format 3", join({header(3, 1, 96), oneNoteTrack()}), "format 3, not 0, 1 or 2"},
        {"format 2", join({header(2, 1, 96), oneNoteTrack()}), "format 2 (independent sequences)"},
        {"no track", header(1, 0, 96), "declares no track"},
        {"division 0", join({header(0, 1, 0), oneNoteTrack()}), "a division of 0"},
        {"SMPTE time", join({header(0, 1, 0xE728), oneNoteTrack()}), "SMPTE time"},
        {"a missing track", join({header(1, 2, 96), oneNoteTrack()}), "at byte 34: the file holds 1 of the 2 tracks"},
        {"a foreign chunk", join({header(1, 2, 96), oneNoteTrack(), chunk("XFIH", {1, 2}), oneNoteTrack()}),
         "at byte 34: a chunk named XFIH where track 2 is due"},
        {"a chunk past the end", join({mthd, Bytes{'M', 'T', 'r', 'k', 0, 0, 1, 0}, note, kEndOfTrack}),
         "track 1's chunk claims 256 bytes; the file holds 12"},
        {"no End of Track", track(note), "at byte 30: track 1 ends without its End of Track event"},
        {"a five-byte delta", track(join({{0x81, 0x81, 0x81, 0x81, 0x01, 0x90, 69, 100}, kEndOfTrack})),
         "at byte 22: a delta time longer than four bytes"},
        {"a cut channel message", track({0x00, 0x90, 69}), "ends inside a channel message"},
        {"a status byte as data", track(join({{0x00, 0x90, 0x85, 100}, kEndOfTrack})),
         "at byte 24: a status byte (0x85) where a data byte is due"},
        {"data without status", track(join({{0x00, 69, 100}, kEndOfTrack})), "a data byte (0x45) without a status"},
        {"running status after a meta event",
         track(join({{0x00, 0x90, 69, 100, 0x00}, text(0x01, "a"), {0x60, 69, 0}, kEndOfTrack})),
         "at byte 32: a data byte (0x45) without a status"},
        {"running status after system exclusive", track(join({{0x00, 0xF0, 0x01, 0xF7, 0x00, 69, 100}, kEndOfTrack})),
         "without a status"},
        {"an escaped event", track(join({{0x00, 0xF7, 0x02, 0x01, 0x02}, note, kEndOfTrack})),
         "an escaped (F7) event"},
        {"a system message", track(join({{0x00, 0xF8}, note, kEndOfTrack})), "a system message (0xF8)"},
        {"a meta event past its track", track({0x00, 0xFF, 0x01, 0x10, 'a'}), "a meta event runs past the end"},
        {"a meta event too long for libsmf", track(join({{0x00}, text(0x01, std::string(200, 'a')), kEndOfTrack})),
         "a meta event of 200 bytes; libsmf reads at most 127"},
        {"a meta type byte", track(join({{0x00, 0xFF, 0x81, 0x00}, kEndOfTrack})), "a meta event of type 0x81"},
        {"a short tempo", track(join({{0x00, 0xFF, 0x51, 0x01, 0x07}, note, kEndOfTrack})),
         "a tempo event of 1 bytes, not 3"},
        {"system exclusive past its track", track({0x00, 0xF0, 0x10, 0x01}),
         "a system exclusive event runs past the end of track 1"},
        {"a cut delta time", track(join({note, {0x81}})), "track 1 ends inside a delta time"},
        {"a meta length in two bytes", track(join({note, {0x00, 0xFF, 0x01, 0x80, 0x01, 'a'}, kEndOfTrack})),
         "at byte 31: a meta event's length written in 2 bytes; libsmf reads it from one"},
        {"a tempo of 0", zeroTempoFile(), "at byte 23: a tempo of 0 microseconds a quarter note"},
        {"a short time signature", shortTimeSignatureFile(), "at byte 23: a time signature event of 3 bytes, not 4"},
        {"a track longer than libsmf counts",
         track(join({longestTicks(), {0x08, 0x80, 69, 0}, kEndOfTrack})),
         "at byte 78: track 1 runs past 2147483647 ticks, more than libsmf counts"},
    };
    for (const Case& c : cases) {
        const std::optional<std::string> damage = damageOf(c.file);
        // Must come before the dereference below; continue lets the remaining cases still run.
        if (!damage) {
            ADD_FAILURE() << c.label << " is accepted";
            continue;
        }
        EXPECT_NE(damage->find(c.says), std::string::npos) << c.label << ": " << *damage;
    }
}

TEST(MidiFileCheck, AcceptsWhatLibsmfReadsWell)
{
    const Bytes mthd = header(0, 1, 96);
    const Bytes& note = kOneNote;
    // Several entries sit right at a limit whose other side is refused above: a text of 127 bytes
    // against 200, a tempo of 1 against 0, a last delta of 7 ticks against 8. The system exclusive
    // length 0x81 0x00 is 128: 127 data bytes and the closing F7.
    const Bytes accepted[] = {
        join({mthd, chunk("MTrk", join({{0x00}, text(0x01, std::string(127, 'a')), note, kEndOfTrack}))}),
        join({mthd, chunk("MTrk", join({{0x00, 0xF0, 0x02, 0x01, 0x02}, note, kEndOfTrack}))}),  // no F7 end
        join({mthd, chunk("MTrk", join({note, kEndOfTrack, {0x00, 0x90}}))}),  // bytes after End of Track
        join({mthd, oneNoteTrack(), {'x', 'y', 'z'}}),                          // bytes after the last track
        join({header(1, 1, 96), oneNoteTrack(), chunk("XFIH", {1})}),           // chunks after the last track
        join({mthd, chunk("MTrk", join({{0x00, 0xFF, 0x58, 0x05, 4, 2, 24, 8, 0}, note, kEndOfTrack}))}),
        join({mthd, chunk("MTrk", join({{0x00, 0xFF, 0x51, 0x03, 0, 0, 1}, note, kEndOfTrack}))}),  // 1 us
        join({mthd, chunk("MTrk", join({longestTicks(), {0x07, 0x80, 69, 0}, kEndOfTrack}))}),
        // A two-byte system exclusive length.
        join({mthd, chunk("MTrk", join({{0x00, 0xF0, 0x81, 0x00}, Bytes(127, 0x01), {0xF7}, note, kEndOfTrack}))}),
        // libsmf reads a format 0 file of two tracks as format 1.
        join({header(0, 2, 96), oneNoteTrack(), oneNoteTrack()}),
    };
    for (const Bytes& file : accepted) {
        EXPECT_EQ(damageOf(file), std::nullopt);
        // The checker's yes is not enough: libsmf must also get through the same bytes without a
        // warning.
        EXPECT_EQ(libsmfLoadStatus(file), 0);
    }
}

// Each byte of the file changed to a few values: every change the checker lets through, libsmf
// loads without an assertion and without reading past the file.
TEST(MidiFileCheck, EveryChangedFileItAcceptsLoadsInLibsmfWithoutReadingPastIt)
{
    const Bytes file = smallFormat1File();
    // The unchanged file must come through first, or a failure below could not be put down to the
    // changed byte.
    ASSERT_EQ(libsmfLoadStatus(file), 0);
    size_t accepted = 0;
    for (size_t at = 0; at < file.size(); ++at) {
        // The lowest and highest data bytes, the lowest and highest bytes with the top bit set, a
        // neighbour, and a jump of 0x40 that wraps at 256 (0xE0 becomes 0x20). A value may equal
        // the byte already there, which runs the unchanged file again.
        for (const uint8_t value : {uint8_t{0x00}, uint8_t{0x7F}, uint8_t{0x80}, uint8_t{0xFF},
                                    static_cast<uint8_t>(file[at] ^ 0x01), static_cast<uint8_t>(file[at] + 0x40)}) {
            Bytes changed = file;
            changed[at] = value;
            // Refused changes need no child process; the promise under test covers accepted files
            // only.
            if (damageOf(changed) != std::nullopt)
                continue;
            ++accepted;
            EXPECT_EQ(libsmfLoadStatus(changed), 0) << "byte " << at << " set to " << static_cast<int>(value);
        }
    }
    // Keeps the sweep from passing with hardly anything tried: of six values a byte, more than one
    // on average must be accepted.
    EXPECT_GT(accepted, file.size()) << "most changes of note values and times are harmless";
}

}  // namespace
