#pragma once

#include "AsyncZipTool.h"
#include "HttpsPeerPolicy.h"
#include "MultipartForm.h"

#include <QObject>
#include <QString>

// Sends one problem report at a time: packs the queued files into a zip
// archive, then posts it with the device information and a description as
// a multipart form to the feedback endpoint over verified TLS. The archive
// is removed when the upload has ended, whatever its outcome.
//
// The endpoint is https://<host>:<port>/collectFeedback; config.cfg may
// name the host (feedback_host in [Main]), and for tests the port
// (feedback_port) and a CA file that replaces the system's CAs
// (feedback_ca_file).
class SendReport : public QObject
{
    Q_OBJECT

public:
    enum State { Idle = 0, Zipping = 1, Uploading = 2 };

    explicit SendReport(QObject *parent = nullptr);
    ~SendReport() override;

    // The device information, "%1;%2;%3;%4" in this order; empty values are sent empty.
    QString platformName;
    QString applicationName;
    QString accounts;
    QString version;

    // Queues the files of folder that match nameFilter as prefix + file name.
    void addFiles(const QString &folder, const QString &nameFilter, const QString &entryPrefix);
    // Starts a report when idle; refused (logged) while one is on its way.
    void send(const QString &description);

    int state() const { return m_state; }
    // Why the last report failed.
    QString errorText() const { return m_errorText; }

    // The endpoint and its TLS trust, from config.cfg unless set here.
    QString feedbackUrl() const;
    void setFeedbackUrl(const QString &url) { m_feedbackUrl = url; }
    HttpsPeerPolicy peerPolicy() const;
    void setPeerPolicy(const HttpsPeerPolicy &policy);

    AsyncZipTool *zipTool() { return &m_zipTool; }
    MultipartForm *form() { return &m_form; }

public slots:
    void cancel();
    void onZipToolReady(bool failed);
    void onMultipartFormSuccess();
    void onMultipartFormFail();

signals:
    // true when the report failed (errorText() says why); the report is idle again.
    void finished(bool failed);

private:
    void end(bool failed);
    void removeArchive();

    QString m_description;
    AsyncZipTool m_zipTool;
    MultipartForm m_form;
    int m_state = Idle;
    QString m_errorText;
    QString m_archive;
    QString m_feedbackUrl;
    bool m_policySet = false;
    HttpsPeerPolicy m_policy;
};
