// What the desktop program needs from the operating system beyond the widget toolkit.
#pragma once

#include <QString>

/// Declares the process aware of the display's scaling, before any window exists. Windows only;
/// failures are ignored, since the program works without it, only less sharp.
void declare_dpi_awareness();

/// The folder that holds the icon and the logo: the folder of the program itself, as an absolute path.
/// Needs the QApplication object.
QString resource_folder();

/// Asks the desktop's file manager to open `folder`; does not wait for it. False when the system has no
/// program for it or refuses.
bool open_folder_in_file_manager(const QString& folder);

/// Makes the calling thread (and, on Linux, the threads it starts from now on) yield to the rest of the
/// program when the processors are busy: a run's workers must never keep the window from answering.
/// Failures are ignored; the run then only competes with the window as before.
void lower_this_thread_priority();
