/*
 * Makes and drives a component's own view. AudioUnitCreateView finds the factory in a bundle,
 * calls it with the unit's plug-in and checks the operations table of what it returns; the other
 * calls then use that table without checking it again, so they must be given only views made here.
 * Calls into view code run through guarded, which stops exceptions but leaves the unit's faulted
 * flag alone.
 */
#include "platform/audiounit/AudioUnitView.h"

#include <exception>
#include <string>

#include "base/ConsoleLoggerMacro.h"
#include "platform/audiounit/ComponentRegistry.h"
#include "platform/bundle/Bundle.h"

namespace orvane::platform {

namespace {

// The view's operations table must reach at least this field.
constexpr uint32_t kMinimumViewOpsSize = offsetof(OVAUViewOps, dispose) + sizeof(OVAUViewOps::dispose);

// The callers ignore the result: they set their variable to null or 0 first, and since a throw
// prevents the assignment inside the lambda, that value is what they return.
template <class Call>
bool guarded(const char* name, Call&& call)
{
    try {
        call();
        return true;
    } catch (const std::exception& error) {
        ORV_LOG_E(name << " threw: " << error.what());
    } catch (...) {
        ORV_LOG_E(name << " threw");
    }
    return false;
}

}  // namespace

OVAUView* AudioUnitCreateView(AudioUnit unit, const char* location, const char* symbol, void* display,
                              unsigned long parent, uint32_t preferredWidth, uint32_t preferredHeight)
{
    if (unit == nullptr || unit->plugIn == nullptr || symbol == nullptr || display == nullptr || parent == 0)
        return nullptr;
    // A null location selects the component's own bundle; a location that is given is used alone,
    // with no fallback to that bundle.
    const std::string path = location != nullptr ? std::string(location) : unit->component->entry.bundlePath;
    Bundle* bundle = Bundle::forPath(path);
    if (bundle == nullptr || !bundle->loadExecutable()) {
        ORV_LOG_E("AU view library not loaded: " << path << (bundle ? ": " + bundle->loadError() : std::string()));
        return nullptr;
    }
    auto factory = reinterpret_cast<OVAUViewFactoryFunction>(bundle->findEntryPoint({symbol}));
    if (factory == nullptr) {
        ORV_LOG_E("AU view factory \"" << symbol << "\" not found in " << path);
        return nullptr;
    }
    OVAUView* view = nullptr;
    guarded("AU view factory", [&] { view = factory(unit->plugIn, display, parent, preferredWidth, preferredHeight); });
    // Requiring the table to reach dispose lets the calls below read their operation's field
    // directly. A single operation may still be null, which each of them tests.
    if (view != nullptr && (view->ops == nullptr || view->ops->size < kMinimumViewOpsSize)) {
        ORV_LOG_E("AU view factory \"" << symbol << "\" gave a view without its operations");
        return nullptr;
    }
    return view;
}

unsigned long AudioUnitViewWindow(OVAUView* view)
{
    unsigned long window = 0;
    if (view != nullptr && view->ops->window != nullptr)
        guarded("AU view window", [&] { window = view->ops->window(view); });
    return window;
}

void AudioUnitViewIdle(OVAUView* view)
{
    if (view != nullptr && view->ops->idle != nullptr)
        guarded("AU view idle", [&] { view->ops->idle(view); });
}

void AudioUnitViewDispose(OVAUView* view)
{
    if (view != nullptr && view->ops->dispose != nullptr)
        guarded("AU view dispose", [&] { view->ops->dispose(view); });
}

}  // namespace orvane::platform
