#pragma once

// Shared set-up of the fuzz targets: an application object and per-user
// folders in a private temporary folder, so that nothing outside it is touched.

#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QTemporaryDir>

#include <cstdlib>

namespace FuzzEnv {

inline void setUp(int *argc, char ***argv, bool gui = false)
{
    static QTemporaryDir home(QDir::tempPath() + QStringLiteral("/nmc-fuzz-XXXXXX"));
    qputenv("HOME", home.path().toLocal8Bit());
    qputenv("XDG_DATA_HOME", (home.path() + QStringLiteral("/data")).toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/config")).toLocal8Bit());
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Logging every input would be most of the time spent.
    qputenv("QT_LOGGING_RULES", "*=false");
    if (gui)
        new QGuiApplication(*argc, *argv);
    else
        new QCoreApplication(*argc, *argv);
}

} // namespace FuzzEnv
