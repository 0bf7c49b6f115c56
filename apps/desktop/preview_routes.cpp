// Results of the preview dialogs, from the window's inbox to the dialog that asked.
#include "preview_routes.hpp"

#include <algorithm>
#include <utility>

namespace lumetra {

// Keeps a guarded pointer to each preview dialog under its link's number and uses that number to
// route results from the inbox. The pointer turns null when its dialog is destroyed, but the map
// entry stays until open() sweeps the dead ones or deliver() meets it.
PreviewDialog* PreviewRoutes::open(RunController& controller, QWidget* parent,
                                   const std::filesystem::path& folder, int reduce_factor,
                                   const std::optional<std::filesystem::path>& initial_file,
                                   PreviewServices services) {
    std::erase_if(dialogs_, [](const auto& entry) { return entry.second.isNull(); });
    auto* dialog = new PreviewDialog(parent, controller.dialog_link(), folder, reduce_factor, initial_file,
                                     std::move(services));
    dialogs_[dialog->id()] = dialog;
    return dialog;
}

bool PreviewRoutes::deliver(const UiMessage& message) {
    // Other kinds are turned away before the lookup, since their dialog number says nothing here.
    if (message.kind != UiKind::dialog_preview && message.kind != UiKind::dialog_error) return false;
    const auto it = dialogs_.find(message.dialog);
    if (it == dialogs_.end()) return false;
    if (it->second.isNull()) {
        dialogs_.erase(it);
        return false;
    }
    it->second->take(message);
    return true;
}

// Counts live pointers and not the map's size, which can still include closed dialogs.
int PreviewRoutes::open_count() const {
    return static_cast<int>(std::count_if(dialogs_.begin(), dialogs_.end(),
                                          [](const auto& entry) { return !entry.second.isNull(); }));
}

}  // namespace lumetra
