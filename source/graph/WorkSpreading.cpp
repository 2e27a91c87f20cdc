/*
 * Spreads the rendering of instruments and send buses over worker threads and adds the results
 * back into the graph's buffers. Switching on wraps each instrument slot and send strip in a unit,
 * gives the workers private buffers and hands some units to the pool; a unit whose worker is -1
 * stays with the audio thread. A block runs in two phases, instruments and then buses: the start
 * step copies input to the workers, the run operations render there, and the finish step sums what
 * came back in time. The order matters, because the bus phase copies send buffers that the
 * instrument phase has just completed. After a block, rebalancing uses measured loads to move
 * units between the audio thread and the workers. Buffers or events of a worker found late are
 * left alone, since it may still be using them.
 */
#include "graph/WorkSpreading.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <new>

#include "OrvaneEngineManager.h"
#include "base/ConsoleLoggerMacro.h"
#include "base/DSPWorkerThreadPool.h"
#include "base/Services.h"
#include "graph/FXStrip.h"
#include "graph/GraphManager.h"
#include "modules/DSPInfo.h"
#include "modules/DelayModule.h"
#include "modules/GainModule.h"
#include "modules/MIDIEvent.h"
#include "modules/Module.h"

namespace orvane {

namespace {

DSPWorkerThreadPool& pool()
{
    return *DSPWorkerThreadPool::getInstance();
}

// Two channels of one block in one zeroed allocation; null when it failed.
struct StereoAllocation {
    std::unique_ptr<float[]> data;
    float* ch[2] = {nullptr, nullptr};

