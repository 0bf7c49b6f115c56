// The choosers of the program, and the proxy that writes their details in the program's locale.
#include "file_choosers.hpp"

#include <QFileDialog>
#include <QFileSystemModel>
#include <QIdentityProxyModel>
#include <QLocale>

namespace lumetra {
namespace {

// The columns of QFileSystemModel, which it names only in a private header.
constexpr int kSizeColumn = 1;
constexpr int kDateColumn = 3;

// An identity proxy keeps rows and columns as they are, so the column numbers of the file system
// model hold here too.
class ProgramLocaleDetails : public QIdentityProxyModel {
  public:
    using QIdentityProxyModel::QIdentityProxyModel;

    QVariant data(const QModelIndex& index, int role) const override {
        const auto* files = qobject_cast<const QFileSystemModel*>(sourceModel());
        // Only the displayed text is replaced. Icons, alignment and other roles pass through, as
        // does everything when the source is not a QFileSystemModel.
        if (role != Qt::DisplayRole || !files || !index.isValid())
            return QIdentityProxyModel::data(index, role);
        // The file model accepts only indexes of its own, so the proxy's index is mapped back
        // before dates and sizes are asked for.
        const QModelIndex source = mapToSource(index);
        // QLocale() is the program's default locale; the model itself asks for the system's.
        if (index.column() == kDateColumn)
            return QLocale().toString(files->lastModified(source), QLocale::ShortFormat);
        // A folder has no size of its own to format, so its cell keeps the model's text.
        if (index.column() == kSizeColumn && !files->isDir(source))
            return QLocale().formattedDataSize(files->size(source));
        return QIdentityProxyModel::data(index, role);
    }
};

// Callers set the mode and options first, because exec() blocks until the dialog closes. value(0)
// yields an empty string on an empty list, the same answer as a cancel.
QString chosen(QFileDialog& dialog) {
    write_details_in_program_locale(dialog);
    if (dialog.exec() != QDialog::Accepted) return {};
    return dialog.selectedFiles().value(0);
}

}  // namespace

void write_details_in_program_locale(QFileDialog& dialog) {
    // The dialog is the proxy's parent and deletes it along with itself.
    dialog.setProxyModel(new ProgramLocaleDetails(&dialog));
}

QString choose_existing_folder(QWidget* parent, const QString& title, const QString& start_dir) {
    QFileDialog dialog(parent, title, start_dir);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    return chosen(dialog);
}

QString choose_file_to_open(QWidget* parent, const QString& title, const QString& start_dir,
                            const QString& filter) {
    QFileDialog dialog(parent, title, start_dir, filter);
    dialog.setFileMode(QFileDialog::ExistingFile);
    return chosen(dialog);
}

QString choose_file_to_save(QWidget* parent, const QString& title, const QString& start_path,
                            const QString& filter) {
    QFileDialog dialog(parent, title, start_path, filter);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    // AnyFile allows a name that does not exist yet, which ExistingFile would refuse.
    dialog.setFileMode(QFileDialog::AnyFile);
    return chosen(dialog);
}

}  // namespace lumetra
