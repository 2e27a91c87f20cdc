/*
 * Enumerates installed Audio Units and finds out which channel configurations each one offers.
 * Discovery only reads a component's description, name and version; the probe also creates an
 * instance, reads its channel list and closes it again. Each list entry goes through stepFor,
 * which decides whether to skip it, accept it outright or test stream formats on the instance.
 * Units without a readable list take a separate path based on plain stereo or on the current
 * stream format. Both discovery and probe derive names through usableName and namesOf, so the
 * maker name stored in a record can later be compared with the installed one.
 */
#include <algorithm>

#include "OrvaneEngineManager.h"
#include "base/ConsoleLoggerMacro.h"
#include "factories/AUFactory.h"
#include "factories/ScanRecordFile.h"

namespace orvane {

namespace {

using platform::AudioComponent;
using platform::AudioUnit;

// A channel list longer than this is not read: a host has no use for more entries.
constexpr uint32_t kMaxChannelListBytes = 4096;
// A component name that does not fit the 256-byte conversion buffer counts as empty.
constexpr std::size_t kMaxNameBytes = 255;

std::string categoryOf(uint32_t type)
{
    switch (type) {
    case AUFactory::kTypeEffect: return "AU Effects";
    case AUFactory::kTypeMusicDevice: return "AU Music Devices";
    case AUFactory::kTypeMusicEffect: return "AU Music Effects";
    default: return std::string();
    }
}

// Whether the text is well-formed UTF-8 (no overlong forms, surrogates or values above U+10FFFF).
bool isUTF8(const std::string& text)
{
    // Each turn consumes one whole character: the lead byte gives the length, then the
    // continuation bytes are checked and folded into value.
    for (std::size_t at = 0; at < text.size();) {
        const unsigned char lead = static_cast<unsigned char>(text[at]);
        std::size_t length = 0;
        // Lead bytes 0xC0 and 0xC1 could only begin overlong two-byte forms and those above 0xF4
        // exceed the Unicode range, so they leave length at 0 and fail below, as does a stray
        // continuation byte.
        if (lead < 0x80)
            length = 1;
        else if (lead >= 0xC2 && lead <= 0xDF)
            length = 2;
        else if (lead >= 0xE0 && lead <= 0xEF)
            length = 3;
        else if (lead >= 0xF0 && lead <= 0xF4)
            length = 4;
        // The second test catches a character cut off by the end of the text, before its missing
        // bytes are read.
        if (length == 0 || at + length > text.size())
            return false;
        // The mask strips the length bits of the lead byte: for length 2 it is 0x1F. The bytes C3
        // A9 thus give 3, then 3 * 64 + 0x29 = 0xE9.
        uint32_t value = length == 1 ? lead : lead & (0x7F >> length);
        for (std::size_t i = 1; i < length; ++i) {
            const unsigned char next = static_cast<unsigned char>(text[at + i]);
            if ((next & 0xC0) != 0x80)
                return false;
            value = (value << 6) | (next & 0x3F);
        }
        // Length 2 needs no range test, since its lead byte already rules out small values. E0 80
        // 80 decodes to 0 and is refused here as overlong.
        if ((length == 3 && (value < 0x800 || (value >= 0xD800 && value <= 0xDFFF))) ||
            (length == 4 && (value < 0x10000 || value > 0x10FFFF)))
            return false;
        at += length;
    }
    return true;
}

// The component's name as the probe and discovery use it: one that does not fit the conversion
// buffer or is no UTF-8 text counts as empty.
std::string usableName(AudioComponent component, bool& hasName)
{
    // hasName reports whether the call succeeded, not whether the result has text. An overlong
    // name therefore returns empty with hasName true, and the component stays usable under the
    // names from its codes.
    std::string name;
    hasName = platform::AudioComponentCopyName(component, name) == noErr;
    return name.size() > kMaxNameBytes || !isUTF8(name) ? std::string() : name;
}

// The maker and plug-in names of a component; an empty name takes the texts of the codes.
std::pair<std::string, std::string> namesOf(const std::string& name, uint32_t manufacturer, uint32_t subType)
{
    // The code texts pass through recordText as well, because they end up in the same record
    // fields as real names.
    if (name.empty())
        return {scan::recordText(platform::UTCreateStringForOSType(manufacturer)),
                scan::recordText(platform::UTCreateStringForOSType(subType))};
    return AUFactory::splitName(name);
}

// Only the channel count varies. The byte counts stay at 4 per packet and frame because they
// describe a single 32-bit channel, not the sum over all channels. The initialiser is positional,
// so its order must follow the platform's struct.
AudioStreamBasicDescription probeFormat(uint32_t channels)
{
    return AudioStreamBasicDescription{44100.0, kAudioFormatLinearPCM, 0x29, 4, 1, 4, channels, 32, 0};
}

using Pairs = std::vector<std::pair<int32_t, int32_t>>;

// None passes over the entry, Try accepts a pair only if the unit takes its stream formats, and
// Take trusts the list and records the pair without touching the unit.
enum class Action { None, Try, Take };

struct Step {
    Action action = Action::None;
    Pairs pairs;  // what to try, or the one pair to take
};

// The rule of one channel-list entry.
Step stepFor(int32_t in, int32_t out, uint32_t type)
{
    const bool instrument = type == AUFactory::kTypeMusicDevice;
    const Step none{};
    const Step stereo{Action::Try, {{2, 2}}};
    if (in == -1)
        return (out == -1 || out == -2 || out == 2 || out <= -3) ? stereo : none;
    if (in == -2)
        return out == -1 ? stereo : none;
    if (in <= -3)
        return (out == -1 || out == 2 || out <= -3) ? stereo : none;
    if (in == 0) {
        if (out == -1 || out <= -3)
            return Step{Action::Try, {{0, 2}}};
        // The one case with two pairs. If the unit accepts both mono and stereo output, the
        // component gets two records and is marked multiConfig.
        if (out == -2)
            return Step{Action::Try, {{0, 1}, {0, 2}}};
        // For an instrument, an entry of 0 and 16 is taken as 16 outputs; for an effect the same
        // entry is passed over.
        if (out >= 2)
            return instrument ? Step{Action::Take, {{0, out}}} : none;
        return none;
    }
    if (in == 2) {
        if (out == -1 || out <= -3)
            return stereo;
        if (out == 2)
            return instrument ? none : Step{Action::Take, {{2, 2}}};
        return none;
    }
    return none;
}

}  // namespace

// Walks from the top byte down, so 0x61756678 reads "aufx", and 0x61750078 reads "au_x" because
// its zero byte is not printable.
std::string AUFactory::printableCode(uint32_t code)
{
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const unsigned char byte = static_cast<unsigned char>(code >> shift);
        text.push_back(byte >= 0x20 && byte <= 0x7E ? static_cast<char>(byte) : '_');
    }
    return text;
}

