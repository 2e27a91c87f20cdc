#pragma once

#include <exception>
#include <string>

namespace orvane {

// Thrown by a factory that cannot create a module it lists.
class InstantiationException : public std::exception {
public:
    explicit InstantiationException(const std::string& message) : _message(message) {}
    ~InstantiationException() override {}

    const char* what() const noexcept override { return _message.c_str(); }

private:
    std::string _message;
};

}  // namespace orvane
