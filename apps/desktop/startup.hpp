// Start-up and end of the desktop program: fonts, Qt's own German texts, the event loop and its end.
#pragma once

class QApplication;
class SunCenterGUI;

/// Makes "Segoe UI" resolve to a similar font where it is not installed.
void install_font_substitutes();

/// Loads Qt's German translations (standard buttons, file and folder choosers) from Qt's translation
/// folder, so that every text the user sees is German. False when they are not installed; the program then
/// goes on with Qt's English texts.
bool install_german_translations(QApplication& app);

/// Runs the event loop until the main window is closed and returns the loop's status. When a thread
/// of the window is still working, ends the process right away instead of returning.
int run_until_main_window_closes(QApplication& app, SunCenterGUI& window);
