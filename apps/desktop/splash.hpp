// The splash shown while the main window is built: the logo, or the product name, and the version.
#pragma once

#include <QImage>
#include <QPixmap>
#include <QString>
#include <QWidget>
#include <optional>

namespace lumetra {

/// How many pixels of the logo become one, in each direction: 1 up to 519 pixels wide, 2 from 520 on.
int logo_thin_factor(int logo_width);

/// Keeps every factor-th pixel in each direction, starting with the first, without smoothing.
QImage thin_image(const QImage& image, int factor);

/// A frameless window above all others, centred on the screen, owned by `owner`. A missing or unreadable
/// logo gives the product name in its place, without a message.
class Splash : public QWidget {
    Q_OBJECT
  public:
    Splash(QWidget* owner, const QString& logo_path);

    /// The logo shown; empty when the name is shown instead.
    const std::optional<QPixmap>& photo() const { return photo_; }

  private:
    std::optional<QPixmap> photo_;
};

}  // namespace lumetra
