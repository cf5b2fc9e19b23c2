#pragma once

#include <QDialog>
#include <QList>
#include <QString>

#include <memory>

class QPushButton;
class SendReport;

namespace Ui {
class SendReportDialog;
}

// Lets the user describe a problem and sends it with the log files as a
// problem report, showing a busy page meanwhile and the result in a box.
class SendReportDialog : public QDialog
{
    Q_OBJECT

public:
    explicit SendReportDialog(QWidget *parent = nullptr);
    ~SendReportDialog() override;

    // Queues the files of folder matching nameFilter as entryPrefix + name.
    void addFiles(const QString &folder, const QString &nameFilter, const QString &entryPrefix);
    // The accounts' addresses joined by ",", sent in the device information.
    void setAccounts(const QString &accounts);

    // Test seams: the report itself (endpoint, trust, packer) and the
    // platform name sent instead of the one of the system we run on.
    SendReport *report() const { return m_report; }
    void setPlatformName(const QString &name) { m_platformName = name; }

protected:
    void showEvent(QShowEvent *event) override;

private slots:
    void onSendButtonClicked();
    void onCancelButtonClicked();
    void onSendReportFinished(bool failed);

private:
    struct FileSource
    {
        QString folder;
        QString nameFilter;
        QString entryPrefix;
    };

    std::unique_ptr<Ui::SendReportDialog> ui;
    SendReport *m_report;
    QPushButton *m_sendButton;
    QPushButton *m_cancelButton;
    QString m_platformName;
    // What addFiles queued, queued again after a failed report.
    QList<FileSource> m_fileSources;
};