    // Replaces any earlier allocation, so pointers taken from it before are dead afterwards. The
    // second channel starts right behind the first: with 512 frames, 1024 floats are allocated and
    // ch[1] points at float 512.
    bool make(unsigned blockFrames)
    {
        data.reset(new (std::nothrow) float[2 * static_cast<size_t>(blockFrames)]());
        ch[0] = data ? data.get() : nullptr;
        ch[1] = data ? data.get() + blockFrames : nullptr;
        return data != nullptr;
    }
    // The result points at the ch array inside this object, so the object must stay where it is
    // for as long as someone holds the pair. Failure shows as one null pair, which spares callers
    // from testing each channel.
    float** pair() { return data ? ch : nullptr; }
};

// What a worker renders with: its buffers, and its own copy of the block's
// transport, sample position and compensation switch, so that a worker still
// inside a late block never reads what the next block writes.
struct WorkerInstrumentData : InstrumentWorkThreadData {
    OVSyncInfo sync{};
    double samplePos = 0.0;
    bool compensation = true;
    // The allocated length of the buffers, which can be larger than the frames of the block being
    // rendered.
    unsigned blockFrames = 0;
    // Per send bus, whether a send wrote into this worker's sum in the block:
    // a send held at 0 adds nothing, and its bus's sum stays silent (it is
    // cleared only after a block that wrote into it).
    uint8_t* busWritten = nullptr;
};
struct WorkerEffectData : EffectBusWorkThreadData {
    OVSyncInfo sync{};
    double samplePos = 0.0;
    bool compensation = true;
};

}  // namespace

// Lives on the heap and is not copied or moved, because its unit points into its own midi and
// sends vectors and the pool is given the unit's address.
struct WorkSpreading::InstrumentEntry {
    InstrumentWorkUnit unit;
    std::vector<MIDIEvent> midi;            // the unit's events of the block
    std::vector<StereoGainModule*> sends;   // in bus order
    // The event list in the graph's slot record; startInstrumentPhase drains it into midi, so a
    // worker never reads the list the graph fills.
    std::vector<MIDIEvent>* slotMIDI = nullptr;
    int slot = 0;
    // A value of -1 means the audio thread renders the unit. The render reads this field through
    // the pointer from placementOfSlot.
    int32_t worker = -1;
};

struct WorkSpreading::BusEntry {
    EffectBusWorkUnit unit;
    // The unit renders from its own copy of the bus's input, so that a late
    // worker never shares a buffer with the next block.
    StereoAllocation input;
    // Position in _effectBusUnits and equally in the graph's send strips, delays and buffers.
    size_t index = 0;
    int32_t worker = -1;
};

struct WorkSpreading::WorkerBuffers {
    StereoAllocation scratch, dry, out;
    std::vector<StereoAllocation> buses;
    // One entry for each bus, pointing into the elements of buses, so buses must not be resized
    // once these are filled.
    std::vector<float**> busPairs;
    std::vector<uint8_t> busWritten;
    WorkerInstrumentData instrument;
    WorkerEffectData effect;
    // True only when each buffer was allocated; an incomplete set is not registered with the pool
    // and is skipped by the block steps.
    bool complete = false;
};

WorkSpreading::WorkSpreading(GraphManager& graph) : _graph(graph) {}

// Defined here because the owned entry and buffer types are complete only in this file, and
// unique_ptr needs the complete type to delete them.
WorkSpreading::~WorkSpreading() = default;

// ---------------------------------------------------------------- switching

bool WorkSpreading::enableMPThreads(bool on, uint32_t requested)
{
    if (on == _graph._mpEnabled.load())
        return true;  // a count given while on is ignored
    if (on)
        return switchOn(requested);
    switchOff();
    return true;
}

bool WorkSpreading::switchOn(uint32_t requested)
{
    EngineManager* engine = EngineManager::getInstance();
    if (engine->isReWireMode()) {
        engine->setLastError("MP unavailable in ReWire Mode");
        return false;
    }
    // The rule may answer 0 for the requested count and the physical cores; multiprocessing then
    // stays off, with an error set for the host.
    const uint32_t count = workerCountFor(requested, Services::physicalCores);
    if (count == 0) {
        _graph._mpEnabled = false;
        engine->setLastError("Single core system");
        return false;
    }
    DSPWorkerThreadPool& workers = pool();
    // What follows is sized by the number of threads that really started, not by the number asked
    // for.
    const uint32_t started = workers.initialize(count);
    if (started == 0) {
        ORV_LOG_E("GraphManager::enableMPThreads, no worker thread started");
        engine->setLastError("Worker threads could not be started");
        return false;
    }
    workers.setRenderer(this);
    workers.setDSPInfo(_graph._dspInfo->_sampleRate, _graph._dspInfo->_bufferSize);
    _workerCPUUsage.clear();
    // Room is made here so that the rebalancing on the audio thread can refill the vector without
    // allocating.
    _workerCPUUsage.reserve(started);
    buildWorkerBuffers(started);

    for (const auto& [slot, record] : _graph._slots)
        _instrumentUnits[slot] = makeInstrumentEntry(slot);
    for (size_t k = 0; k < _graph._sendStrips.size(); ++k) {
        auto entry = std::make_unique<BusEntry>();
        entry->index = k;
        entry->unit.strip = _graph._sendStrips[k].get();
        entry->unit.busDelay = _graph._sendDelays[k].get();
        _effectBusUnits.push_back(std::move(entry));
    }
    // Must come before the placement below, which looks its entries up through this index.
    rebuildUnitIndex();
    allocateBusInputs();
    reserveRoom();

    // Positions count from 1 in slot order, so the first instrument asks the rule with 1, the
    // second with 2.
    uint64_t position = 0;
    for (auto& [slot, entry] : _instrumentUnits)
        if (placedOnWorker(++position, started))
            assignInstrumentToWorkerPool(entry->unit.instrument);
    // Bus 0 stays on the audio thread; the others go to the workers in turn.
    uint32_t w = 0;
    // With 3 workers and 5 buses, bus 1 goes to worker 0, bus 2 to worker 1, bus 3 to worker 2,
    // and bus 4 to worker 0 again.
    for (size_t k = 1; k < _effectBusUnits.size(); ++k) {
        BusEntry& entry = *_effectBusUnits[k];
        entry.worker = workers.assignEffectWork(&entry.unit, static_cast<int32_t>(w));
        // The pool's own mark for a refusal is turned into -1, so that the rest of the code needs
        // only a sign test.
        if (entry.worker == DSPWorkerThreadPool::kNoWorker)
            entry.worker = -1;
        w = w + 1 == started ? 0 : w + 1;
    }
    // Set last, when units, buffers and placements are all in place for the code that tests it.
    _graph._mpEnabled = true;
    return true;
}

// Takes things down in the order of their dependence: units leave the pool before their entries
// are destroyed, buffers are detached before they are freed, and the renderer is withdrawn after
// the threads have ended.
void WorkSpreading::switchOff()
{
    DSPWorkerThreadPool& workers = pool();
    for (auto& [slot, entry] : _instrumentUnits)
        if (entry->worker >= 0)
            workers.releaseInstrumentWork(&entry->unit, static_cast<uint32_t>(entry->worker));
    for (auto& entry : _effectBusUnits)
        if (entry->worker >= 0)
            workers.releaseEffectWork(&entry->unit, static_cast<uint32_t>(entry->worker));
    _instrumentUnits.clear();
    _effectBusUnits.clear();
    rebuildUnitIndex();
    dropWorkerBuffers();
    workers.terminate();
    workers.setRenderer(nullptr);
    _workerCPUUsage.clear();
    _graph._mpEnabled = false;
}

uint32_t WorkSpreading::getMPThreadsCount() const
{
    return _graph._mpEnabled.load() ? pool().getNumWorkers() : 0;
}

// The caller provides room for kMaxWorkers floats. Places beyond the number of reported workers
// are left as they were.
void WorkSpreading::getMPCPUUsage(float* out) const
{
    std::vector<float> usages;
    usages.reserve(DSPWorkerThreadPool::kMaxWorkers);
    pool().getCPUUsages(usages);
    for (size_t i = 0; i < usages.size() && i < DSPWorkerThreadPool::kMaxWorkers; ++i)
        out[i] = usages[i];
}

bool WorkSpreading::lateWorkersGone()
{
    // A wait of 0 ms only checks. While multiprocessing is off the pool is not asked at all.
    return !_graph._mpEnabled.load() || pool().waitForLateWorkers(0);
}

bool WorkSpreading::workerFoundLate() const
{
    return _graph._mpEnabled.load() && pool().hasLateWorkers();
}

namespace {

bool isLate(int32_t worker)
{
    // The sign test comes first, since -1 cast to unsigned would become a huge worker index.
    return worker >= 0 && pool().isWorkerLate(static_cast<uint32_t>(worker));
}

}  // namespace

bool WorkSpreading::slotOnLateWorker(int slot) const
{
    return isLate(workerOfSlot(slot));
}

bool WorkSpreading::stripOnLateWorker(int busId) const
{
    // Ids from kSendBusBase upwards are send buses. Below that, apart from the master, which has
    // no unit here, the id is the slot number of the instrument whose insert strip is meant.
    if (busId >= GraphManager::kSendBusBase)
        return isLate(workerOfBus(busId));
    return busId != GraphManager::kMasterBusId && slotOnLateWorker(busId);
}

bool WorkSpreading::waitForLateWorkers(const char* operation)
{
    if (pool().waitForLateWorkers(DSPWorkerThreadPool::kLateWorkerWaitMs))
        return true;
    ORV_LOG_E("GraphManager::" << operation << ", a worker thread is still inside a unit after "
                               << DSPWorkerThreadPool::kLateWorkerWaitMs << " ms");
    return false;
}

// ------------------------------------------------------------- units, buffers

std::unique_ptr<WorkSpreading::InstrumentEntry> WorkSpreading::makeInstrumentEntry(int slot)
{
    GraphManager::InstrumentSlot& record = _graph._slots.at(slot);
    auto entry = std::make_unique<InstrumentEntry>();
    entry->slot = slot;
    entry->slotMIDI = &record.midi;
    // Full room from the start: the audio thread later adds events only up to the capacity and so
    // never allocates.
    entry->midi.reserve(GraphManager::kMaxMIDIEvents);
    for (const auto& gain : record.sendGains)
        entry->sends.push_back(gain.get());
    InstrumentWorkUnit& unit = entry->unit;
    unit.instrument = record.instrument.get();
    unit.midi = &entry->midi;
    unit.preDelay = record.preDelay.get();
    // Taken only after the vector is filled, as a later push_back could move its storage and leave
    // the unit with a dead pointer.
    unit.sends = entry->sends.data();
    unit.insert = record.insert;
    unit.postDelay = record.postDelay.get();
    unit.numSends = static_cast<uint32_t>(entry->sends.size());
    return entry;
}

// Appends to _workerData in worker order, so position w belongs to worker w; the list must be
// empty beforehand, which is why dspChanged drops the old buffers first.
void WorkSpreading::buildWorkerBuffers(uint32_t workers)
{
    const unsigned frames = _graph._dspInfo->_bufferSize;
    const size_t numBuses = _graph._sendStrips.size();
    for (uint32_t w = 0; w < workers; ++w) {
        auto data = std::make_unique<WorkerBuffers>();
        bool ok = data->scratch.make(frames) && data->dry.make(frames) && data->out.make(frames);
        // Sized before any pair is taken, because growing the vector later would move the elements
        // the pairs point into.
        data->buses.resize(numBuses);
        for (StereoAllocation& bus : data->buses) {
            // After the first failure no more is allocated, but a null pair is still pushed for
            // each remaining bus, which keeps busPairs aligned with the bus index.
            ok = ok && bus.make(frames);
            data->busPairs.push_back(bus.pair());
        }
        data->complete = ok;
        WorkerInstrumentData& inst = data->instrument;
        inst.scratch = data->scratch.pair();
        inst.dry = data->dry.pair();
        inst.buses = data->busPairs.empty() ? nullptr : data->busPairs.data();
        inst.numBuses = static_cast<uint32_t>(numBuses);
        inst.blockFrames = frames;
        // The fresh sums are zeroed by their allocation, so no bus counts as written.
        data->busWritten.assign(numBuses, 0);
        inst.busWritten = data->busWritten.data();
        data->effect.out = data->out.pair();
        if (ok) {
            // The pool receives the address of a member of the heap object, which stays valid when
            // the owning pointer is moved into _workerData below.
            pool().setInstrumentWorkData(&data->instrument, w);
            pool().setEffectBusWorkData(&data->effect, w);
        } else {
            // The worker renders nothing into missing buffers.
            ORV_LOG_E("GraphManager::enableMPThreads, no buffers for worker " << w);
        }
        _workerData.push_back(std::move(data));
    }
}

void WorkSpreading::dropWorkerBuffers()
{
    // The pool lets go of each worker's data before the memory behind it is freed.
    for (uint32_t w = 0; w < _workerData.size(); ++w) {
        pool().setInstrumentWorkData(nullptr, w);
        pool().setEffectBusWorkData(nullptr, w);
    }
    _workerData.clear();
}

void WorkSpreading::allocateBusInputs()
{
    const unsigned frames = _graph._dspInfo->_bufferSize;
    for (auto& entry : _effectBusUnits) {
        // On failure the pair is null. startEffectBusPhase then copies nothing for this bus and
        // runEffectWork returns at once, so the bus is silent while it is on a worker.
        if (!entry->input.make(frames))
            ORV_LOG_E("GraphManager::enableMPThreads, no input buffer for send bus " << entry->index);
        entry->unit.bus = entry->input.pair();
    }
}

void WorkSpreading::reserveRoom()
{
    // Every unit may end up on any worker: moves then never allocate.
    pool().reserveWork(_instrumentUnits.size() + _effectBusUnits.size());
}

void WorkSpreading::instrumentAdded(int slot)
{
    if (!_graph._mpEnabled.load())
        return;
    waitForLateWorkers("addInstrument");
    _instrumentUnits[slot] = makeInstrumentEntry(slot);
    // The new entry has to be in the index before assignInstrumentToWorkerPool searches for it.
    rebuildUnitIndex();
    reserveRoom();
    // The new instrument is already counted in _slots, so the fourth one asks the rule with
    // position 4.
    if (placedOnWorker(_graph._slots.size(), pool().getNumWorkers()))
        assignInstrumentToWorkerPool(_graph._slots.at(slot).instrument.get());
}

void WorkSpreading::instrumentRemoved(int slot)
{
    // No test of the switch is needed: while multiprocessing is off the map is empty and the
    // search finds nothing.
    auto found = _instrumentUnits.find(slot);
    if (found == _instrumentUnits.end())
        return;
    ORV_LOG_I("removeInstrument found instrument work: " << slot);
    InstrumentEntry& entry = *found->second;
    if (entry.worker >= 0)
        pool().releaseInstrumentWork(&entry.unit, static_cast<uint32_t>(entry.worker));
    _instrumentUnits.erase(found);
    // The index still holds a raw pointer to the erased entry until it is rebuilt.
    rebuildUnitIndex();
}

// Replaces buffers only. Units keep their workers, and allocateBusInputs points each bus unit at
// its new input.
void WorkSpreading::dspChanged()
{
    if (!_graph._mpEnabled.load())
        return;
    DSPWorkerThreadPool& workers = pool();
    workers.setDSPInfo(_graph._dspInfo->_sampleRate, _graph._dspInfo->_bufferSize);
    dropWorkerBuffers();
    buildWorkerBuffers(workers.getNumWorkers());
    allocateBusInputs();
}

// ----------------------------------------------------------------- moves

namespace {

// Binary search over an index sorted by sortIndex; both must use the same order. The search yields
// the first key not less than the wanted one, so equality is tested before the entry is returned,
// and an unknown key gives null.
template <typename Key, typename Entry>
Entry* findInIndex(const std::vector<std::pair<const Key*, Entry*>>& index, const Key* key)
{
    auto it = std::lower_bound(index.begin(), index.end(), key,
                               [](const std::pair<const Key*, Entry*>& item, const Key* k) {
                                   // The operator < on pointers to unrelated objects has no
                                   // specified result, whereas std::less guarantees a total order.
                                   return std::less<const Key*>()(item.first, k);
                               });
    return it != index.end() && it->first == key ? it->second : nullptr;
}

template <typename Key, typename Entry>
void sortIndex(std::vector<std::pair<const Key*, Entry*>>& index)
{
    std::sort(index.begin(), index.end(), [](const auto& a, const auto& b) {
        return std::less<const Key*>()(a.first, b.first);
    });
}

}  // namespace

// Has to run after each change of the units, because the indexes hold plain pointers to entries
// owned elsewhere. Moves between workers change no key and need no rebuild.
void WorkSpreading::rebuildUnitIndex()
{
    _instrumentsByModule.clear();
    for (auto& [slot, entry] : _instrumentUnits)
        _instrumentsByModule.emplace_back(entry->unit.instrument, entry.get());
    sortIndex(_instrumentsByModule);
    _busesByStrip.clear();
    for (auto& entry : _effectBusUnits)
        _busesByStrip.emplace_back(entry->unit.strip, entry.get());
    sortIndex(_busesByStrip);
}

WorkSpreading::InstrumentEntry* WorkSpreading::entryOf(Module* instrument) const
{
    return findInIndex(_instrumentsByModule, static_cast<const Module*>(instrument));
}

WorkSpreading::BusEntry* WorkSpreading::entryOf(FXStrip* strip) const
{
    return findInIndex(_busesByStrip, static_cast<const FXStrip*>(strip));
}

void WorkSpreading::assignInstrumentToWorkerPool(Module* instrument)
{
    // The unit is first taken off its present worker, so that it never sits on two. If that is
    // refused, it stays where it was; if the pool then finds no worker, it ends on the audio
    // thread.
    InstrumentEntry* entry = entryOf(instrument);
    if (entry == nullptr || !releaseInstrumentFromWorkerPool(instrument))
        return;
    // Passing -1 names no worker and leaves the choice to the pool.
    const int32_t w = pool().assignInstrumentWork(&entry->unit, -1);
    entry->worker = w == DSPWorkerThreadPool::kNoWorker ? -1 : w;
}

void WorkSpreading::assignEffectBusToWorkerPool(FXStrip* strip)
{
    BusEntry* entry = entryOf(strip);
    if (entry == nullptr || !releaseEffectBusFromWorkerPool(strip))
        return;
    const int32_t w = pool().assignEffectWork(&entry->unit, -1);
    entry->worker = w == DSPWorkerThreadPool::kNoWorker ? -1 : w;
}

bool WorkSpreading::releaseInstrumentFromWorkerPool(Module* instrument)
{
    InstrumentEntry* entry = entryOf(instrument);
    // A unit that is unknown or already with the audio thread counts as released, so false has one
    // meaning: the pool refused and the recorded worker still holds.
    if (entry == nullptr || entry->worker < 0)
        return true;
    if (!pool().releaseInstrumentWork(&entry->unit, static_cast<uint32_t>(entry->worker)))
        return false;  // its worker is late: the unit stays until it reports
    entry->worker = -1;
    return true;
}

bool WorkSpreading::releaseEffectBusFromWorkerPool(FXStrip* strip)
{
    BusEntry* entry = entryOf(strip);
    if (entry == nullptr || entry->worker < 0)
        return true;
    if (!pool().releaseEffectWork(&entry->unit, static_cast<uint32_t>(entry->worker)))
        return false;
    entry->worker = -1;
    return true;
}

int32_t WorkSpreading::workerOfSlot(int slot) const
{
    auto it = _instrumentUnits.find(slot);
    return it != _instrumentUnits.end() ? it->second->worker : -1;
}

int32_t WorkSpreading::workerOfBus(int busId) const
{
    // Widened to 64 bits so that the subtraction cannot overflow for a very negative id. An id of
    // kSendBusBase + 2 gives index 2, and anything outside the list gives -1.
    const int64_t index = static_cast<int64_t>(busId) - GraphManager::kSendBusBase;
    return index >= 0 && index < static_cast<int64_t>(_effectBusUnits.size())
               ? _effectBusUnits[static_cast<size_t>(index)]->worker
               : -1;
}

// ------------------------------------------------------------ the block steps

namespace {

// An object rather than a plain number, so that the placement functions can return an address even
// for a slot or bus without a unit.
const int32_t kOnAudioThread = -1;

}  // namespace

const int32_t* WorkSpreading::placementOfSlot(int slot) const
{
    auto it = _instrumentUnits.find(slot);
    // The address of the live field, not a copy: a move by the rebalancing shows through it
    // without another lookup.
    return it != _instrumentUnits.end() ? &it->second->worker : &kOnAudioThread;
}

const int32_t* WorkSpreading::placementOfBus(size_t index) const
{
    return index < _effectBusUnits.size() ? &_effectBusUnits[index]->worker : &kOnAudioThread;
}

void WorkSpreading::startInstrumentPhase(unsigned frames)
{
    DSPWorkerThreadPool& workers = pool();
    workers.beginBlock(_graph._dspInfo->_offline);
    for (auto& [slot, entry] : _instrumentUnits) {
        // A late worker may still be reading the unit's events, so nothing is added to them and
        // the slot keeps its own list.
        if (entry->worker < 0 || workers.isWorkerLate(static_cast<uint32_t>(entry->worker)))
            continue;
        for (const MIDIEvent& ev : *entry->slotMIDI)
            if (entry->midi.size() < entry->midi.capacity())
                entry->midi.push_back(ev);
        // Clears the whole list, including events that found no room in the unit's copy.
        entry->slotMIDI->clear();
    }
    // Read once, so that a switch during this step cannot give workers different settings within
    // one block.
    const bool compensation = _graph._delayCompensation.load();
    for (uint32_t w = 0; w < _workerData.size(); ++w) {
        WorkerBuffers& data = *_workerData[w];
        if (!data.complete || workers.isWorkerLate(w))
            continue;
        // Filled for both phases here; the bus phase later in the block relies on these same
        // values and sets none itself.
        data.instrument.sync = data.effect.sync = _graph._syncInfo;
        data.instrument.samplePos = data.effect.samplePos = _graph._samplePos;
        data.instrument.compensation = data.effect.compensation = compensation;
    }
    workers.runInstrumentWorkers(frames);
}

// Adds the workers' sums into the render's buffers in worker order, each as
// soon as it and every worker before it are through, so that most of the
// adding happens while the slowest worker still renders; the order, and so
// the result, is that of adding them all after the wait.
struct WorkSpreading::InstrumentSums {
    WorkSpreading& spreading;
    float** out;
    unsigned frames;
    // Bit w stands for worker w, here and in the reported masks.
    uint32_t participants;
    // Keeps its place between calls, so each worker is added at most once.
    uint32_t next = 0;

