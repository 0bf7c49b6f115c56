// The preview dialog: one detection per frame shown, on its own thread; only the latest is shown.
#include "preview_dialog.hpp"

#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>
#include <exception>
#include <system_error>
#include <utility>

#include "file_choosers.hpp"
#include "lumetra_job/run_input.hpp"
#include "preview_image.hpp"
#include "qt_text.hpp"

namespace lumetra {

namespace {

// Shows one frame at a time with its detected disc and steps through a list of frames. Each step
// raises the job number and submits a detection to the link's lane; the job reads the file,
// detects, draws and pushes a message into the inbox, and take() brings that message back to the
// labels. The job number ties the two ends together: a result whose number is no longer the
// current one is dropped, so a slow detection cannot overwrite a newer frame.
QString to_qstring(const std::filesystem::path& path) { return qstr(sun_align::path_text(path)); }

std::filesystem::path to_path(const QString& text) { return sun_align::path_from_text(utf8(text)); }

// The system's path form: native separators, no redundant separators, "." or ".." parts.
std::filesystem::path normalized(const std::filesystem::path& path) {
    // This works on the text alone: the disk is not asked, links are not resolved and a missing
    // file is no error. For example, a/./b/../c.png becomes a/c.png.
    return path.lexically_normal().make_preferred();
}

// Both sides are normalized, so d/./a.png finds d/a.png, but a relative path does not match the
// absolute path of the same file. With duplicates the first position wins.
std::optional<std::size_t> position_of(const std::vector<std::filesystem::path>& files,
                                       const std::filesystem::path& path) {
    const auto wanted = normalized(path);
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (normalized(files[i]) == wanted) return i;
    }
    return std::nullopt;
}

bool is_existing_file(const std::filesystem::path& path) {
    // The overload with an error code does not throw: a path that cannot be examined counts as no
    // file.
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

QString default_choose_file(QWidget* parent, const QString& caption, const QString& dir,
                            const QString& filter) {
    return choose_file_to_open(parent, caption, dir, filter);
}

}  // namespace

PreviewDialog::PreviewDialog(QWidget* parent, DialogLink link, const std::filesystem::path& input_dir,
                             int factor, const std::optional<std::filesystem::path>& initial_file,
                             PreviewServices services)
    : QWidget(parent, Qt::Dialog),
      reduce_factor(factor),
      detect_(services.detect ? std::move(services.detect) : default_detect()),
      choose_file_(services.choose_file ? std::move(services.choose_file)
                                        : OpenFileChooser(default_choose_file)),
      rejected_(std::move(services.rejected)),
      link_(std::move(link)) {
    // Closing destroys the object, so a pointer kept elsewhere must notice that, as the QPointer
    // in PreviewRoutes does.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Vorschau: Erkennung"));

    files = lumetra::job::frames_of_input(input_dir);
    index = 0;
    // A start file found in the folder's list only moves the index. One from elsewhere has its
    // frames put in front, so index 0 is its first frame and the folder's frames follow. If it is
    // neither, the first frame of the folder is shown.
    if (initial_file && !initial_file->empty()) {
        if (const auto pos = position_of(files, *initial_file)) {
            index = *pos;
        } else if (is_existing_file(*initial_file)) {
            const auto frames = sun_align::frames_of_file(*initial_file);
            files.insert(files.begin(), frames.begin(), frames.end());
        }
    }

    // The labels must exist before the code below writes to them.
    build_layout();

    if (files.empty()) {
        var_info->setText(QStringLiteral("Keine Bilder in diesem Ordner gefunden."));
    } else {
        _show_current();
    }
}

void PreviewDialog::build_layout() {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // One size whatever is shown: room for the largest image and two lines of detail. A dialog that
    // followed its contents would shrink while a frame is detected and move its buttons from under the mouse.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    // The extra 16 pixels are the 8 pixel margins left and right of a picture up to 640 wide,
    // which gives 656; the image label's height adds 4 above and 4 below in the same way.
    const int width = MAX_DISPLAY + 16;

    var_info = new QLabel(this);
    var_info->setContentsMargins(8, 4, 8, 4);
    var_info->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    var_info->setFixedWidth(width);
    layout->addWidget(var_info, 0, Qt::AlignHCenter);

    lbl_image = new QLabel(this);
    lbl_image->setContentsMargins(8, 4, 8, 4);
    lbl_image->setAlignment(Qt::AlignCenter);
    lbl_image->setFixedSize(width, MAX_DISPLAY + 8);
    layout->addWidget(lbl_image, 0, Qt::AlignHCenter);

    auto* buttons = new QWidget(this);
    auto* row = new QHBoxLayout(buttons);
    row->setContentsMargins(4, 4, 4, 4);
    row->setSpacing(8);
    btn_prev = new QPushButton(QStringLiteral("< Vorheriges"), buttons);
    btn_next = new QPushButton(QStringLiteral("Nächstes >"), buttons);
    btn_browse = new QPushButton(QStringLiteral("Bild wählen..."), buttons);
    btn_close = new QPushButton(QStringLiteral("Schließen"), buttons);
    for (auto* button : {btn_prev, btn_next, btn_browse, btn_close}) {
        button->setAutoDefault(false);
        row->addWidget(button);
    }
    layout->addWidget(buttons, 0, Qt::AlignHCenter);
    connect(btn_prev, &QPushButton::clicked, this, &PreviewDialog::_prev);
    connect(btn_next, &QPushButton::clicked, this, &PreviewDialog::_next);
    connect(btn_browse, &QPushButton::clicked, this, &PreviewDialog::_browse);
    connect(btn_close, &QPushButton::clicked, this, &QWidget::close);
    // The keys a picture viewer has: Esc closes, the arrow keys step through the folder.
    connect(new QShortcut(QKeySequence(Qt::Key_Escape), this), &QShortcut::activated, this, &QWidget::close);
    connect(new QShortcut(QKeySequence(Qt::Key_Left), this), &QShortcut::activated, this,
            &PreviewDialog::_prev);
    connect(new QShortcut(QKeySequence(Qt::Key_Right), this), &QShortcut::activated, this,
            &PreviewDialog::_next);

    var_detail = new QLabel(this);
    var_detail->setContentsMargins(8, 4, 8, 4);
    var_detail->setWordWrap(true);
    var_detail->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    var_detail->setFixedSize(width, 2 * var_detail->fontMetrics().lineSpacing() + 8);
    layout->addWidget(var_detail, 0, Qt::AlignHCenter);
}

// The stored photo goes too, so the next step has nothing to dim and the label stays empty until a
// result arrives.
void PreviewDialog::show_no_image() {
    lbl_image->clear();
    photo.reset();
}

void PreviewDialog::show_dimmed_photo() {
    // Without a picture of the frame before (a step while one was still detected, or a failure) the label
    // keeps what it shows.
    if (!photo) return;
    // The frame before stays in place, faded, until the new one is ready: nothing jumps meanwhile.
    QPixmap dimmed(photo->size());
    // The window colour lies underneath, so the picture drawn at 35 percent fades towards the
    // background.
    dimmed.fill(palette().color(QPalette::Window));
    QPainter painter(&dimmed);
    painter.setOpacity(0.35);
    painter.drawPixmap(0, 0, *photo);
    // Painting must be finished before the label takes the pixmap.
    painter.end();
    lbl_image->setPixmap(dimmed);
    photo.reset();
}

// The common end of every step; a caller must have set index to a valid position in files first.
void PreviewDialog::_show_current() {
    if (files.empty()) return;
    const std::filesystem::path path = files[index];
    var_info->setText(qstr(dialog_info_text(index, files.size(), path)));
    var_detail->setText(QStringLiteral("Erkenne..."));
    show_dimmed_photo();

    // Raised before the submit, so earlier jobs are stale from here on. If job 4 still runs when
    // this becomes 5, its result arrives with 4 and is ignored.
    const int job = ++_job;
    // rejected_ is asked while the capture is built, on the calling thread; the job carries only
    // the answer.
    try {
        // The job owns copies of all it uses and shares only the inbox, which outlives the dialog.
        link_.lane->submit([path, dialog = link_.id, job, factor = reduce_factor, detect = detect_,
                            inbox = link_.inbox, rejected = rejected_ && rejected_(path)](int) {
            inbox->push(_compute(path, dialog, job, factor, detect, rejected));
        });
    } catch (const std::system_error& e) {
        // A thread that cannot be started throws this type. The error is shown at once under the
        // current job number, as no message will come from the inbox.
        _on_error(job, e.what());
    }
}

// Each exception is turned into a message, because without one the dialog would stay at
// "Erkenne...". It is static, so it cannot reach the widgets from the lane's thread.
UiMessage PreviewDialog::_compute(const std::filesystem::path& path, int dialog, int job, int factor,
                                  const DetectFn& detect, bool rejected) {
    try {
        // Absent and null differ here: image stays absent when nothing could be read, while a
        // picture that failed to convert is present but null. _on_result tells the two apart.
        std::optional<QImage> image;
        std::optional<sun_align::DiscDetection> det;
        const auto small = sun_align::imread_unicode(path, sun_align::reduce_flag_for(factor));
        if (small) {
            // The detection belongs to the reduced image, so its centre and radius fit the crop of
            // that same image without scaling.
            det = detect(*small, path, factor);
            const cv::Mat shown = det ? display_crop(*small, det->cx, det->cy, det->r, MAX_DISPLAY,
                                                     PreviewMarks{std::nullopt, rejected})
                                      : shrink_to_fit(*small, MAX_DISPLAY);
            // An image that cannot be converted is an empty one: "Vorschau konnte nicht erzeugt werden."
            image = qimage_from_bgr(shown);
        }
        return ui_msg::dialog_preview(dialog, job, std::move(image), det);
    } catch (const std::exception& e) {
        return ui_msg::dialog_error(dialog, job, e.what());
    } catch (...) {
        // detect can be supplied from outside and may throw something that is not a
        // std::exception.
        return ui_msg::dialog_error(dialog, job, "unbekannter Fehler");
    }
}

// Sets labels, so it must be called on the user-interface thread.
void PreviewDialog::take(const UiMessage& message) {
    if (message.dialog != link_.id) return;
    if (message.kind == UiKind::dialog_error) {
        _on_error(message.job, message.msg);
    } else if (message.kind == UiKind::dialog_preview) {
        _on_result(message.job, message.image, message.det);
    }
}

void PreviewDialog::_on_error(int job, const std::string& message) {
    if (job != _job) return;
    show_no_image();
    var_detail->setText(qstr("Fehler: " + message));
}

// Tells four outcomes apart: no image, a null image, a picture without a detection and a picture
// with one. Only the last two leave a photo for the next step to dim.
void PreviewDialog::_on_result(int job, const std::optional<QImage>& image,
                               const std::optional<sun_align::DiscDetection>& det) {
    if (job != _job) return;
    if (!image) {
        var_detail->setText(
            QStringLiteral("Keine Erkennung möglich (kein heller, freistehender Bereich gefunden)."));
        show_no_image();
        return;
    }
    if (image->isNull()) {
        show_no_image();
        var_detail->setText(QStringLiteral("Vorschau konnte nicht erzeugt werden."));
        return;
    }
    // The pixmap is made here and not in the job, because QPixmap belongs to the user-interface
    // thread.
    photo = QPixmap::fromImage(*image);
    lbl_image->setPixmap(*photo);
    var_detail->setText(det ? qstr(dialog_detail_text(*det, reduce_factor))
                            : QStringLiteral("Keine Erkennung möglich."));
}

void PreviewDialog::_prev() {
    if (files.empty()) return;
    // The size is added before 1 is taken away because index is unsigned and would wrap below
    // zero. With 5 files, index 0 gives (0 + 5 - 1) % 5 = 4, the last one.
    index = (index + files.size() - 1) % files.size();
    _show_current();
}

void PreviewDialog::_next() {
    if (files.empty()) return;
    // Wraps from the last frame to the first: with 5 files, index 4 gives 5 % 5 = 0. The check for
    // an empty list also keeps the modulus from being zero.
    index = (index + 1) % files.size();
    _show_current();
}

void PreviewDialog::_browse() {
    // With the error code, a working directory that cannot be read gives an empty start folder
    // instead of an exception.
    std::error_code ec;
    const std::filesystem::path start =
        files.empty() ? std::filesystem::current_path(ec) : files[index].parent_path();
    const QString chosen =
        choose_file_(this, QStringLiteral("Bild wählen"), to_qstring(start),
                     QStringLiteral("Bilder (*.jpg *.jpeg *.png *.tif *.tiff);;Alle Dateien (*.*)"));
    if (chosen.isEmpty()) return;
    const std::filesystem::path path = normalized(to_path(chosen));
    // A file already in the list only moves the index, so the arrow keys keep stepping through the
    // same frames. Any other file replaces the whole list.
    if (const auto pos = position_of(files, path)) {
        index = *pos;
    } else {
        // A recording or a cube is looked through frame by frame.
        files = sun_align::frames_of_file(path);
        index = 0;
    }
    _show_current();
}

}  // namespace lumetra