std::pair<std::string, std::string> AUFactory::splitName(const std::string& componentName)
{
    // Splits at the first colon followed by a blank, so "Maker: Plug: Two" gives "Maker" and
    // "Plug: Two". A colon without a blank does not split. With no separator the whole text counts
    // as the maker and the plug-in name stays empty.
    const std::size_t colon = componentName.find(": ");
    if (colon == std::string::npos)
        return {scan::recordText(componentName), std::string()};
    return {scan::recordText(componentName.substr(0, colon)), scan::recordText(componentName.substr(colon + 2))};
}

void AUFactory::listByType(uint32_t type, std::vector<OSTypes>& components)
{
    // Zero in the remaining fields matches anything, so the search is limited by type alone.
    // Passing the previous component back in continues from there until null ends the list.
    const AudioComponentDescription wanted{type, 0, 0, 0, 0};
    for (AudioComponent component = platform::AudioComponentFindNext(nullptr, &wanted); component != nullptr;
         component = platform::AudioComponentFindNext(component, &wanted)) {
        AudioComponentDescription description{};
        bool hasName = false;
        const std::string name = usableName(component, hasName);
        // A component without a name or description is left out of discovery, and so is one whose
        // version cannot be read below, since the cache comparison needs all of them.
        if (platform::AudioComponentGetDescription(component, &description) != noErr || !hasName)
            continue;
        const std::string maker =
            namesOf(name, description.componentManufacturer, description.componentSubType).first;
        uint32_t version = 0;
        if (platform::AudioComponentGetVersion(component, &version) != noErr)
            continue;
        components.push_back(OSTypes{description.componentManufacturer, description.componentType,
                                     description.componentSubType, static_cast<int32_t>(version), maker});
    }
}

void AUFactory::getAUInfos(uint32_t manufacturer, uint32_t type, uint32_t subType, std::vector<AUInfo>& infos,
                           int index, int total)
{
    ORV_LOG_I("about to load AU: " << printableCode(manufacturer) << " - " << printableCode(type) << " - "
                                   << printableCode(subType));
    // All three codes are given, so this finds the first component with that exact identity. If it
    // has been uninstalled since discovery, infos stays untouched and no progress is reported.
    const AudioComponentDescription wanted{type, subType, manufacturer, 0, 0};
    AudioComponent component = platform::AudioComponentFindNext(nullptr, &wanted);
    if (component != nullptr)
        getAUInfos(component, infos, index, total);
}