    // reported: the workers through so far; final: the phase is closed, and
    // a worker not among them is late and left out.
    void addUpTo(uint32_t reported, bool final)
    {
        DSPWorkerThreadPool& workers = pool();
        // Suppose workers 0 to 2 take part and the mask reads 101 in binary: worker 0 is added and
        // the loop returns at worker 1, although 2 is through. A later mask of 111 adds 1 and 2.
        // If the final mask is still 101, worker 1 is passed over and 2 is added.
        for (; next < spreading._workerData.size(); ++next) {
            const uint32_t bit = 1u << next;
            if ((participants & bit) == 0)
                continue;
            if ((reported & bit) == 0) {
                if (final)
                    continue;
                return;
            }
            WorkerBuffers& data = *spreading._workerData[next];
            // A worker without instruments has only silence to add.
            if (!data.complete || !workers.hasInstrumentWork(next))
                continue;
            GraphManager::stereoAccum(out, data.dry.pair(), frames);
            auto& sendBuffers = spreading._graph._sendBuffers;
            for (size_t b = 0; b < data.buses.size() && b < sendBuffers.size(); ++b)
                if (data.busWritten[b] != 0)
                    GraphManager::stereoAccum(sendBuffers[b].pair(), data.buses[b].pair(), frames);
        }
    }
    static void onReport(void* context, uint32_t reported)
    {
        static_cast<InstrumentSums*>(context)->addUpTo(reported, false);
    }
};

void WorkSpreading::finishInstrumentPhase(float** out, unsigned frames)
{
    DSPWorkerThreadPool& workers = pool();
    // Lives on this stack frame; the callback uses it only during the wait below.
    InstrumentSums sums{*this, out, frames, workers.phaseParticipants()};
    workers.waitForWorkCompletion(&InstrumentSums::onReport, &sums);
    uint32_t inTime = 0;
    for (uint32_t w = 0; w < _workerData.size(); ++w)
        if (workers.contributed(w))
            inTime |= 1u << w;
    // Adds whatever the reports during the wait left over, and steps past workers that did not
    // make it.
    sums.addUpTo(inTime, true);
}

void WorkSpreading::startEffectBusPhase(unsigned frames)
{
    DSPWorkerThreadPool& workers = pool();
    for (auto& entry : _effectBusUnits) {
        if (entry->worker < 0 || workers.isWorkerLate(static_cast<uint32_t>(entry->worker)) ||
            entry->unit.bus == nullptr || entry->index >= _graph._sendBuffers.size())
            continue;
        float** bus = _graph._sendBuffers[entry->index].pair();
        // The bus input is complete only after finishInstrumentPhase has added the workers' sends,
        // so this copy must not be taken earlier.
        std::memcpy(entry->unit.bus[0], bus[0], frames * sizeof(float));
        std::memcpy(entry->unit.bus[1], bus[1], frames * sizeof(float));
    }
    workers.runEffectBusWorkers(frames);
}

void WorkSpreading::finishEffectBusPhase(float** out, unsigned frames)
{
    DSPWorkerThreadPool& workers = pool();
    workers.waitForWorkCompletion();
    // Runs in worker order after the wait, which keeps the order of the floating-point additions
    // the same whichever worker finished first.
    for (uint32_t w = 0; w < _workerData.size(); ++w) {
        WorkerBuffers& data = *_workerData[w];
        if (data.complete && workers.contributed(w) && workers.hasEffectWork(w))
            GraphManager::stereoAccum(out, data.out.pair(), frames);
    }
}

void WorkSpreading::abandonBlock()
{
    pool().abandonBlock();
}

// ---------------------------------------------------------------- rebalancing

void WorkSpreading::rebalance(float mainLoad)
{
    DSPWorkerThreadPool& workers = pool();
    _workerCPUUsage.clear();
    workers.getCPUUsages(_workerCPUUsage);
    // Without loads there is nothing to compare, and the average below would divide by zero.
    if (_workerCPUUsage.empty())
        return;
    double sum = 0.0;
    for (float u : _workerCPUUsage)
        sum += u;
    // Loads of 0.2, 0.4 and 0.9 give an average of 0.5. It is not recomputed after the moves
    // below.
    const double average = sum / static_cast<double>(_workerCPUUsage.size());

    // The audio thread's turn: its costliest unit, an instrument before a bus.
    if (_thresholds.audioThreadHandsOn(mainLoad, average, workers.hasLoadAvailable())) {
        // Starting at 0 with a strict comparison leaves out units that cost nothing and keeps the
        // first of equals.
        float best = 0.0f;
        Module* instrument = nullptr;
        FXStrip* bus = nullptr;
        for (const GraphManager::SlotRender& unit : _graph._renderList)
            if (unit.load->measured && unit.load->load > best) {
                best = unit.load->load;
                instrument = unit.instrument;
            }
        for (const GraphManager::BusRender& unit : _graph._busRenderList)
            if (unit.load->measured && unit.load->load > best) {
                best = unit.load->load;
                bus = unit.strip;
            }
        // A measured instrument wins even over a costlier bus: with an instrument at 0.20 and a
        // bus at 0.35, the instrument moves. A bus goes only when no instrument measured a load
        // above 0.
        if (instrument != nullptr)
            assignInstrumentToWorkerPool(instrument);
        else if (bus != nullptr)
            assignEffectBusToWorkerPool(bus);
    }

    // The workers' turn: each one whose load stands out sheds its costliest
    // unit, to the freest worker when that has more free time than the audio
    // thread had, otherwise to the audio thread.
    for (uint32_t i = 0; i < _workerCPUUsage.size(); ++i) {
        if (!_thresholds.workerSheds(_workerCPUUsage[i], average))
            continue;
        float best = 0.0f;
        int64_t instrument = 0, bus = 0;
        const bool tookInstrument = workers.takeCostliestInstrumentWork(i, best, instrument);
        const bool tookBus = workers.takeCostliestEffectWork(i, best, bus);
        // With a main load of 0.7 the audio thread had 0.3 free, so a worker with 0.45 available
        // takes the unit, while at 0.25 it goes to the audio thread.
        const bool toWorker = workers.getLargestAvailableLoad() > 1.0 - static_cast<double>(mainLoad);
        if (tookInstrument) {
            // The number carries the module's address. The move operations use it only as a key
            // for the index and do not dereference it.
            auto* m = reinterpret_cast<Module*>(static_cast<intptr_t>(instrument));
            if (toWorker)
                assignInstrumentToWorkerPool(m);
            else
                releaseInstrumentFromWorkerPool(m);
        } else if (tookBus) {
            auto* s = reinterpret_cast<FXStrip*>(static_cast<intptr_t>(bus));
            if (toWorker)
                assignEffectBusToWorkerPool(s);
            else
                releaseEffectBusFromWorkerPool(s);
        }
    }
}

// ------------------------------------------------------------- on the workers

void WorkSpreading::beginWorkerBlock(InstrumentWorkThreadData* instrument, EffectBusWorkThreadData* effect,
                                     unsigned frames)
{
    auto clear = [frames](float** pair) {
        if (pair != nullptr) {
            std::memset(pair[0], 0, frames * sizeof(float));
            std::memset(pair[1], 0, frames * sizeof(float));
        }
    };
    if (instrument != nullptr) {
        // Clearing just this block's frames is enough here, since the finish step reads no further
        // than that.
        clear(instrument->dry);
        // A send sum nothing was written into is still silent; one that was
        // is cleared whole, as blocks may be shorter than the last.
        auto* data = static_cast<WorkerInstrumentData*>(instrument);
        for (uint32_t b = 0; b < instrument->numBuses; ++b) {
            // If a 512-frame block wrote here and only 128 frames were cleared for a shorter one,
            // frames 128 to 511 would survive with the flag reset, and would sound in a later full
            // block.
            if (data->busWritten[b] != 0 && instrument->buses[b] != nullptr) {
                std::memset(instrument->buses[b][0], 0, data->blockFrames * sizeof(float));
                std::memset(instrument->buses[b][1], 0, data->blockFrames * sizeof(float));
            }
            data->busWritten[b] = 0;
        }
    }
    if (effect != nullptr)
        clear(effect->out);
}

void WorkSpreading::runInstrumentWork(InstrumentWorkUnit* unit, InstrumentWorkThreadData* base, unsigned frames)
{
    auto* data = static_cast<WorkerInstrumentData*>(base);
    float** scratch = data->scratch;
    if (scratch == nullptr || data->dry == nullptr)
        return;
    // The scratch pair is shared by all instruments of this worker, so the previous unit's signal
    // has to go first.
    std::memset(scratch[0], 0, data->blockFrames * sizeof(float));
    std::memset(scratch[1], 0, data->blockFrames * sizeof(float));
    unit->instrument->setSyncInfo(&data->sync, data->samplePos);
    unit->instrument->processMIDIStereo(*unit->midi, nullptr, scratch, frames, false);
    // Emptied for the next block's copy; clear keeps the capacity that startInstrumentPhase
    // depends on.
    unit->midi->clear();
    const bool compensation = data->compensation;
    if (compensation)
        unit->preDelay->processStereo(scratch, scratch, frames, false);
    unit->insert->processStereo(&data->sync, data->samplePos, scratch, scratch, frames, false);
    if (compensation)
        unit->postDelay->processStereo(scratch, scratch, frames, false);
    GraphManager::stereoAccum(data->dry, scratch, frames);
    // Send k feeds bus k, bounded by both counts. The sends take the signal after the insert strip
    // and the delays, the same one that went into the dry sum.
    for (uint32_t k = 0; k < unit->numSends && k < data->numBuses; ++k)
        if (unit->sends[k]->addStereo(scratch, data->buses[k], frames))
            data->busWritten[k] = 1;
}

void WorkSpreading::runEffectWork(EffectBusWorkUnit* unit, EffectBusWorkThreadData* base, unsigned frames)
{
    auto* data = static_cast<WorkerEffectData*>(base);
    float** bus = unit->bus;
    if (bus == nullptr || data->out == nullptr)
        return;
    // With compensation the strip works in place on the unit's private input, and the delay then
    // carries the result to the worker's output; without it the strip renders straight to that
    // output. The output is shared by all bus units of the worker and is cleared once, in
    // beginWorkerBlock.
    if (data->compensation) {
        unit->strip->processStereo(&data->sync, data->samplePos, bus, bus, frames, false);
        unit->busDelay->processStereo(bus, data->out, frames, true);
    } else {
        unit->strip->processStereo(&data->sync, data->samplePos, bus, data->out, frames, true);
    }
}

}  // namespace orvane
