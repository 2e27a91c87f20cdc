/*
 * Saves a variable's value on construction and restores it on destruction, so nested scopes unwind
 * in reverse order. A variable that was unset is unset again, not left empty.
 */
#pragma once

#include <cstdlib>
#include <string>

namespace orvane::test {

// Sets (or unsets, for null) an environment variable for one scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : _name(name)
    {
        const char* old = std::getenv(name);
        _had = old != nullptr;
        // Copied, because setenv may invalidate the pointer from getenv.
        if (_had)
            _old = old;
        if (value != nullptr)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    // This overload cannot unset: an empty string still sets the variable.
    ScopedEnv(const char* name, const std::string& value) : ScopedEnv(name, value.c_str()) {}
    ~ScopedEnv()
    {
        if (_had)
            setenv(_name.c_str(), _old.c_str(), 1);
        else
            unsetenv(_name.c_str());
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string _name, _old;
    bool _had = false;
};

}  // namespace orvane::test