void AUFactory::getAUInfos(AudioComponent component, std::vector<AUInfo>& infos, int index, int total)
{
    if (component == nullptr)
        return;
    bool hasName = false;
    const std::string name = usableName(component, hasName);
    AudioComponentDescription description{};
    if (!hasName || platform::AudioComponentGetDescription(component, &description) != noErr)
        return;
    const auto [maker, plugInName] =
        namesOf(name, description.componentManufacturer, description.componentSubType);
    // Reported before the instance is created, so the host has the plug-in's name while the
    // possibly slow loading runs.
    EngineManager::getInstance()->progressPluginScan(kOV_PluginAPI_AU, index, total, plugInName);

    AUInfo base;
    base.uniqueID = description.componentSubType;
    base.type = description.componentType;
    base.subType = description.componentSubType;
    base.manufacturer = description.componentManufacturer;
    base.category = categoryOf(description.componentType);
    base.manufacturerName = maker;
    base.name = plugInName;
    ORV_LOG_I(plugInName << " by " << maker << " begin");
    uint32_t version = 0;
    // An unreadable version leaves 0 in the record rather than ending the probe.
    if (platform::AudioComponentGetVersion(component, &version) == noErr)
        base.version = static_cast<int32_t>(version);

    // Once the instance exists it must reach the dispose call at the end, so a return added in
    // between would leak it. The unit is never initialised here; properties are only read and set.
    AudioUnit unit = nullptr;
    if (platform::AudioComponentInstanceNew(component, &unit) != noErr || unit == nullptr) {
        ORV_LOG_E("AudioComponentInstanceNew FAILED!!!");
        return;
    }

    // Collected apart from infos, which may already hold records of other components, so that the
    // count below covers this component alone.
    std::vector<AUInfo> found;
    uint32_t size = 0;
    std::vector<AUChannelInfo> channels;
    if (platform::AudioUnitGetPropertyInfo(unit, kAudioUnitProperty_SupportedNumChannels, kAudioUnitScope_Global, 0,
                                           &size, nullptr) == noErr &&
        size >= sizeof(AUChannelInfo)) {
        // Rounded down to whole entries: with 4-byte entries, a reported size of 10 gives 2
        // entries and a request for 8 bytes. The read then updates size to what was delivered, and
        // the vector shrinks to match.
        size = std::min(size, kMaxChannelListBytes);
        channels.resize(size / sizeof(AUChannelInfo));
        size = static_cast<uint32_t>(channels.size() * sizeof(AUChannelInfo));
        if (platform::AudioUnitGetProperty(unit, kAudioUnitProperty_SupportedNumChannels, kAudioUnitScope_Global, 0,
                                           channels.data(), &size) == noErr)
            channels.resize(size / sizeof(AUChannelInfo));
        else
            channels.clear();
    }
    // Reached with an empty list both when the property is missing and when reading it failed; the
    // two are treated alike.
    if (channels.empty())
        probeWithoutChannelList(unit, base, found);
    else
        walkChannelList(unit, base, channels, found);

    const bool several = found.size() > 1;
    for (AUInfo& info : found) {
        info.multiConfig = several;
        infos.push_back(std::move(info));
    }
    platform::AudioComponentInstanceDispose(unit);
    ORV_LOG_I(plugInName << " by " << maker << " ok");
}

void AUFactory::walkChannelList(AudioUnit unit, const AUInfo& base, const std::vector<AUChannelInfo>& channels,
                                std::vector<AUInfo>& infos)
{
    // Stops at the first entry that yields a record, so infos must be empty on entry or no entry
    // would be looked at. An effect listing 1/1 and then 2/2 passes over the first and takes the
    // second. A Try that the unit refuses adds nothing, and the walk moves on.
    for (std::size_t i = 0; i < channels.size() && infos.empty(); ++i) {
        const int32_t in = channels[i].inChannels, out = channels[i].outChannels;
        const Step step = stepFor(in, out, base.type);
        if (step.action == Action::Try) {
            tryChannelConfigs(unit, base.uniqueID, base.version, base.manufacturer, base.type, base.subType, base.name,
                              base.category, base.manufacturerName, step.pairs, infos);
        } else if (step.action == Action::Take) {
            AUInfo info = base;
            info.numInputs = step.pairs[0].first;
            info.numOutputs = step.pairs[0].second;
            infos.push_back(std::move(info));
        }
        ORV_LOG_I("infos[ " << i << "] ins: " << in << " out: " << out);
    }
    if (!infos.empty())
        return;
    // The fallback: the first entry with a usable count, as it stands.
    for (const AUChannelInfo& entry : channels) {
        // This lets in layouts that stepFor passes over: an effect listing only 1/1 gets a record
        // with one input and one output. If no entry qualifies, the component ends up without
        // records.
        if (entry.inChannels >= 0 || entry.outChannels >= 1) {
            AUInfo info = base;
            info.numInputs = entry.inChannels;
            info.numOutputs = entry.outChannels;
            infos.push_back(std::move(info));
            return;
        }
    }
}

