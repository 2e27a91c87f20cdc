#pragma once

namespace orvane {

class Context;

// Gives an object the engine context it belongs to (not owned).
class Contextual {
public:
    Contextual() = default;
    virtual ~Contextual() {}

    virtual const Context* getContext() const { return _context; }
    virtual void setContext(const Context* context) { _context = context; }

protected:
    const Context* _context = nullptr;
};

}  // namespace orvane
