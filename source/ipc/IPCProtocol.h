/*
 * Fixes the layout of everything that crosses between the two processes, so that both can work on
 * the same bytes without conversion. Small messages carry the control flow: the engine attaches
 * and hands over two memory entries, then the peer sends one process request per buffer and waits
 * for its reply. The bulk data stays in the two shared regions, one for audio, MIDI and sync, one
 * for names. The static_asserts pin sizes and offsets, so a changed field fails to build instead
 * of shifting the data for the other side.
 */
#pragma once

#include <cstddef>
#include <cstdint>

#include "OrvaneEngine.h"
#include "graph/ReWireChannels.h"
#include "platform/machport/MachPort.h"
#include "platform/machport/ThreadPolicy.h"

// What both ends of the ReWire link agree on: the service name, the messages
// and the two shared regions. Fields are in the machine's byte order, packed.
namespace orvane::ipc {

constexpr const char* kServiceName = "ScorraReWire";

// Each reply id is its request's id plus 1111, for instance 11113 and 12224 for a buffer. The
// values are part of the protocol and have to be the same at both ends.
enum MessageID : int32_t {
    kAttachRequest = 11111,
    kDetachRequest = 11112,
    kProcessRequest = 11113,
    kPingRequest = 11114,
    kAttachReply = 12222,
    kDetachReply = 12223,
    kProcessReply = 12224,
    kPingReply = 12225,
    kUnknownReply = 0,
};

// Requests: remote copy-send, local make-send-once.
constexpr uint32_t kRequestBits = machport::msgBits(machport::kCopySend, machport::kMakeSendOnce);
// The low byte 0x13 is copy-send for the remote port, the next byte 0x15 is make-send-once for the
// local one.
static_assert(kRequestBits == 0x1513);
// The complex bit tells the kernel that port descriptors follow the header; without it the rights
// would not be transferred.
constexpr uint32_t kAttachRequestBits = machport::kMsgComplex | kRequestBits;
static_assert(kAttachRequestBits == 0x80001513);

// The longest message is the 80-byte attach request; the 8 bytes on top leave room for the trailer
// that Mach appends on receipt.
constexpr uint32_t kReceiveBufferSize = 88;
constexpr uint32_t kMessageTimeoutMs = 1000;
constexpr uint32_t kPingTimeoutMs = 2000;

// One page of 0x1000 bytes for the thread policy plus the 0x80000 bytes of IPCSharedAudioData.
constexpr uint64_t kSharedMemSize = 0x81000;
constexpr uint64_t kSharedNamesSize = 8192;
constexpr uint64_t kAudioDataOffset = 0x1000;
constexpr uint64_t kMinSharedMemSize = 4100;  // the peer refuses smaller regions

#pragma pack(push, 1)

// Adds up without padding: 24 for the header, 4 for the count, three descriptors of 12 and two
// sizes of 8 make 80. The descriptors must directly follow the count, where the kernel looks for
// them.
struct AttachRequestMessage {
    machport::MessageHeader header;
    uint32_t descriptorCount;  // 3
    machport::PortDescriptor serverPort;
    machport::PortDescriptor sharedMemPort;
    machport::PortDescriptor sharedNamesPort;
    uint64_t sharedMemSize;
    uint64_t sharedNamesSize;
};

// Room for any message of the link.
struct ReceiveBuffer {
    machport::MessageHeader header;
    uint8_t body[kReceiveBufferSize - sizeof(machport::MessageHeader)];
};

struct IPCMIDIEvent {
    uint8_t status;
    uint8_t data1;
    uint8_t data2;
    uint8_t port;
    int32_t sampleOffset;
};

// The audio block at byte 0x1000 of the sharedmem region.
struct IPCSharedAudioData {
    static constexpr uint32_t kAudioOffset = 0x10000;
    static constexpr uint32_t kSize = 0x80000;
    // Two channels of floats share the space after kAudioOffset: 0x70000 bytes / 8 = 57344 frames.
    // With a larger maxbufferSize the right channel would run past the block.
    static constexpr uint32_t kMaxFrames = (kSize - kAudioOffset) / (2 * sizeof(float));  // 57344
    // Fills the gap up to the audio: 0x8050 + 4086 * 8 = 0x10000.
    static constexpr uint32_t kMaxMIDIOutEvents = 4086;

