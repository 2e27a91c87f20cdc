/*
 * Runs a file or folder dialog and reports its end to a listener. A selector made by create()
 * collects filters and settings; run() passes to KCocoaFileSelector::runInternal(), which turns
 * them into a platform request, blocks in the panel, stores the chosen paths and only then
 * notifies. Lifetime rests on the manual counts of KBaseObject: a selector holds a reference to
 * itself during a run and one on its listener until it is destroyed.
 */
#include "GUI/KFileSelectorCocoa.h"

namespace orvane {

// The object may be gone on return, so the caller must not touch it again. Only objects made with
// new may reach 0.
void KBaseObject::forget()
{
    if (--_count == 0)
        delete this;
}

int KBaseObject::notify(KBaseObject*, char const*)
{
    return 0;
}

KFileExtension::KFileExtension(const std::string& description, const std::string& extension,
                               const std::string& mimeType, int macType)
    : _description(description), _extension(extension), _mimeType(mimeType), _macType(macType)
{
}

KFileExtension::KFileExtension(const KFileExtension& other)
    : KBaseObject(), _description(other._description), _extension(other._extension), _mimeType(other._mimeType),
      _macType(other._macType)
{
}

void KFileExtension::init(const std::string& description, const std::string& extension, const std::string& mimeType)
{
    _description = description;
    _extension = extension;
    _mimeType = mimeType;
}

// The first field set on both sides decides alone: extensions "wav" and "aif" make two filters
// unequal even when their MIME types match.
bool KFileExtension::operator==(const KFileExtension& other) const
{
    if (!_extension.empty() && !other._extension.empty())
        return _extension == other._extension;
    if (!_mimeType.empty() && !other._mimeType.empty())
        return _mimeType == other._mimeType;
    return _macType != 0 && other._macType != 0 && _macType == other._macType;
}

const char* const KFileSelectorCocoa::kSelectEndMessage = "KFileSelectorCocoa Select End Message";

KFileSelectorCocoa* KFileSelectorCocoa::create(void* parent, Style style)
{
    return new KCocoaFileSelector(parent, style);
}

const KFileExtension& KFileSelectorCocoa::getAllFilesExtension()
{
    // With nothing to compare, this filter equals no other, nor itself, so choosing it as the
    // default appends a copy. dialogType() gives none for it.
    static const KFileExtension allFiles("All Files", "", "", 0);
    return allFiles;
}

void KFileSelectorCocoa::addFileExtension(const KFileExtension& extension)
{
    _extensions.push_back(std::make_unique<KFileExtension>(extension));
}

void KFileSelectorCocoa::setDefaultExtension(const KFileExtension& extension)
{
    if (_defaultExtension)
        return;
    for (size_t i = 0; i < _extensions.size(); ++i) {
        if (*_extensions[i] == extension) {
            _defaultExtension = i;
            return;
        }
    }
    addFileExtension(extension);
    _defaultExtension = _extensions.size() - 1;
}

const KFileExtension* KFileSelectorCocoa::getDefaultExtension() const
{
    // The pointer leads to the filter's own heap object, so it stays valid when the list grows.
    return _defaultExtension ? _extensions[*_defaultExtension].get() : nullptr;
}

bool KFileSelectorCocoa::run(KBaseObject* listener)
{
    if (!listener)
        return false;
    return runInternal(listener);
}

std::string KFileSelectorCocoa::getSelectedFile(int index) const
{
    if (index < 0 || index >= getNumSelectedFiles())
        return {};
    return _selectedFiles[static_cast<size_t>(index)];
}

KCocoaFileSelector::~KCocoaFileSelector()
{
    if (_listener)
        _listener->forget();
}

std::optional<std::string> KCocoaFileSelector::dialogType(const KFileExtension& extension)
{
    if (extension.extension().empty())
        return std::nullopt;
    return extension.extension();
}

bool KCocoaFileSelector::runInternal(KBaseObject* listener)
{
    // The listener may drop the creator's reference inside notify(): the count goes from 1 to 2
    // here, back to 1 there, and reaches 0 only in the closing forget(), so the members last until
    // then.
    remember();
    if (listener && listener != _listener) {
        // The new listener is retained before the old one is let go. The same listener again takes
        // no second reference, and a null one, as runModal() passes, leaves the earlier listener
        // in place to be notified.
        listener->remember();
        if (_listener)
            _listener->forget();
        _listener = listener;
    }
    platform::FileDialogRequest request;
    request.style = _style == kSaveFile       ? platform::FileDialogStyle::save
                    : _style == kSelectFolder ? platform::FileDialogStyle::folder
                                              : platform::FileDialogStyle::open;
    request.title = _title;
    request.folder = _initialDirectory;
    request.saveName = _defaultSaveName;
    request.multiple = _style == kOpenFile && _allowMultiple;
    for (const auto& extension : _extensions)
        if (auto type = dialogType(*extension))
            request.extensions.push_back(*type);

    std::vector<std::string> chosen;
    // When the panel gives false no path is stored, but the listener is still notified and the
    // result is still true.
    if (_panel.run(request, chosen)) {
        if (_style == kSaveFile)
            chosen.resize(1);
        _selectedFiles.insert(_selectedFiles.end(), chosen.begin(), chosen.end());
    }
    if (_listener)
        _listener->notify(this, kSelectEndMessage);
    forget();
    return true;
}

void KCocoaFileSelector::cancelInternal()
{
    // Reaches only the panel, not the count or the path list, since it may come from another
    // thread while runInternal() is blocked.
    _panel.cancel();
}

}  // namespace orvane
