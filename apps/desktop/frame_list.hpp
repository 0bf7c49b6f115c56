// The group "Alle Bilder": the frames of the input folder, coloured by the run's judgement.
#pragma once

#include <QGroupBox>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "sun_align_core.hpp"

class QLabel;
class QListWidget;

namespace lumetra {

class FrameList : public QGroupBox {
    Q_OBJECT
  public:
    explicit FrameList(QWidget* parent = nullptr);

    /// One row per file, named without its folder, in default colours.
    void refill(std::vector<std::filesystem::path> files);
    const std::vector<std::filesystem::path>& files() const { return files_; }

    /// Colours the rows of the run's implausible frames; indices beyond the list are ignored.
    void mark_flagged(const std::vector<sun_align::FlaggedItem>& items);

    /// What the run decided about the frame of `row`, for the live panel: "unplausibel (ausgelassen)",
    /// "unplausibel (interpoliert)" with the reason on a line below, or empty for a frame not flagged.
    std::string verdict(int row) const;
    /// True when the run did not accept the frame of `row`.
    bool flagged(int row) const { return !verdict(row).empty(); }

    /// The first row whose file name is `name`; empty when none.
    std::optional<int> row_of_name(const std::string& name) const;

    /// The first selected row whose file exists in the list; empty when none.
    std::optional<int> selected_row() const;

    /// Selects `row` and scrolls to it without announcing a selection by the user.
    void select_quietly(int row);

    QListWidget* lst_all = nullptr;

  signals:
    /// The user changed the selection (a click or the arrow keys).
    void userSelected(int row);
    /// A double click with the first mouse button on a row.
    void rowActivated(int row);

  private:
    std::vector<std::filesystem::path> files_;
    /// Per row: absent when not flagged, otherwise whether the frame was left out.
    std::vector<std::optional<bool>> skipped_;
    std::vector<std::string> reasons_;
    bool selection_from_code_ = false;
};

}  // namespace lumetra
