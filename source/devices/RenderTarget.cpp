/*
 * Sends each block to one replaceable target held in an atomic pointer, or to the graph while that
 * pointer is null.
 */
#include "devices/RenderTarget.h"

#include <atomic>

#include "graph/GraphManager.h"

namespace orvane {

namespace {

std::atomic<RenderTarget*> installedTarget{nullptr};

}  // namespace

// Release here pairs with acquire in renderBlock; only the pointer is kept.
void setRenderTarget(RenderTarget* target) { installedTarget.store(target, std::memory_order_release); }

void renderBlock(float** in, float** out, unsigned frames)
{
    if (RenderTarget* target = installedTarget.load(std::memory_order_acquire)) {
        target->render(in, out, frames);
        return;
    }
    // Never created here: the audio thread allocates nothing.
    if (GraphManager* graph = GraphManager::peekInstance())
        graph->runGraphStereo(in, out, frames, nullptr, true, nullptr, nullptr, nullptr);
}

}  // namespace orvane