    int32_t sampleRate;     // peer
    int32_t maxbufferSize;  // peer
    int32_t numFrames;      // peer
    uint8_t renderFlag;     // peer: 1 = do not process
    uint8_t unused0[3];
    // The 59 bytes from 0x10 end at 0x4B, so the fields after it are unaligned and depend on the
    // packing.
    OVSyncInfo syncIn;              // peer
    int32_t midiStreamInNumEvents;  // peer; only logged
    uint8_t midiStreamInEvents[0x800C - 0x004F];
    int32_t transportRequests;  // engine
    OVSyncInfo syncOut;         // engine
    int32_t midiStreamOutNumEvents;
    // Moves the events from 0x804F to 0x8050, a multiple of their 8-byte size.
    uint8_t unused1;
    IPCMIDIEvent midiStreamOutEvents[kMaxMIDIOutEvents];
    // audioLeft at kAudioOffset, audioRight maxbufferSize floats after it.
    float audio[(kSize - kAudioOffset) / sizeof(float)];
};

// The whole sharedmem region.
struct IPCSharedMemory {
    // Written by the peer before each process request and read by the server thread when the
    // request arrives.
    machport::TimeConstraintPolicy policyHead;  // the peer's thread policy
    uint8_t unused[kAudioDataOffset - sizeof(machport::TimeConstraintPolicy)];
    IPCSharedAudioData audioData;
};

// The sharedmem names region; bytes 0 to 4415 are laid out as ReWireChannels.
struct IPCSharedNamesData {
    uint32_t changed;
    uint32_t channelEnabled[4];
    uint32_t busNameChanged;
    uint32_t channelNameChanged[4];
    // The flags above take 40 bytes; these 24 make the names start at byte 64.
    uint8_t unused0[24];
    char busName[ReWireChannels::kNumBuses][ReWireChannels::kNameSize];
    char channelName[ReWireChannels::kNumChannels][ReWireChannels::kNameSize];
    uint8_t unused1[kSharedNamesSize - sizeof(ReWireChannels)];
};

#pragma pack(pop)

static_assert(sizeof(OVSyncInfo) == 59);
static_assert(sizeof(AttachRequestMessage) == 80);
static_assert(offsetof(AttachRequestMessage, descriptorCount) == 24);
static_assert(offsetof(AttachRequestMessage, serverPort) == 28);
static_assert(offsetof(AttachRequestMessage, sharedMemPort) == 40);
static_assert(offsetof(AttachRequestMessage, sharedNamesPort) == 52);
static_assert(offsetof(AttachRequestMessage, sharedMemSize) == 64);
static_assert(offsetof(AttachRequestMessage, sharedNamesSize) == 72);
static_assert(sizeof(ReceiveBuffer) == kReceiveBufferSize);

static_assert(sizeof(IPCMIDIEvent) == 8);
static_assert(sizeof(IPCSharedAudioData) == IPCSharedAudioData::kSize);
static_assert(offsetof(IPCSharedAudioData, sampleRate) == 0x0000);
static_assert(offsetof(IPCSharedAudioData, maxbufferSize) == 0x0004);
static_assert(offsetof(IPCSharedAudioData, numFrames) == 0x0008);
static_assert(offsetof(IPCSharedAudioData, renderFlag) == 0x000C);
static_assert(offsetof(IPCSharedAudioData, syncIn) == 0x0010);
static_assert(offsetof(IPCSharedAudioData, midiStreamInNumEvents) == 0x004B);
static_assert(offsetof(IPCSharedAudioData, midiStreamInEvents) == 0x004F);
static_assert(offsetof(IPCSharedAudioData, transportRequests) == 0x800C);
static_assert(offsetof(IPCSharedAudioData, syncOut) == 0x8010);
static_assert(offsetof(IPCSharedAudioData, midiStreamOutNumEvents) == 0x804B);
static_assert(offsetof(IPCSharedAudioData, midiStreamOutEvents) == 0x8050);
static_assert(offsetof(IPCSharedAudioData, audio) == IPCSharedAudioData::kAudioOffset);
static_assert(IPCSharedAudioData::kMaxFrames == 57344);

static_assert(sizeof(IPCSharedMemory) == kSharedMemSize);
static_assert(offsetof(IPCSharedMemory, audioData) == kAudioDataOffset);

static_assert(sizeof(IPCSharedNamesData) == kSharedNamesSize);
// The offsets have to match field by field, since the names region is read with this type on one
// side and laid out as ReWireChannels on the other.
static_assert(offsetof(IPCSharedNamesData, changed) == offsetof(ReWireChannels, changed));
static_assert(offsetof(IPCSharedNamesData, channelEnabled) == offsetof(ReWireChannels, channelEnabled));
static_assert(offsetof(IPCSharedNamesData, busNameChanged) == offsetof(ReWireChannels, busNameChanged));
static_assert(offsetof(IPCSharedNamesData, channelNameChanged) == offsetof(ReWireChannels, channelNameChanged));
static_assert(offsetof(IPCSharedNamesData, busName) == offsetof(ReWireChannels, busName));
static_assert(offsetof(IPCSharedNamesData, channelName) == offsetof(ReWireChannels, channelName));
static_assert(offsetof(IPCSharedNamesData, unused1) == 4416);

// A bare 24-byte message of the link.
inline machport::MessageHeader bareMessage(uint32_t bits, machport::PortName remote, machport::PortName local, int32_t id)
{
    // The size is that of the header alone, so a sender of a longer message has to overwrite it,
    // as the attach request does.
    return machport::MessageHeader{bits, sizeof(machport::MessageHeader), remote, local, 0, id};
}

// The reply to a received request: back through its send-once right.
inline machport::MessageHeader replyTo(const machport::MessageHeader& request, int32_t id)
{
    // In a received message remotePort is the right to answer through, and its disposition is
    // carried over from the request's bits. The local port is null because a reply expects no
    // answer.
    return bareMessage(machport::remoteBits(request.bits), request.remotePort, machport::kNullPort, id);
}

}  // namespace orvane::ipc
