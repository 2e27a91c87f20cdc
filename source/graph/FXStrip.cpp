/*
 * Runs audio blocks through a series of effects between two gain stages and a pan, and keeps the
 * sums of the effects' latencies and tails. The public processing calls lead to processBlock,
 * which takes a pending bypass request, tries a shortcut for silence, then passes the signal back
 * and forth between two scratch buffers while a delay line is fed from the same source. Adding or
 * removing an effect, or a notice from one, recomputes the sums under _effectsLock; a changed
 * latency sets the delay asked of that line before the listeners hear of it.
 */
#include "graph/FXStrip.h"

#include <algorithm>
#include <cmath>

#include "OrvaneEngineManager.h"
#include "base/AudioStatKeeper.h"
#include "base/ConsoleLoggerMacro.h"
#include "base/PeakScan.h"
#include "modules/DSPInfo.h"
#include "modules/DelayModule.h"
#include "modules/GainModule.h"
#include "modules/PanModule.h"
#include "modules/SampleLoops.h"

namespace orvane {

namespace {

void setLastError(const char* text) { EngineManager::getInstance()->setLastError(text); }

}  // namespace

// Both channels share one zeroed block, the second starting right after the first: 512 frames give
// 1024 floats with channels[1] at offset 512. The former block is freed, so channel pointers taken
// earlier are dead after this.
void FXStrip::StereoBuffer::allocate(uint32_t frames)
{
    data.reset(new float[2 * static_cast<size_t>(frames)]());
    channels[0] = data.get();
    channels[1] = data.get() + frames;
}

FXStrip::FXStrip(int positions, const Context* context, const DSPInfo* dspInfo, int busId)
    : _positions(positions),
      _context(context),
      _dspInfo(dspInfo),
      _effectsLock("FXEffects"),
      _busId(busId)
{
    // A negative count would turn into a huge size in the cast. With no positions the vector stays
    // empty and every position is refused by the range checks.
    if (_positions > 0)
        _effects.resize(static_cast<size_t>(_positions));
    allocateBuffers();

    _preGain = std::make_unique<StereoGainModule>();
    _preGain->init(_context, _dspInfo);
    _preGain->setGain(1.0f);
    _postGain = std::make_unique<StereoGainModule>();
    _postGain->init(_context, _dspInfo);
    _postGain->setGain(1.0f);

    _pan = std::make_unique<StereoPanModule>();
    _pan->init(_context, _dspInfo);
    _audioStatKeeper = std::make_unique<StereoAudioStatKeeper>();
    _bypassDelay = std::make_unique<StereoDelayModule>();
    _bypassDelay->init(_context, _dspInfo);
}

// Each effect is unregistered before it is deleted (ListenedModule), so that no notice from an
// effect is still running into this strip when it goes.
FXStrip::~FXStrip() = default;

void FXStrip::allocateBuffers()
{
    // Without DSP information the buffers get 0 frames, which the public processing calls test
    // before they touch anything.
    _bufferFrames = _dspInfo != nullptr ? _dspInfo->_bufferSize : 0;
    _bufferA.allocate(_bufferFrames);
    _bufferB.allocate(_bufferFrames);
    _bypassBuffer.allocate(_bufferFrames);
}

void FXStrip::setDSPInfo(const DSPInfo* dspInfo)
{
    _dspInfo = dspInfo;
    for (const ListenedModule& effect : _effects)
        if (effect != nullptr)
            effect->setDSPInfo(dspInfo);
    _preGain->setDSPInfo(dspInfo);
    _postGain->setDSPInfo(dspInfo);
    _pan->setDSPInfo(dspInfo);
    // Reads the buffer size through _dspInfo, so the pointer has to be replaced first. The delay
    // line likewise gets the new information before it is grown.
    allocateBuffers();
    _bypassDelay->setDSPInfo(dspInfo);
    updateBypassDelay();
}

void FXStrip::start()
{
    for (const ListenedModule& effect : _effects)
        if (effect != nullptr)
            effect->start();
    _audioStatKeeper->reinit();
    updateBypassDelay();
}

void FXStrip::stop()
{
    for (const ListenedModule& effect : _effects)
        if (effect != nullptr)
            effect->stop();
    _bypassDelay->stop();
}

void FXStrip::processStereo(OVSyncInfo* sync, double samplePosition, float** in, float** out, unsigned int n,
                            bool accumulate)
{
    if (_bufferFrames == 0 || _dspInfo == nullptr)
        return;
    unsigned int done = 0;
    do {
        // With buffers of 512 frames, 1200 frames run as 512, 512 and 176, at sample positions 0,
        // 512 and 1024 past the start. The loop body runs once even for n = 0, so a waiting bypass
        // request is still taken.
        const unsigned int part = std::min(n - done, _bufferFrames);
        float* partIn[2] = {in[0] + done, in[1] + done};
        float* partOut[2] = {out[0] + done, out[1] + done};
        processBlock(sync, samplePosition + done, partIn, partOut, part, accumulate);
        done += part;
    } while (done < n);
}

bool FXStrip::processStereoAndAdd(OVSyncInfo* sync, double samplePosition, float** block, float** addend,
                                  unsigned int n, BlockPeak* sumPeaks)
{
    // A block in several parts would overwrite sumPeaks with each part's peaks, so a long block is
    // only processed and the caller adds.
    if (_bufferFrames == 0 || _dspInfo == nullptr || n > _bufferFrames) {
        processStereo(sync, samplePosition, block, block, n, false);
        return false;
    }
    Addend sum{addend, sumPeaks};
    processBlock(sync, samplePosition, block, block, n, false, false, &sum);
    return sum.added;
}

bool FXStrip::processSilentBuffer(OVSyncInfo* sync, double samplePosition, float** buffer, unsigned int n)
{
    if (_bufferFrames == 0 || _dspInfo == nullptr)
        return true;  // nothing is processed, the buffer stays as it is
    // The parts go through without the promise of silence, so each is scanned anew, and the answer
    // is false even if all of them stayed +0.
    if (n > _bufferFrames) {
        processStereo(sync, samplePosition, buffer, buffer, n, false);
        return false;
    }
    return processBlock(sync, samplePosition, buffer, buffer, n, false, true);
}

// Turns a new request into the start of a crossfade; without one the running state goes on.
// _bypassed is cleared in both directions because the effects have to run during the fade, also
// when bypass is being entered. It is set again only when a fade out ends.
void FXStrip::takeBypassRequest()
{
    uint32_t bypass = 0;
    if (!_bypassRequest.take(_bypassSeen, bypass))
        return;
    _fadePosition = 0;
    _bypassed = false;
    _fadingOut = bypass != 0;
    _fadingIn = bypass == 0;
}

bool FXStrip::processBlock(OVSyncInfo* sync, double samplePosition, float** in, float** out, unsigned int n,
                           bool accumulate, bool silentIn, Addend* addend)
{
    takeBypassRequest();
    // 480 frames at an _invSampleRate of 1/48000 make 10 ms, hence a rate of 100 blocks a second.
    // The rate is derived from the time after its rounding to float.
    const double blockMs = n * 1000.0 * _dspInfo->_invSampleRate;
    const double elapsedMs = static_cast<double>(static_cast<float>(blockMs));
    const double rate = 1000.0 / elapsedMs;
    const bool meter = _audioStat.load(std::memory_order_relaxed);
    bool untouched = false;
    // Comes after the request is taken, since a crossfade that starts with this block rules the
    // shortcut out.
    if (passSilence(in, out, n, accumulate, meter, rate, elapsedMs, silentIn, untouched))
        return untouched;

    float** a = _bufferA.channels;
    float** b = _bufferB.channels;
    // The input is only read here, so it may be out. A pre-gain at steady
    // unity is left out where nothing would then write into the input: in
    // front of an effect (the first effect and the bypass line read the input
    // itself), or when the pan writes the output straight from it.
    const bool direct = (hasEffect() || (!accumulate && !_fadingOut && !_fadingIn)) && _preGain->passesThrough();
    float** source = direct ? in : b;
    if (!direct)
        _preGain->processStereo(in, b, n, false);
    float** current = source;
    float** spare = a;

    const bool fading = _fadingOut || _fadingIn;
    bool runEffects = true;
    if (fading) {
        // The bypass path gets the window opposite to the effects' one further down. Where the
        // ramp stands at 0.25, a fade out takes 0.25 of the bypass path and 0.75 of the effects,
        // so the two weights add up to 1.
        _bypassDelay->processStereo(source, _bypassBuffer.channels, n, false);
        applyFadeWindow(_bypassBuffer.channels, n, _fadingOut);
    } else if (_bypassed) {
        // The delay line has read source by the time this returns, so b is free as the spare
        // buffer even if the pre-gain had written into it. The post-gain may need it when
        // accumulating.
        _bypassDelay->processStereo(source, a, n, false);
        current = a;
        spare = b;
        runEffects = false;
    } else {
        // Keeps the delayed signal ready for the next crossfade.
        _bypassDelay->feed(source, n);
    }

    if (runEffects) {
        // Every effect writes over its buffer what it would add into a cleared
        // one; the buffers left over are overwritten below.
        for (const ListenedModule& effect : _effects) {
            if (effect == nullptr)
                continue;
            effect->setSyncInfo(sync, samplePosition);
            effect->processStereoReplacing(current, spare, n);
            // The two scratch buffers swap roles after each effect. Starting from the caller's
            // input, the first effect writes a, the second reads a and writes b, the third reads b
            // and writes a. Starting from b, the first writes a and b becomes the spare at once.
            float** written = spare;
            spare = current == in ? b : current;  // the input is never written
            current = written;
        }
        if (fading) {
            // Writing into current cannot hit the caller's input: with an effect present current
            // is a scratch buffer, and without one direct is false during a crossfade, so the
            // pre-gain has filled b.
            applyFadeWindow(current, n, _fadingIn);
            // Advances only now, after both windows were applied, so that the two halves of the
            // crossfade use the same ramp positions.
            _fadePosition += n;
            // With a ramp of 1000 frames and blocks of 512 the position reads 512, then 1024, and
            // the fade ends with the second block. After a fade out the next block skips the
            // effects; after a fade in _bypassed is still false.
            if (static_cast<int64_t>(_fadePosition) >= _dspInfo->_rampLength) {
                if (_fadingOut)
                    _bypassed = true;
                _fadingOut = false;
                _fadingIn = false;
            }
            addStereo(_bypassBuffer.channels, current, n);
        }
    }

    // A post-gain at steady unity is left out: the pan reads its input instead.
    const bool postGain = !_postGain->passesThrough();
    // Here out may be written freely, even when it is also the input, because the stages before
    // have finished reading. When accumulating, out holds other signals, so the work has to stay
    // in the scratch buffers until the final addition.
    if (!accumulate) {
        float** panned = current;
        if (postGain) {
            _postGain->processStereo(current, out, n, false);
            panned = out;
        }
        // The addend goes in with the pan only where no crossfade ran.
        const bool fused = addend != nullptr && meter && !fading &&
                           panAddendAndMeter(panned, addend->samples, out, n, addend->peaks, rate, elapsedMs);
        // The call stands last in the condition because it writes out. When it returns false it
        // has written nothing, and panAndMeter can do the whole block.
        if (fused)
            addend->added = true;
        else
            panAndMeter(panned, out, n, meter, rate, elapsedMs);
    } else {
        float** panned = current;
        if (postGain) {
            _postGain->processStereo(current, spare, n, false);
            panned = spare;
        }
        if (!meter || !panAddAndMeter(panned, out, n, rate, elapsedMs)) {
            // Panning into current leaves the caller's input alone: when accumulating, current is
            // a or b, since a strip without effects has its pre-gain run into b.
            panAndMeter(panned, current, n, meter, rate, elapsedMs);
            addStereo(current, out, n);
        }
    }
    return false;
}

bool FXStrip::panAddAndMeter(float** in, float** out, unsigned int n, double rate, double elapsedMs)
{
    // The gains are asked for before out is touched, so the caller can fall back to the separate
    // pan without adding the block twice.
    float gains[2];
    if (!_pan->steadyGains(gains[0], gains[1]))
        return false;
    BlockPeak peaks[2];
    // The panned samples are not kept: the meter finds the peak's first
    // sample in its chunk, panned again the same way.
    float chunks[2][kPeakChunk];
    float* panned[2] = {chunks[0], chunks[1]};
    for (int c = 0; c < 2; ++c) {
        const float gain = gains[c];
        peaks[c] = addScaledSamplesScanned(in[c], out[c], n, gain);
        // Only the chunk holding the peak is rebuilt. With chunks of 16 frames, n = 100 and a
        // chunkStart of 96, count is 4 and the other 12 places are filled with zeros.
        const unsigned int from = static_cast<unsigned int>(peaks[c].chunkStart);
        const unsigned int count = std::min<unsigned int>(kPeakChunk, n - from);
        const float* source = in[c] + from;
        if (gain == 1.0f)
            std::copy(source, source + count, chunks[c]);
        else
            std::transform(source, source + count, chunks[c], [gain](float x) { return x * gain; });
        std::fill(chunks[c] + count, chunks[c] + kPeakChunk, 0.0f);  // never a peak
        // The meter gets the rebuilt chunk instead of the block, so the offset has to count from
        // the chunk's own start.
        peaks[c].chunkStart = 0;
    }
    _audioStatKeeper->processPeaks(panned, peaks, kPeakChunk, rate, elapsedMs);
    return true;
}

bool FXStrip::panAddendAndMeter(float** in, float** addend, float** out, unsigned int n, BlockPeak* sumPeaks,
                                double rate, double elapsedMs)
{
    float gains[2];
    if (!_pan->steadyGains(gains[0], gains[1]))
        return false;
    // The panned samples are not kept but for the chunk where the meter
    // finds the peak's first sample.
    BlockPeak peaks[2];
    float chunks[2][kPeakChunk];
    float* panned[2] = {chunks[0], chunks[1]};
    // Two peaks come out of one pass: the returned one belongs to the sum with the addend, while
    // peaks[c] belongs to the panned signal alone, which is what the meter shows.
    for (int c = 0; c < 2; ++c)
        sumPeaks[c] = scaleAddSamplesScanned(in[c], addend[c], out[c], n, gains[c], peaks[c], chunks[c]);
    _audioStatKeeper->processPeaks(panned, peaks, kPeakChunk, rate, elapsedMs);
    return true;
}

void FXStrip::panAndMeter(float** in, float** out, unsigned int n, bool meter, double rate, double elapsedMs)
{
    if (!meter) {
        _pan->processStereo(in, out, n, false);
        return;
    }
    // The meter takes the peaks measured while the pan wrote the samples.
    BlockPeak peaks[2];
    // The panned block stands complete in out here, so the meter gets all n frames and needs no
    // rebuilt chunk.
    _pan->processStereoScanned(in, out, n, peaks);
    _audioStatKeeper->processPeaks(out, peaks, static_cast<int>(n), rate, elapsedMs);
}

bool FXStrip::hasEffect() const
{
    // Read without _effectsLock, as are the loops of the processing; this holds only as long as
    // the positions change under the graph lock alone.
    for (const ListenedModule& effect : _effects)
        if (effect != nullptr)
            return true;
    return false;
}

bool FXStrip::passSilence(float** in, float** out, unsigned int n, bool accumulate, bool meter, double rate,
                          double elapsedMs, bool silentIn, bool& untouched)
{
    // Nothing in the strip but its gains and pan, none of them ramping.
    if (_bypassed || _fadingOut || _fadingIn || _latency.load(std::memory_order_relaxed) != 0 || hasEffect())
        return false;
    // Only +0 will do, because the sign worked out below starts from +0; an input of -0 would end
    // with the opposite sign.
    if (!silentIn && (!isPositiveZero(in[0], n) || !isPositiveZero(in[1], n)))
        return false;
    float pre[2], post[2], pan[2];
    // A ramping gain needs the full path so that its ramp moves on.
    if (!_preGain->steadyGains(pre[0], pre[1]) || !_postGain->steadyGains(post[0], post[1]) ||
        !_pan->steadyGains(pan[0], pan[1]))
        return false;
    // What the gains make of +0: a zero of their sign, or NaN from an infinite gain.
    float zero[2];
    for (int c = 0; c < 2; ++c) {
        // Gains of 1, 1 and 0.5 give +0, and a single negative gain gives -0. NaN compares unequal
        // to 0, so an infinite gain sends the block down the full path.
        zero[c] = 0.0f * pre[c] * post[c] * pan[c];
        if (zero[c] != 0.0f)
            return false;
    }

    _bypassDelay->feed(in, n);  // no delay without effects: it only takes its requests
    for (int c = 0; c < 2; ++c) {
        if (accumulate) {
            // x + -0 is x; adding +0 turns a -0 into +0.
            if (!std::signbit(zero[c]))
                addSamples(in[c], out[c], n);
        } else if (std::signbit(zero[c]) || in[c] != out[c]) {
            // Reached when out is another buffer or has to become -0; +0 in place is already right
            // and is not written.
            std::fill_n(out[c], n, zero[c]);
        }
    }
    // The meter is still told how much time passed, though no samples are scanned.
    if (meter)
        _audioStatKeeper->processSilence(rate, elapsedMs);
    // Both channels have to be in place with a +0 result; one -0 is enough to make the buffer
    // count as changed.
    untouched = !accumulate && in[0] == out[0] && in[1] == out[1] && !std::signbit(zero[0]) && !std::signbit(zero[1]);
    return true;
}

void FXStrip::applyFadeWindow(float** buffer, unsigned int n, bool fadeIn)
{
    const int64_t position = _fadePosition;
    const int64_t length = _dspInfo->_rampLength;
    const double* ramp = _dspInfo->_ramp;
    // The last ramp entry is never used.
    int64_t count = position + n < length ? n : length - 1 - position;
    // With a length of 1000, position 512 and n = 512, count is 487. The other 25 frames lie past
    // the ramp: a fade in leaves them at full level and a fade out sets them to 0. With a length
    // of 0 the count would be -1, so it is raised to 0 and the switch is immediate.
    count = std::max<int64_t>(count, 0);
    for (int c = 0; c < 2; ++c) {
        float* samples = buffer[c];
        if (fadeIn) {
            for (int64_t i = 0; i < count; ++i)
                samples[i] *= static_cast<float>(ramp[position + i]);
        } else {
            for (int64_t i = 0; i < count; ++i)
                samples[i] *= static_cast<float>(1.0 - ramp[position + i]);
            for (int64_t i = count; i < n; ++i)
                samples[i] = 0.0f;
        }
    }
}

Module* FXStrip::findEffect(const char* operation, int position) const
{
    if (position < 0 || position >= _positions) {
        ORV_LOG_E("FXStrip::" << operation << " bad slot number: " << position);
        setLastError("Invalid slot");
        return nullptr;
    }
    Module* effect = _effects[static_cast<size_t>(position)].get();
    if (effect == nullptr) {
        ORV_LOG_E("FXStrip::" << operation << " no effect in slot: " << position);
        setLastError("No effect in slot");
    }
    return effect;
}

// On false the module still belongs to the caller. From the assignment on the strip owns it, with
// a deleter that knows the strip as the listener to unregister.
bool FXStrip::addEffect(int position, Module* module)
{
    if (position < 0 || position >= _positions) {
        ORV_LOG_E("FXStrip::addEffect bad slot number: " << position);
        setLastError("Invalid slot");
        return false;
    }
    if (_effects[static_cast<size_t>(position)] != nullptr) {
        ORV_LOG_E("FXStrip::addEffect already an effect in slot: " << position);
        setLastError("Already an effect in slot");
        return false;
    }
    {
        ScopedLock lock(_effectsLock);
        _effects[static_cast<size_t>(position)] = ListenedModule(module, ListenedModule::deleter_type{this});
    }
    // The sums take _effectsLock themselves, so the scope above ends first. They also have to come
    // before updateBypassDelay, which grows the line to the delay that calculateLatency has just
    // requested.
    calculateLatency();
    calculateTail();
    module->addLatencyChangeListener(this, position);
    module->setBusID(_busId);
    module->setSlotID(position);
    updateBypassDelay();
    return true;
}

bool FXStrip::removeEffect(int position)
{
    Module* effect = findEffect("removeEffect", position);
    if (effect == nullptr)
        return false;
    // Once the position is empty no sum reaches the module any more; it stops reporting to the
    // strip before it is deleted.
    ListenedModule removed;
    {
        ScopedLock lock(_effectsLock);
        removed = std::move(_effects[static_cast<size_t>(position)]);
    }
    // Deleted outside the lock: a notice still on its way from this module needs _effectsLock to
    // recompute a sum, and unregistering while holding it could leave the two waiting for each
    // other.
    removed.reset();
    calculateLatency();
    calculateTail();
    return true;
}

// Compares pointers only, so a null module matches the first empty position. The result is -1 when
// nothing matches.
int FXStrip::getSlotForEffect(Module* module) const
{
    for (int position = 0; position < _positions; ++position)
        if (_effects[static_cast<size_t>(position)].get() == module)
            return position;
    return -1;
}

// The member pointer lets latency and tail share one loop. Effects of 64 and 128 with an empty
// position between them give 192.
uint32_t FXStrip::sumOfEffects(unsigned int (Module::*value)() const) const
{
    uint32_t sum = 0;
    for (const ListenedModule& effect : _effects)
        if (effect != nullptr)
            sum += (effect.get()->*value)();
    return sum;
}

// The lock is held until the listeners have been told, so notices go out in the order in which the
// sums were stored. A listener is therefore called with _effectsLock held and must not wait for a
// thread that needs it. If one effect goes from 64 to 128 while another goes from 128 to 64, a
// recomputation after both finds the same sum and stays silent.
void FXStrip::calculateLatency()
{
    ScopedLock lock(_effectsLock);
    const uint32_t sum = sumOfEffects(&Module::getLatency);
    if (sum == _latency.load(std::memory_order_relaxed))
        return;
    _latency.store(sum, std::memory_order_release);
    // Requested before the listeners hear of the sum, so the bypass path's new delay is already
    // asked for when they react.
    _bypassDelay->requestDelayTime(sum);
    fireFXStripLatencyChanged(sum);
}

// Works as calculateLatency does but leaves the delay line alone, since a tail does not shift the
// signal.
void FXStrip::calculateTail()
{
    ScopedLock lock(_effectsLock);
    const uint32_t sum = sumOfEffects(&Module::getTail);
    if (sum == _tail.load(std::memory_order_relaxed))
        return;
    _tail.store(sum, std::memory_order_release);
    fireFXStripTailChanged(sum);
}

void FXStrip::updateBypassDelay() { _bypassDelay->growToDelay(); }

// The arguments speak for one effect only, so they are ignored and the sum is taken afresh over
// all positions.
void FXStrip::latencyChanged(int, unsigned int)
{
    calculateLatency();
}

void FXStrip::tailChanged(int, unsigned int)
{
    calculateTail();
}

void FXStrip::addFXStripLatencyChangeListener(FXStripLatencyChangeListener* listener, int id)
{
    _listeners.add(listener, id);
}

bool FXStrip::removeFXStripLatencyChangeListener(FXStripLatencyChangeListener* listener)
{
    return _listeners.remove(listener);
}

void FXStrip::fireFXStripLatencyChanged(unsigned int samples)
{
    // Asked once per notice, outside the loop, so that all listeners of one notice are logged or
    // none, and the bound counts notices, not listeners.
    const LogLineBound::Verdict line = _latencyNoticeLines.note();
    _listeners.forEach([&](FXStripLatencyChangeListener* listener, int id) {
        if (line)
            ORV_LOG_I("latency for bus: " << id << " changed to " << samples << line);
        listener->fxStripLatencyChanged(id, samples);
    });
}

void FXStrip::fireFXStripTailChanged(unsigned int samples)
{
    const LogLineBound::Verdict line = _tailNoticeLines.note();
    _listeners.forEach([&](FXStripLatencyChangeListener* listener, int id) {
        if (line)
            ORV_LOG_I("tail for bus: " << id << " changed to " << samples << line);
        listener->fxStripTailChanged(id, samples);
    });
}

void FXStrip::setPreGain(float gain) { _preGain->setGain(gain); }
void FXStrip::setPostGain(float gain) { _postGain->setGain(gain); }
float FXStrip::getPreGain() const { return _preGain->getGain(); }
float FXStrip::getPostGain() const { return _postGain->getGain(); }
void FXStrip::setPan(float pan) { _pan->setPan(pan); }
float FXStrip::getPan() const { return _pan->getPan(); }

void FXStrip::enableAudioStat(bool on)
{
    // processBlock reads the flag once per block, so a block already running finishes with the
    // setting it started with.
    _audioStat.store(on, std::memory_order_relaxed);
    if (on)
        _audioStatKeeper->reinit();
}

bool FXStrip::getAudioStat(int channel, bool& clip, float& max, float& hold, float& lastPeak)
{
    return _audioStatKeeper->getStats(channel, clip, max, hold, lastPeak);
}

void FXStrip::setBypass(bool bypass)
{
    // The line is grown before the request is published, because the processing side may start the
    // crossfade as soon as it sees the request and then needs the full delay to line up with the
    // effects.
    updateBypassDelay();
    _bypassRequest.publish(bypass ? 1u : 0u);
}

}  // namespace orvane
