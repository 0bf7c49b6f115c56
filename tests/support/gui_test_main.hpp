// The main of the tests that build the main window: on the offscreen platform, a screen of a common desktop's
// size.
#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QtGlobal>
#include <QtTest>

namespace lumetra_test {

/// The offscreen platform's own screen is 800 x 600, smaller than the window's usual size, and the window
/// fits itself into a screen that small. A run that names no screen of its own gets a full-HD one, so the
/// window has its usual size and place; a test that wants another screen names it in its own process.
inline void use_desktop_sized_offscreen_screen() {
    // The settings the window remembers between starts go to a folder of the test run's own, never into
    // the user's.
    qputenv("XDG_CONFIG_HOME",
            QByteArray("/tmp/lumetra-test-config-") + QByteArray::number(QCoreApplication::applicationPid()));
    if (qgetenv("QT_QPA_PLATFORM") != "offscreen") return;
    qputenv("QT_QPA_PLATFORM",
            QByteArray("offscreen:configfile=") + LUMETRA_SOURCE_DIR "/tests/support/offscreen_full_hd.json");
}

}  // namespace lumetra_test

#define LUMETRA_GUI_TEST_MAIN(TestObject) \
    QTEST_MAIN_WRAPPER(TestObject, lumetra_test::use_desktop_sized_offscreen_screen(); QTEST_MAIN_SETUP())
