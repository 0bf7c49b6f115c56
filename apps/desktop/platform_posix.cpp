// Operating-system services on Linux and other Unix desktops.
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QUrl>
#include <cerrno>

#include "platform.hpp"

namespace {

// Enough for the scheduler to prefer the window's thread whenever it wakes; little enough that a run still
// gets its share beside other programs.
constexpr int RUN_NICENESS = 5;

}  // namespace

// Scaling comes from the desktop's font resolution, which Qt reads by itself.
void declare_dpi_awareness() {}

QString resource_folder() { return QCoreApplication::applicationDirPath(); }

bool open_folder_in_file_manager(const QString& folder) {
    return QDesktopServices::openUrl(QUrl::fromLocalFile(QDir::fromNativeSeparators(folder)));
}

void lower_this_thread_priority() {
#ifdef SYS_gettid
    // On Linux the niceness belongs to each thread, and a new thread takes its creator's.
    const auto thread = static_cast<id_t>(syscall(SYS_gettid));
    errno = 0;
    const int now = getpriority(PRIO_PROCESS, thread);
    if (errno == 0 && now < RUN_NICENESS) setpriority(PRIO_PROCESS, thread, RUN_NICENESS);
#endif
}
