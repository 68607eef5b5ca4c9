// SPDX-License-Identifier: MIT
// qt_test_main.h - what the Qt plug-in's test programs share: the
// plug-in's warnings caught from Qt's log, and a main() that runs the
// tests under the offscreen platform with the build tree's plug-in alone.
#ifndef TESTS_QT_QT_TEST_MAIN_H
#define TESTS_QT_QT_TEST_MAIN_H

#include <gtest/gtest.h>

#include <QByteArray>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <string>
#include <vector>

namespace qttest {

constexpr char LOG_CATEGORY[] = "gemimg.imageformat";
constexpr char QT_IMAGE_IO_CATEGORY[] = "qt.gui.imageio";

// Qt's log has one handler a process; the plug-in's warnings are kept here,
// and Qt's own of image I/O (its refusals by the allocation limit) after the
// category's name; the rest goes on to Qt's handler.
inline std::vector<std::string> caughtWarnings;
inline QtMessageHandler qtsOwnHandler = nullptr;

inline void CatchWarnings(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  const std::string category = context.category != nullptr ? context.category : "";
  if (type == QtWarningMsg && (category == LOG_CATEGORY || category == QT_IMAGE_IO_CATEGORY)) {
    caughtWarnings.push_back((category == LOG_CATEGORY ? "" : category + ": ") + message.toStdString());
    return;
  }
  if (qtsOwnHandler != nullptr) qtsOwnHandler(type, context, message);
}

// The plug-in's warnings since the last call.
inline std::vector<std::string> TakeWarnings() {
  std::vector<std::string> taken;
  taken.swap(caughtWarnings);
  return taken;
}

// The build tree's plug-in alone, whatever the caller's environment says
// (QT_TEST_OTHER_PLUGIN_PATH: another build's, to show what it did
// before); no display.
inline int RunTests(int argc, char** argv, const char* pluginPath) {
  testing::InitGoogleTest(&argc, argv);
  const QByteArray other = qgetenv("QT_TEST_OTHER_PLUGIN_PATH");
  qputenv("QT_PLUGIN_PATH", other.isEmpty() ? QByteArray(pluginPath) : other);
  qputenv("QT_QPA_PLATFORM", "offscreen");
  qtsOwnHandler = qInstallMessageHandler(CatchWarnings);
  QGuiApplication application(argc, argv);
  return RUN_ALL_TESTS();
}

}  // namespace qttest

#endif  // TESTS_QT_QT_TEST_MAIN_H
