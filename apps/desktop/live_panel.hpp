// The panel "Live-Erkennung": one detection at a time, the picture above, the frame's name and numbers below.
#pragma once

#include <QGroupBox>
#include <QImage>
#include <QPixmap>
#include <QString>
#include <optional>

class QCheckBox;
class QLabel;

namespace lumetra {

/// Starts `live_max_dim` + 40 px wide; the user may narrow or widen it against the left column. A picture
/// larger than the room the panel has is shown shrunk to fit, never cut.
class LivePanel : public QGroupBox {
    Q_OBJECT
  public:
    LivePanel(int live_max_dim, QWidget* parent = nullptr);

  signals:
    /// The user switched the detail view on or off; the frame shown may be drawn again.
    void detail_view_changed();

  public:
    /// A picture (absent: the one shown stays) and the text under it.
    void show_preview(const std::optional<QImage>& image, const QString& text);
    /// No picture, "(noch keine Daten)".
    void reset();
    /// While the frame `name` is read and detected (seconds for a large one): the picture shown stays in
    /// place, faded, and the text says what is coming. The next show_preview or reset ends it.
    void show_loading(const QString& name);
    bool loading() const { return loading_; }

    /// Whether the user asked for the detail view (small discs enlarged, thin circles on thin crescents).
    bool detail_view() const;

    QLabel* lbl_live_image = nullptr;
    QCheckBox* chk_detail_view = nullptr;
    QLabel* var_live_detail = nullptr;
    QPixmap live_photo;  ///< the picture shown now, at its own size

  private:
    void fit_photo();

    const int live_max_dim_;
    bool loading_ = false;
};

}  // namespace lumetra