// An instrument gets exactly one record here, whatever the unit answers. Other types get one only
// if the unit accepts stereo in and out.
void AUFactory::probeWithoutChannelList(AudioUnit unit, const AUInfo& base, std::vector<AUInfo>& infos)
{
    if (base.type != kTypeMusicDevice) {
        ORV_LOG_I("not implemented -> pairs of anything");
        tryChannelConfigs(unit, base.uniqueID, base.version, base.manufacturer, base.type, base.subType, base.name,
                          base.category, base.manufacturerName, {{2, 2}}, infos);
        return;
    }
    ORV_LOG_I("not implemented for MusicDevice, take current streamformat");
    auto channelsOf = [unit](AudioUnitScope scope, uint32_t& channels) {
        AudioStreamBasicDescription format{};
        format.mChannelsPerFrame = 0;
        uint32_t size = sizeof(format);
        // A short answer counts as a failure too, because the channel count might not have been
        // filled in.
        if (platform::AudioUnitGetProperty(unit, kAudioUnitProperty_StreamFormat, scope, 0, &format, &size) != noErr ||
            size < sizeof(format))
            return false;
        channels = format.mChannelsPerFrame;
        return true;
    };
    AUInfo info = base;
    uint32_t inputs = 0, outputs = 0;
    if (channelsOf(kAudioUnitScope_Input, inputs)) {
        info.numInputs = static_cast<int32_t>(inputs);
    } else {
        ORV_LOG_E("AudioUnitGetProperty input kAudioUnitProperty_StreamFormat failed");
        info.numInputs = 0;
    }
    const bool outputRead = channelsOf(kAudioUnitScope_Output, outputs);
    if (!outputRead)
        ORV_LOG_E("AudioUnitGetProperty output kAudioUnitProperty_StreamFormat failed");
    // An instrument needs at least one output, so a failed read and a count of 0 both become 2. A
    // missing input format, by contrast, is taken as no inputs.
    if (!outputRead || outputs == 0) {
        ORV_LOG_E("numOuts is still 0! forcing it to 2");
        info.numOutputs = 2;
    } else {
        info.numOutputs = static_cast<int32_t>(outputs);
    }
    infos.push_back(std::move(info));
}

// Tests pairs in order on the same instance and appends a record for each one accepted. A refusal
// is an ordinary answer: it adds nothing and the next pair is tried.
void AUFactory::tryChannelConfigs(AudioUnit unit, uint32_t uniqueID, int32_t version, uint32_t manufacturer,
                                  uint32_t type, uint32_t subType, const std::string& name, const std::string& category,
                                  const std::string& manufacturerName, const Pairs& pairs, std::vector<AUInfo>& infos)
{
    for (const auto& [inputs, outputs] : pairs) {
        bool failed = false;
        // A count of 0 means that side is not set at all: for the pair 0/1 only the output format
        // is tried. When the input is refused, the output is left alone, since the pair has
        // already failed.
        if (inputs > 0) {
            const AudioStreamBasicDescription format = probeFormat(static_cast<uint32_t>(inputs));
            failed = platform::AudioUnitSetProperty(unit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 0,
                                                    &format, sizeof(format)) != noErr;
        }
        if (outputs > 0 && !failed) {
            const AudioStreamBasicDescription format = probeFormat(static_cast<uint32_t>(outputs));
            failed = platform::AudioUnitSetProperty(unit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, 0,
                                                    &format, sizeof(format)) != noErr;
        }
        if (failed)
            continue;
        // multiConfig keeps its default here, because only getAUInfos knows the final number of
        // configurations and sets it afterwards.
        AUInfo info;
        info.uniqueID = uniqueID;
        info.version = version;
        info.type = type;
        info.subType = subType;
        info.manufacturer = manufacturer;
        info.numInputs = inputs;
        info.numOutputs = outputs;
        info.category = category;
        info.manufacturerName = manufacturerName;
        info.name = name;
        infos.push_back(std::move(info));
    }
}

}  // namespace orvane
