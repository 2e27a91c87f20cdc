#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "OrvaneEngine.h"
#include "base/DSPWorkUnits.h"
#include "graph/WorkRules.h"

namespace orvane {

class GraphManager;
struct MIDIEvent;

// The load the audio thread measured for one of its units in the last block.
struct MeasuredLoad {
    float load = 0.0f;
    bool measured = false;
};

// The graph's side of multiprocessing: one work unit for every instrument and
// every send bus, the workers' buffers, the placement of the units on the DSP
// workers, the render's steps around the two phases and the rebalancing after
// each block. It belongs to the graph and reads the graph's parts directly.
//
// Threads: the switch and the changes of instruments run on the host's thread
// under the graph lock, the DSP change while no block is rendered; the block
// steps and the rebalancing run on the audio thread inside the render; the two
// run operations run on the workers during the phases.
class WorkSpreading : public DSPWorkRenderer {
public:
    explicit WorkSpreading(GraphManager& graph);
    ~WorkSpreading() override;
    WorkSpreading(const WorkSpreading&) = delete;
    WorkSpreading& operator=(const WorkSpreading&) = delete;

    // Host's thread, graph lock held. Switching off and removing an instrument need every
    // worker that holds the units concerned back (GraphManager::workersOutside).
    bool enableMPThreads(bool on, uint32_t requested);
    uint32_t getMPThreadsCount() const;
    void getMPCPUUsage(float* out) const;
    RebalanceThresholds& thresholds() { return _thresholds; }
    // The instrument is in the graph; places its unit by the rule for new ones.
    void instrumentAdded(int slot);
    // The instrument leaves the graph; its unit is on no late worker.
    void instrumentRemoved(int slot);
    // The graph's DSP information and buffers are new; no block is rendered and no worker is
    // late (RenderHold).
    void dspChanged();
    // Whether no worker is still inside a unit of an earlier block (true while off); looks again
    // at the late ones, so only while no block is rendered.
    bool lateWorkersGone();
    // Whether a worker was found late and not yet seen back (false while off).
    bool workerFoundLate() const;
    // Whether the instrument of the slot, or the strip of the bus id (an insert strip through its
    // slot's instrument, a send bus through its own unit), renders on a worker found late.
    bool slotOnLateWorker(int slot) const;
    bool stripOnLateWorker(int busId) const;

    // Single moves: under the graph lock, or by the rebalancing after both phases.
    void assignInstrumentToWorkerPool(Module* instrument);
    void assignEffectBusToWorkerPool(FXStrip* strip);
    bool releaseInstrumentFromWorkerPool(Module* instrument);
    bool releaseEffectBusFromWorkerPool(FXStrip* strip);

    // Where the render finds a unit's worker (-1: the audio thread) without a
    // search; valid until the next change of units, after which the graph
    // rebuilds its render lists.
    const int32_t* placementOfSlot(int slot) const;
    const int32_t* placementOfBus(size_t index) const;

    // Audio thread, inside the render.
    void startInstrumentPhase(unsigned frames);
    void finishInstrumentPhase(float** out, unsigned frames);
    void startEffectBusPhase(unsigned frames);
    void finishEffectBusPhase(float** out, unsigned frames);
    // The render failed half-way: closes the phase still open.
    void abandonBlock();
    // Reads the loads the render measured in the graph's render lists.
    void rebalance(float mainLoad);

    // Workers, during a phase.
    void beginWorkerBlock(InstrumentWorkThreadData* instrument, EffectBusWorkThreadData* effect,
                          unsigned frames) override;
    void runInstrumentWork(InstrumentWorkUnit* unit, InstrumentWorkThreadData* data,
                           unsigned frames) override;
    void runEffectWork(EffectBusWorkUnit* unit, EffectBusWorkThreadData* data, unsigned frames) override;

    // Where a unit is: its worker, or -1 on the audio thread (for tests and logs).
    int32_t workerOfSlot(int slot) const;
    int32_t workerOfBus(int busId) const;

private:
    struct InstrumentEntry;
    struct BusEntry;
    struct WorkerBuffers;
    struct InstrumentSums;

    bool switchOn(uint32_t requested);
    void switchOff();
    std::unique_ptr<InstrumentEntry> makeInstrumentEntry(int slot);
    void buildWorkerBuffers(uint32_t workers);
    void dropWorkerBuffers();
    void allocateBusInputs();
    void reserveRoom();
    bool waitForLateWorkers(const char* operation);
    InstrumentEntry* entryOf(Module* instrument) const;
    BusEntry* entryOf(FXStrip* strip) const;
    // Sorted by module and strip when the units change, so that a move on the
    // audio thread finds its unit without a map.
    void rebuildUnitIndex();

    GraphManager& _graph;
    RebalanceThresholds _thresholds;
    std::map<int, std::unique_ptr<InstrumentEntry>> _instrumentUnits;   // by slot
    std::vector<std::pair<const Module*, InstrumentEntry*>> _instrumentsByModule;
    std::vector<std::unique_ptr<BusEntry>> _effectBusUnits;             // by bus index
    std::vector<std::pair<const FXStrip*, BusEntry*>> _busesByStrip;
    std::vector<std::unique_ptr<WorkerBuffers>> _workerData;            // by worker index
    std::vector<float> _workerCPUUsage;                                 // room for every worker
};

}  // namespace orvane
