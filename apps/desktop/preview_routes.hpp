// The open preview dialogs of a window by number, so that each result from the window's one inbox reaches
// the dialog that asked for it.
#pragma once

#include <QPointer>
#include <filesystem>
#include <map>
#include <optional>

#include "preview_dialog.hpp"
#include "run_controller.hpp"
#include "ui_message.hpp"

namespace lumetra {

/// Lives on the user-interface thread beside the controller whose inbox it serves. A dialog is forgotten
/// the moment it is destroyed, so a result that arrives after its dialog has closed finds nobody and is
/// dropped.
class PreviewRoutes {
  public:
    /// A new dialog, linked to `controller` and known here by its number. Deletes itself when closed.
    PreviewDialog* open(RunController& controller, QWidget* parent, const std::filesystem::path& folder,
                        int reduce_factor, const std::optional<std::filesystem::path>& initial_file,
                        PreviewServices services = {});

    /// Hands a dialog's result to the dialog that asked for it. False when that dialog has closed (the
    /// result is then dropped) or `message` is no dialog's result.
    bool deliver(const UiMessage& message);

    /// The dialogs open now.
    int open_count() const;

  private:
    std::map<int, QPointer<PreviewDialog>> dialogs_;
};

}  // namespace lumetra
