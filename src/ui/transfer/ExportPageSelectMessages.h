#pragma once

#include <QList>
#include <QStringList>
#include <QWizardPage>

#include <memory>

class QStandardItemModel;

namespace Ui {
class ExportPageSelectMessages;
}

// The messages of the chosen folders, one checked row each.
class ExportPageSelectMessages : public QWizardPage
{
    Q_OBJECT

public:
    // The message id of a row, in column 0.
    static constexpr int EmailIdRole = Qt::UserRole + 4;

    explicit ExportPageSelectMessages(QWidget *parent = nullptr);
    ~ExportPageSelectMessages() override;

    void setProfileId(int profileId) { m_profileId = profileId; }
    void setExportContacts(bool exportContacts) { m_exportContacts = exportContacts; }
    void setFolders(const QStringList &folders) { m_folders = folders; }
    // Rebuilds the table from the folders; reads no message bodies.
    void loadMessages();
    QList<int> selectedEmailIds() const;
    int nextId() const override;

private slots:
    void onCheckAllClicked();
    void onUncheckAllClicked();

private:
    void setAllChecked(Qt::CheckState state);

    std::unique_ptr<Ui::ExportPageSelectMessages> m_ui;
    QStandardItemModel *m_model = nullptr;
    int m_profileId = 0;
    bool m_exportContacts = false;
    QStringList m_folders;
};
