#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/audiounit/AUEventListener.h"
#include "platform/x11/X11Windows.h"

namespace orvane {

// The engine's own view of an Audio Unit without a view of its own: one row per
// global parameter with its name, a slider and its value, drawn with Xlib in a
// child window of the host's window on the engine's connection. A click or a
// drag on a slider sets the value through the parameter API (AUParameterSet),
// so every listener of the parameter hears it; refresh redraws the rows whose
// values changed elsewhere.
//
// Threads: the host's thread (created by showUI, events inside the idle opcode's pump).
class AUGenericView {
public:
    // The view inside parent; null without a connection.
    static std::unique_ptr<AUGenericView> create(platform::AudioUnit unit, platform::x11::WindowId parent);
    ~AUGenericView();
    AUGenericView(const AUGenericView&) = delete;
    AUGenericView& operator=(const AUGenericView&) = delete;

    platform::x11::WindowId window() const { return _window; }
    std::pair<int, int> size() const { return {_width, _height}; }
    void refresh();

    // The layout, for tests that click a slider.
    static constexpr int kRowHeight = 24;
    static constexpr int kMargin = 8;
    static constexpr int kSliderLeft = 140;
    static constexpr int kSliderWidth = 180;

private:
    struct Row {
        platform::AudioUnitParameter parameter;
        std::string name;
        float minValue, maxValue;
        float drawn;
    };
    AUGenericView(void* display, platform::AudioUnit unit);
    void readParameters();
    void handle(const void* xevent);
    void draw();
    void drawRow(size_t index);
    void press(int x, int y);
    float value(const Row& row) const;

    void* _display;
    platform::AudioUnit _unit;
    std::vector<Row> _rows;
    platform::x11::WindowId _window = 0;
    void* _gc = nullptr;
    unsigned long _background = 0, _track = 0, _fill = 0, _text = 0;
    int _width = 0, _height = 0;
    bool _windowGone = false;
    platform::x11::ListenId _listen = 0;
};

}  // namespace orvane
