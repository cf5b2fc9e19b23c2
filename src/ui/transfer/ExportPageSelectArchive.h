#pragma once

#include <QWizardPage>

#include <memory>

namespace Ui {
class ExportPageSelectArchive;
}

// The export wizard's page for the archive file: chosen in the save dialog
// or typed (a bare name lies in the Documents folder); the archive is named
// with its ".nma" suffix either way.
class ExportPageSelectArchive : public QWizardPage
{
    Q_OBJECT

public:
    explicit ExportPageSelectArchive(QWidget *parent = nullptr);
    ~ExportPageSelectArchive() override;

    QString archivePath() const;

signals:
    void archivePathChanged(const QString &path);

private slots:
    void onBrowseClicked();
    void onArchivePathChanged(const QString &path);

private:
    std::unique_ptr<Ui::ExportPageSelectArchive> m_ui;
};
