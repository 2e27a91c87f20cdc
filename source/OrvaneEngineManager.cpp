/*
 * Runs a host request from number to result: opcode() finds the table entry, writes its name when
 * the entry asks for that, refuses it while a needed engine is down, and otherwise returns what
 * the handler gives. Handlers can report failure through failWith() and its two wrappers, which
 * store a text under _lastErrorLock and answer 1; the host fetches that text with a later request.
 */
#include "OrvaneEngineManager.h"

#include <iostream>
#include <utility>

#include "HostFields.h"
#include "Version.h"
#include "base/ConsoleLogger.h"
#include "base/ConsoleLoggerMacro.h"
#include "context/Instance.h"
#include "devices/DeviceManager.h"
#include "graph/GraphManager.h"

namespace orvane {

// The exchange empties the carried text as it takes it, so one shut-down's error is handed to a
// single successor.
EngineManager::EngineManager() : _lastError(std::exchange(carriedLastError(), std::string())) {}

// Defined here because the unique_ptr members need the complete ConsoleLogger and Instance types,
// which the header just declares.
EngineManager::~EngineManager() = default;

int EngineManager::opcode(OV_ENGINE_OPCODE opcode, void* a, void* b, int i1, int i2, int i3, float f)
{
    int result = 3;
    const OpcodeEntry* entry = findEntry(opcode);
    if (entry != nullptr && entry->handler != nullptr) {
        if (entry->log == EntryLog::Yes)
            ORV_LOG_I(entry->name);
        if (entry->needs == Needs::Engine && !_initialized) {
            ORV_LOG_E(entry->name << ": the engine is not initialized");
            setLastError("Engine is not initialized");
            return 1;
        }
        result = entry->handler(*this, OpcodeArgs{a, b, i1, i2, i3, f});
    }
    return result;
}

const char* EngineManager::opcodeName(int opcode)
{
    const OpcodeEntry* entry = findEntry(opcode);
    return entry != nullptr ? entry->name : nullptr;
}

const EngineManager::OpcodeEntry* EngineManager::findEntry(int opcode)
{
    // With a first opcode of 100, for example, 99 gives -1 and is refused, and 100 gives index 0.
    const int index = opcode - OV_ENGINE_OPCODE_FIRST;
    if (index < 0 || index >= kOpcodeCount)
        return nullptr;
    const OpcodeEntry& entry = opcodeTable()[static_cast<std::size_t>(index)];
    return entry.name != nullptr ? &entry : nullptr;
}

void EngineManager::setLastError(const std::string& text)
{
    ScopedLock lock(_lastErrorLock);
    _lastError = text;
}

std::string& EngineManager::carriedLastError()
{
    // A function's static is not part of the manager, so it survives the manager's deletion.
    static std::string text;
    return text;
}

void EngineManager::carryLastErrorOver()
{
    ScopedLock lock(_lastErrorLock);
    carriedLastError() = _lastError;
}

bool EngineManager::isPlaying()
{
    return DeviceManager::getInstance()->isPlaying(_context.get(), true);
}

int invalidParameterValue(const char* opcodeName, int value)
{
    ORV_LOG_E(opcodeName << ": invalid parameter value " << value);
    return failWith("Invalid parameter value");
}

int failWith(const char* text)
{
    EngineManager::getInstance()->setLastError(text);
    return 1;
}

int inputParameterIsNull()
{
    return failWith("Input parameter is null");
}

GraphManager& engineGraph()
{
    return *GraphManager::getInstance();
}

bool EngineManager::getAppSupportPath(std::string& out) const
{
    out = _engineFolder;
    return !out.empty();
}

void EngineManager::createLogger()
{
    std::string path;
    if (!_engineFolder.empty()) {
        path = _engineFolder + "/OrvaneEngine_x64.log";
    } else {
        std::cerr << "can't get app support path";
        path = "OrvaneEngine.log";
    }
    // The old logger is destroyed before the new one is constructed, so the two never hold the log
    // at once.
    _log.reset();
    _log = std::make_unique<ConsoleLogger>(path);
}

int EngineManager::opVersion(const OpcodeArgs& args)
{
    if (args.a == nullptr)
        return inputParameterIsNull();
    copyTextField(static_cast<char*>(args.a), OV_VERSION_FIELD_SIZE, version);
    return 0;
}

// A null pointer answers 1 without setting a text, which keeps the stored error for a proper call.
// Reading clears the error; with none stored the host's field is left untouched and the answer is
// still 0.
int EngineManager::opLastErrorGet(const OpcodeArgs& args)
{
    if (args.a == nullptr)
        return 1;
    ScopedLock lock(_lastErrorLock);
    if (!_lastError.empty()) {
        copyTextField(static_cast<char*>(args.a), OV_LAST_ERROR_FIELD_SIZE, _lastError);
        _lastError.clear();
    }
    return 0;
}

}  // namespace orvane
