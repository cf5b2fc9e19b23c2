#pragma once

#include <QWizardPage>

#include <memory>

namespace Ui {
class ImportPageSelectArchive;
}

// The archive file to import: chosen in the open-file dialog (archives by
// their suffix, or any file) or typed (a bare name lies in the Documents
// folder).
class ImportPageSelectArchive : public QWizardPage
{
    Q_OBJECT

public:
    explicit ImportPageSelectArchive(QWidget *parent = nullptr);
    ~ImportPageSelectArchive() override;

    QString archivePath() const;

signals:
    // A new, non-empty path.
    void archivePathChanged(const QString &path);

public slots:
    void onBrowseClicked();
    void onArchivePathChanged(const QString &path);

private:
    std::unique_ptr<Ui::ImportPageSelectArchive> m_ui;
};
