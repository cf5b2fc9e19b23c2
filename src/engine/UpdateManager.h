#pragma once

#include "HttpsPeerPolicy.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>

class QNetworkReply;
class QTimer;

// Asks the service's update server whether a newer client exists: a GET of
// https://<update host>/checkupdate.php?app=nmc&platform=<platform>&ver=<x.y.z>
// at creation and then every hour. The answer's body names the download
// location when there is one; it is taken only as a single https URL on the
// update host itself. When the user agrees, the updater "autoupdater.exe" in
// the application's folder is started with the arguments "update" and that
// URL (elevated when a plain start is refused), and the client quits.
//
// The update host, its port and a CA file that replaces the system's CAs come
// from config.cfg ([Main] update_host, update_port, update_ca_file). TLS is
// always verified; no certificate error is ignored.
class UpdateManager : public QObject
{
    Q_OBJECT

public:
    // Starts a program in the shell's manner (ShellLauncher::execute).
    using Launcher = std::function<int(const QString &verb, const QString &program, const QStringList &arguments)>;

    // What tests control; empty members mean the real ones.
    struct Options
    {
        int checkIntervalMs = 3600 * 1000;
        QString applicationDir; // where the updater lies; the executable's folder
        Launcher launch; // ShellLauncher::execute
        std::function<void()> quit; // QCoreApplication::quit
    };

    // The process-wide update manager, created (and checking) on first use.
    static UpdateManager *instance();

    // Checks at once and then on every interval. instance() makes the one the
    // program uses; tests make their own.
    explicit UpdateManager(const Options &options, QObject *parent = nullptr);
    ~UpdateManager() override;

    void checkForUpdate();

    // The check's URL and the trust its server needs, as config.cfg says now.
    QUrl checkUrl() const;
    QString updateHost() const;
    HttpsPeerPolicy peerPolicy() const;
    // True for a body that names a download location on the update host.
    bool isUpdateLocation(const QString &body) const;
    QString updaterPath() const;

public slots:
    void onTimeout();
    void onReplyFinished(QNetworkReply *reply);

private:
    void startUpdater(const QString &location);

    QTimer *m_timer;
    Options m_options;
};
