/*
 * Turns the stem of a copy's file name into the Config that copy runs with. The stem is split into
 * words, and each word is looked up in one table whose rows pair a name with a small function that
 * edits the Config. The Config starts from its defaults plus the values taken from the stem, then
 * the words change it from left to right, so a later word overrides an earlier one where both set
 * the same field. The tables are filled during static initialisation and only read afterwards, so
 * no lookup may run from another file's static initialiser.
 */
#include "test_vst/TestVSTConfig.h"

#include <cctype>
#include <cstdint>
#include <cstdlib>

namespace orvane::testvst {

namespace {

// The argument holds digits only, because configForStem checks it before any row runs, so a
// negative result can come only from the fallback. In "id-5" the dash separates words: id arrives
// without a number and sets 0, and 5 names no behaviour.
VstInt32 number(const std::string& argument, VstInt32 fallback)
{
    return argument.empty() ? fallback : static_cast<VstInt32>(std::strtol(argument.c_str(), nullptr, 10));
}

// The order is part of the test data: it is copied into the Config as it stands, neither sorted
// nor filtered.
const std::vector<ShellIdentity> kShellIdentities{
    {300, "Shell Sub C"},
    {-5, "Shell Sub Negative"},
    {200, "Shell Sub B"},
};

// Takes the identities by value, so callers passing the shared table hand over a copy and the move
// leaves that table whole. It replaces both the answers and the list, so the last shell word in a
// stem decides both.
void makeShell(Config& config, ShellAnswers answers, std::vector<ShellIdentity> identities)
{
    config.category = kPlugCategShell;
    config.shell = answers;
    config.shellIdentities = std::move(identities);
}

// A word must be a row's name followed by nothing but digits, so "shellrepeat" does not match the
// shell row and the order of these rows does not matter. It would matter if one name were another
// plus digits, since the first match wins. The functions capture nothing, which lets them convert
// to the plain pointer in Behaviour.
const std::vector<Behaviour> kBehaviours{
    {"synth", "an instrument: synth flag, no inputs, two outputs, three parameters",
     [](Config& c, const std::string&) {
         c.category = kPlugCategSynth;
         c.synth = true;
         c.numInputs = 0;
         c.parameterNames = {"Cutoff", "Resonance", "Volume"};
     }},
    {"effect", "an effect: two inputs, two outputs, two parameters (the default)",
     [](Config& c, const std::string&) {
         // Undoes only these two fields of an earlier synth word; the inputs and parameter names
         // that word set stay.
         c.category = kPlugCategEffect;
         c.synth = false;
     }},
    {"shell", "a shell announcing three identities out of order, one of them negative",
     [](Config& c, const std::string&) { makeShell(c, ShellAnswers::Listed, kShellIdentities); }},
    {"shellrepeat", "a shell that announces its identities over and over",
     [](Config& c, const std::string&) { makeShell(c, ShellAnswers::Repeating, kShellIdentities); }},
    {"shellendless", "a shell that announces a new identity at every request",
     [](Config& c, const std::string&) { makeShell(c, ShellAnswers::Endless, {}); }},
    {"shellempty", "a shell whose first answer ends the list",
     [](Config& c, const std::string&) { makeShell(c, ShellAnswers::Listed, {}); }},
    {"shelltwice", "a shell announcing 300 again with a new name between others, then 0",
     [](Config& c, const std::string&) {
         makeShell(c, ShellAnswers::Listed,
                   {{300, "Shell Sub C"}, {200, "Shell Sub B"}, {300, "Shell Sub C Again"}, {100, "Shell Sub A"}});
     }},
    {"shellblank", "a shell announcing one identity with an empty name besides a named one",
     [](Config& c, const std::string&) { makeShell(c, ShellAnswers::Listed, {{400, ""}, {401, "Shell Sub Named"}}); }},
    {"nochunks", "programs as named parameter sets, without opaque chunks",
     [](Config& c, const std::string&) { c.programChunks = false; }},
    {"programparams", "each program keeps parameter values of its own",
     [](Config& c, const std::string&) { c.programParameters = true; }},
    {"nullchunk", "effGetChunk answers a size but no data",
     [](Config& c, const std::string&) { c.chunkAnswer = Config::ChunkAnswer::NullPointer; }},
    {"negchunk", "effGetChunk answers a negative size",
     [](Config& c, const std::string&) { c.chunkAnswer = Config::ChunkAnswer::Negative; }},
    {"emptychunk", "effGetChunk answers 0",
     [](Config& c, const std::string&) { c.chunkAnswer = Config::ChunkAnswer::Empty; }},
    {"sine", "an instrument that sounds a sine at its held key's pitch",
     [](Config& c, const std::string&) {
         // Unlike the synth row, this leaves the parameter names at their defaults.
         c.category = kPlugCategSynth;
         c.synth = true;
         c.numInputs = 0;
         c.sine = true;
     }},
    {"throwprocess", "processing throws", [](Config& c, const std::string&) { c.throwProcess = true; }},
    {"hangprocess", "processing hangs in its first call until <library>.release exists",
     [](Config& c, const std::string&) { c.hangProcess = true; }},
    {"slowprocess", "every processing call sleeps the number of milliseconds first (10 without one)",
     [](Config& c, const std::string& a) { c.processSleepMs = number(a, 10); }},
    {"hangopen", "effOpen hangs until <library>.release exists, as hangprocess does",
     [](Config& c, const std::string&) { c.hangOpen = true; }},
    {"inputs", "that many inputs (0 without a number)",
     [](Config& c, const std::string& a) { c.numInputs = number(a, 0); }},
    {"outputs", "that many outputs (0 without a number)",
     [](Config& c, const std::string& a) { c.numOutputs = number(a, 0); }},
    {"skipparams", "parameters Cutoff, unused, Res, (empty), hidden and Drive; Drive cannot be automated",
     [](Config& c, const std::string&) {
         c.parameterNames = {"Cutoff", "unused", "Res", "", "hidden", "Drive"};
         // Counts from 0 in the list above, where Drive is the sixth name; keep the two in step
         // when the list changes.
         c.notAutomatable = {5};
     }},
    {"params", "reports that many parameters whatever its names",
     [](Config& c, const std::string& a) { c.reportedParams = number(a, 0); }},
    {"namedparams", "that many parameters, named P1, P2 and on",
     [](Config& c, const std::string& a) {
         // Without this the default names would stand before P1. A word without a number leaves
         // the list empty.
         c.parameterNames.clear();
         for (VstInt32 i = 1; i <= number(a, 0); ++i)
             c.parameterNames.push_back("P" + std::to_string(i));
     }},
    {"programs", "reports that many programs whatever its names",
     [](Config& c, const std::string& a) { c.reportedPrograms = number(a, 0); }},
    {"blankprogram", "programs A, B, (empty) and D",
     [](Config& c, const std::string&) { c.programNames = {"A", "B", "", "D"}; }},
    {"noprograms", "no programs at all", [](Config& c, const std::string&) { c.programNames.clear(); }},
    {"idle", "effIdle answers 1 until its n-th call, which answers 0 (3 without a number)",
     [](Config& c, const std::string& a) { c.idleAnswers = number(a, 3); }},
    {"editor", "an editor that asks for its 320 by 200 size through audioMasterSizeWindow while it opens",
     [](Config& c, const std::string&) { c.editor.present = true; }},
    {"editorrect", "an editor that answers its 320 by 200 rectangle before it opens",
     [](Config& c, const std::string&) {
         c.editor.present = true;
         c.editor.rectBeforeOpen = true;
     }},
    {"editorgrow", "an editor that answers 400 by 300 before it opens and 400 by 310 once open",
     [](Config& c, const std::string&) {
         // Values follow the field order of EditorConfig: present, rectBeforeOpen, width, height,
         // growAfterOpen. The height once open is 300 + 10 = 310.
         c.editor = EditorConfig{true, true, 400, 300, 10};
     }},
    {"vst", "effGetVstVersion answers the number times 100 (vst23: 2300)",
     [](Config& c, const std::string& a) { c.vstVersion = number(a, 24) * 100; }},
    {"id", "the unique ID given by the number", [](Config& c, const std::string& a) { c.uniqueID = number(a, 0); }},
    {"latency", "initialDelay of the number of samples (64 without one)",
     [](Config& c, const std::string& a) { c.initialDelay = number(a, 64); }},
    {"tail", "effGetTailSize answers the number of samples (1000 without one)",
     [](Config& c, const std::string& a) { c.tailSize = number(a, 1000); }},
    {"badmagic", "the AEffect carries a wrong magic", [](Config& c, const std::string&) { c.badMagic = true; }},
    {"nodispatcher", "the AEffect has no dispatcher", [](Config& c, const std::string&) { c.noDispatcher = true; }},
    {"nulleffect", "the entry point returns null", [](Config& c, const std::string&) { c.nullEffect = true; }},
    {"throwentry", "the entry point throws", [](Config& c, const std::string&) { c.throwEntry = true; }},
    {"throwopen", "effOpen throws", [](Config& c, const std::string&) { c.onOpen = Fault::Throw; }},
    {"throwclose", "effClose throws", [](Config& c, const std::string&) { c.onClose = Fault::Throw; }},
    {"throwop", "the dispatcher throws for the opcode of the number (throwop2: effSetProgram)",
     [](Config& c, const std::string& a) { c.throwOpcode = number(a, -1); }},
    {"abort", "effOpen aborts the process", [](Config& c, const std::string&) { c.onOpen = Fault::Abort; }},
    {"callbacks", "asks every audioMaster opcode from the entry point and from effOpen",
     [](Config& c, const std::string&) { c.callbackSweep = true; }},
    {"noname", "an empty effect name", [](Config& c, const std::string&) { c.effectName.clear(); }},
    {"noproduct", "an empty product string", [](Config& c, const std::string&) { c.productName.clear(); }},
    {"novendor", "an empty vendor string", [](Config& c, const std::string&) { c.vendorName.clear(); }},
    {"oddnames", "names, vendor and product holding ';', CR and LF",
     [](Config& c, const std::string&) {
         c.effectName = "Odd;Name\r\nHere";
         c.productName = "Odd\nProduct";
         c.vendorName = "Vendor;Inc\r";
     }},
    {"longnames", "effect name, product and vendor fill the host's whole buffer without a terminating zero",
     [](Config& c, const std::string&) { c.fillNameBuffers = true; }},
};

// FNV-1a over the stem, kept positive and non-zero.
VstInt32 idFromStem(const std::string& stem)
{
    // Unsigned arithmetic is needed here, as the multiplication is meant to wrap modulo 2^32.
    std::uint32_t hash = 2166136261u;
    // Read as unsigned char so that bytes above 127 are not sign-extended into the upper bits of
    // the hash.
    for (unsigned char byte : stem) {
        hash ^= byte;
        hash *= 16777619u;
    }
    // Clears the sign bit, so the cast below cannot give a negative ID; a hash of 0 or 0x80000000
    // ends up as 1.
    hash &= 0x7fffffffu;
    return static_cast<VstInt32>(hash == 0 ? 1 : hash);
}

std::vector<std::string> words(const std::string& stem)
{
    std::vector<std::string> out;
    std::string word;
    for (char c : stem) {
        if (c == '-' || c == '_' || c == '.' || c == ' ') {
            // Separators at the start or next to each other yield no empty words: "a--b.c" gives
            // a, b and c.
            if (!word.empty())
                out.push_back(word);
            word.clear();
        } else {
            word += c;
        }
    }
    // The last word has no separator after it to push it.
    if (!word.empty())
        out.push_back(word);
    return out;
}

// True for empty text as well, which is what lets a bare name such as "synth" match.
bool allDigits(const std::string& text)
{
    // isdigit is undefined for negative values other than EOF, hence the unsigned char.
    for (unsigned char c : text)
        if (!std::isdigit(c))
            return false;
    return true;
}

}  // namespace

const std::vector<Behaviour>& behaviours()
{
    return kBehaviours;
}

Config configForStem(const std::string& stem)
{
    Config config;
    config.stem = stem;
    config.effectName = stem;
    // Hashes the whole stem, behaviour words included, and must come before the loop so that an id
    // word can replace it.
    config.uniqueID = idFromStem(stem);
    // Order counts: "synth-inputs4" ends with 4 inputs, "inputs4-synth" with 0.
    for (const std::string& word : words(stem)) {
        for (const Behaviour& behaviour : kBehaviours) {
            const std::string name = behaviour.word;
            // The prefix test must come first: substr throws when the word is shorter than the
            // name, and a matching prefix rules that out. For "latency64" the rest is "64". Case
            // matters, so "Synth" matches nothing.
            if (word.compare(0, name.size(), name) != 0 || !allDigits(word.substr(name.size())))
                continue;
            behaviour.apply(config, word.substr(name.size()));
            // One word applies at most one behaviour.
            break;
        }
    }
    return config;
}

}  // namespace orvane::testvst
