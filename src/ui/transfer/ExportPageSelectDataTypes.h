#pragma once

#include "TreeCheckState.h"

#include <QStringList>
#include <QWizardPage>

#include <memory>

class QTreeWidgetItem;

namespace Ui {
class ExportPageSelectDataTypes;
}

// The account's non-empty mail folders and the contacts as a check-box tree.
class ExportPageSelectDataTypes : public QWizardPage
{
    Q_OBJECT

public:
    // The kind of a tree item, in the data role Qt::UserRole + 1.
    enum ItemKind {
        MessagesItem = ImportExportUtils::MessagesItem,
        ContactsItem = ImportExportUtils::ContactsItem,
        FolderItem = ImportExportUtils::FolderItem
    };
    static constexpr int KindRole = ImportExportUtils::DataTypeKindRole;

    explicit ExportPageSelectDataTypes(QWidget *parent = nullptr);
    ~ExportPageSelectDataTypes() override;

    // Rebuilds the tree, every item checked; true when anything is offered.
    bool loadAccount(int profileId);
    bool contactsSelected() const { return m_contacts; }
    QStringList selectedFolders() const { return m_folders; }
    int nextId() const override;

signals:
    void selectionChanged(bool anythingChosen);

public slots:
    void onItemClicked(QTreeWidgetItem *item, int column);

private:
    QTreeWidgetItem *addItem(QTreeWidgetItem *parent, const QString &text, ItemKind kind);
    void updateSelection();

    std::unique_ptr<Ui::ExportPageSelectDataTypes> m_ui;
    int m_profileId = 0;
    bool m_contacts = false;
    QStringList m_folders;
};
