#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/dialog/FileDialog.h"

namespace orvane {

// A reference-counted object that can be told of events. It starts with one
// reference; forget() deletes it when the last one goes.
//
// Threads:
// - none of its own; the count is not atomic, so one thread uses an object at
//   a time (the thread of the plug-in's file request).
class KBaseObject {
public:
    KBaseObject() = default;
    virtual ~KBaseObject() = default;
    KBaseObject(const KBaseObject&) = delete;
    KBaseObject& operator=(const KBaseObject&) = delete;

    virtual void forget();
    virtual void remember() { ++_count; }
    // Does nothing here and answers 0; listeners override it.
    virtual int notify(KBaseObject* sender, char const* message);

    int referenceCount() const { return _count; }

private:
    int _count = 1;
};

// One file-type filter of a dialog: a description shown to the user and an
// extension, a MIME type or a Mac type code that select the files.
//
// Threads: as KBaseObject.
class KFileExtension : public KBaseObject {
public:
    KFileExtension(const std::string& description, const std::string& extension, const std::string& mimeType,
                   int macType);
    // Copies the four fields; the copy has its own count of 1.
    KFileExtension(const KFileExtension& other);

    void init(const std::string& description, const std::string& extension, const std::string& mimeType);
    // Equal when both have the same non-empty extension, else the same
    // non-empty MIME type, else the same non-zero Mac type; the description
    // plays no part, and filters with nothing set are never equal.
    bool operator==(const KFileExtension& other) const;

    const std::string& description() const { return _description; }
    const std::string& extension() const { return _extension; }
    const std::string& mimeType() const { return _mimeType; }
    int macType() const { return _macType; }

private:
    std::string _description;
    std::string _extension;
    std::string _mimeType;
    int _macType;
};

// The description of one file or folder dialog: title, initial folder,
// default save name, filters and, after a run, the selected paths. create()
// makes the implementation that shows it (KCocoaFileSelector).
//
// Threads:
// - a run blocks the thread that starts it; cancel() may come from another
//   thread while a run is in progress; everything else on the running thread.
class KFileSelectorCocoa : public KBaseObject {
public:
    enum Style { kOpenFile = 0, kSaveFile = 1, kSelectFolder = 2 };

    static const char* const kSelectEndMessage;

    static KFileSelectorCocoa* create(void* parent, Style style);
    // The filter "All Files" with nothing else set, made on first use.
    static const KFileExtension& getAllFilesExtension();

    void setTitle(const std::string& title) { _title = title; }
    void setInitialDirectory(const std::string& folder) { _initialDirectory = folder; }
    void setDefaultSaveName(const std::string& name) { _defaultSaveName = name; }
    void setAllowMultiFileSelection(bool allow) { _allowMultiple = allow; }
    void addFileExtension(const KFileExtension& extension);
    // Only the first call chooses the default: the first equal filter of the
    // list, else a copy appended to it.
    void setDefaultExtension(const KFileExtension& extension);
    // The default filter, null when none is set.
    const KFileExtension* getDefaultExtension() const;

    // False without a listener; otherwise runs and tells the listener at the end.
    bool run(KBaseObject* listener);
    bool runModal() { return runModalInternal(); }
    void cancel() { cancelInternal(); }

    int getNumSelectedFiles() const { return static_cast<int>(_selectedFiles.size()); }
    std::string getSelectedFile(int index) const;

protected:
    explicit KFileSelectorCocoa(void* parent) : _parent(parent) {}

    virtual bool runInternal(KBaseObject* listener) = 0;
    virtual void cancelInternal() = 0;
    virtual bool runModalInternal() = 0;

    void* _parent;
    std::string _title;
    std::string _initialDirectory;
    std::string _defaultSaveName;
    // An index into the extension list, which may grow after it is chosen.
    std::optional<size_t> _defaultExtension;
    bool _allowMultiple = false;
    std::vector<std::unique_ptr<KFileExtension>> _extensions;
    std::vector<std::string> _selectedFiles;
};

// The dialog shown through the system's file-dialog program. A run keeps the
// selector alive and holds one reference on its listener until the selector
// is destroyed.
//
// Threads: as KFileSelectorCocoa.
class KCocoaFileSelector : public KFileSelectorCocoa {
public:
    KCocoaFileSelector(void* parent, Style style) : KFileSelectorCocoa(parent), _style(style) {}
    ~KCocoaFileSelector() override;

    // The extension that a filter puts in the dialog's list of types, or none:
    // a MIME type or a Mac type has no file-type identifier on this system, so
    // the filter's extension stands for it.
    static std::optional<std::string> dialogType(const KFileExtension& extension);

protected:
    bool runInternal(KBaseObject* listener) override;
    void cancelInternal() override;
    bool runModalInternal() override { return runInternal(nullptr); }

private:
    Style _style;
    KBaseObject* _listener = nullptr;
    platform::FileDialog _panel;
};

}  // namespace orvane
