// Start-up of the mail client. Until the main window exists this shows a
// placeholder window titled like the real one.
#include <QApplication>
#include <QLabel>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Norvane, LLC"));
    QApplication::setApplicationName(QStringLiteral("NorvaneMailClient"));
    QApplication::setApplicationVersion(QStringLiteral("2.8.0.6b681372"));
    QLabel window(QObject::tr("Norvane Mail Client is starting up."));
    window.setWindowTitle(QStringLiteral("%1 %2").arg(QObject::tr("Norvane Mail Client"), QApplication::applicationVersion()));
    window.resize(640, 400);
    window.show();
    return app.exec();
}
