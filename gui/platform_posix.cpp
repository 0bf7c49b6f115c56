// Operating-system services on Linux and other Unix desktops.
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QUrl>

#include "platform.hpp"

// Scaling comes from the desktop's font resolution, which Qt reads by itself.
void declare_dpi_awareness() {}

QString resource_folder() { return QCoreApplication::applicationDirPath(); }

bool open_folder_in_file_manager(const QString& folder) {
    return QDesktopServices::openUrl(QUrl::fromLocalFile(QDir::fromNativeSeparators(folder)));
}
