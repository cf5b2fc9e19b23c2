/*
 * Sets Qt's application-wide identity and quit behaviour, and builds the main window's title from
 * the version stored there.
 */
#include "ClientIdentity.h"

#include <QApplication>

namespace ClientIdentity {

void applyToApplication()
{
    QCoreApplication::setOrganizationName(QStringLiteral("Norvane, LLC"));
    QCoreApplication::setApplicationName(QStringLiteral("NorvaneMailClient"));
    QCoreApplication::setApplicationVersion(QStringLiteral("2.8.0.6b681372"));
    QApplication::setQuitOnLastWindowClosed(false);
}

QString mainWindowTitle()
{
    // The version is read back from the application, so applyToApplication() has to run first.
    return QStringLiteral("%1 %2").arg(QCoreApplication::translate("QtSingleApplication", "Norvane Mail Client"),
        QCoreApplication::applicationVersion());
}

} // namespace ClientIdentity
