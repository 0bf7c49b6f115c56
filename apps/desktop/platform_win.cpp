// Operating-system services on Windows.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QUrl>

#include "platform.hpp"

void declare_dpi_awareness() {
    // Looked up at run time: shcore.dll exists only from Windows 8.1 on.
    using SetProcessDpiAwarenessFn = HRESULT(WINAPI*)(int);
    if (HMODULE shcore = LoadLibraryW(L"shcore.dll")) {
        if (auto set_awareness = reinterpret_cast<SetProcessDpiAwarenessFn>(
                reinterpret_cast<void*>(GetProcAddress(shcore, "SetProcessDpiAwareness")))) {
            set_awareness(1);  // system-wide scale; the result does not matter
            // Leaves once the newer function has been found and called, whatever it returned, so
            // the older one below serves only systems without it.
            return;
        }
    }
    using SetProcessDPIAwareFn = BOOL(WINAPI*)();
    // Takes no reference on the module, so there is nothing to release.
    if (HMODULE user32 = GetModuleHandleW(L"user32.dll")) {
        if (auto set_aware = reinterpret_cast<SetProcessDPIAwareFn>(
                reinterpret_cast<void*>(GetProcAddress(user32, "SetProcessDPIAware")))) {
            set_aware();
        }
    }
}

QString resource_folder() { return QCoreApplication::applicationDirPath(); }

bool open_folder_in_file_manager(const QString& folder) {
    // The URL needs forward slashes: C:\Bilder becomes C:/Bilder first.
    return QDesktopServices::openUrl(QUrl::fromLocalFile(QDir::fromNativeSeparators(folder)));
}

// Affects the calling thread alone. Windows starts new threads at normal priority, so each worker
// must call this itself.
void lower_this_thread_priority() { SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL); }
