/*
 * Runs a modal file selector for opening, saving or choosing a folder, and copies the result out
 * before letting the selector go.
 */
#include "GUI/KFileIO.h"

#include "GUI/KFileSelectorCocoa.h"

namespace orvane {

bool KFileIOFunc(const std::string& title, const std::vector<std::string>& extensions, const std::string& folder,
                 std::vector<std::string>& paths, bool open, bool multiple, void* parent)
{
    KFileSelectorCocoa* selector =
        KFileSelectorCocoa::create(parent, open ? KFileSelectorCocoa::kOpenFile : KFileSelectorCocoa::kSaveFile);
    if (!selector)
        return false;
    for (const auto& extension : extensions)
        selector->addFileExtension(KFileExtension(extension, extension, "", 0));
    // An empty folder leaves the selector's starting directory as it is.
    if (!folder.empty())
        selector->setInitialDirectory(folder);
    selector->setTitle(title);
    selector->setAllowMultiFileSelection(multiple);
    bool chosen = false;
    // Confirming without a selected file counts as a cancel, and paths stays untouched.
    if (selector->runModal() && selector->getNumSelectedFiles() > 0) {
        for (int i = 0; i < selector->getNumSelectedFiles(); ++i)
            paths.push_back(selector->getSelectedFile(i));
        chosen = true;
    }
    // Once create has succeeded, both outcomes must pass through here, so don't add an early
    // return above.
    selector->forget();
    return chosen;
}

bool KFolderSelect(const std::string& title, std::string& path, void* parent)
{
    KFileSelectorCocoa* selector = KFileSelectorCocoa::create(parent, KFileSelectorCocoa::kSelectFolder);
    if (!selector)
        return false;
    selector->setTitle(title);
    bool chosen = false;
    if (selector->runModal() && selector->getNumSelectedFiles() > 0) {
        // Just the first selection is taken; on a cancel the caller's path keeps its old value.
        path = selector->getSelectedFile(0);
        chosen = true;
    }
    selector->forget();
    return chosen;
}

}  // namespace orvane
