#pragma once

#include "TreeCheckState.h"

#include <QStringList>
#include <QWizardPage>

#include <memory>

class QTreeWidget;
class QTreeWidgetItem;

namespace Ui {
class ImportPageSelectDataTypes;
}

// The mail folders and the contacts file of the extracted archive as a
// check-box tree.
class ImportPageSelectDataTypes : public QWizardPage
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

    explicit ImportPageSelectDataTypes(QWidget *parent = nullptr);
    ~ImportPageSelectDataTypes() override;

    // Rebuilds the tree from the extraction folder, every item checked.
    void setDataDir(const QString &path);
    bool importContacts() const { return m_importContacts; }
    QStringList selectedFolders() const { return m_folders; }
    int nextId() const override;
    QTreeWidget *tree() const;

signals:
    void selectionChanged(bool anythingChosen);

public slots:
    void onItemClicked(QTreeWidgetItem *item, int column);

private:
    QTreeWidgetItem *addItem(QTreeWidgetItem *parent, const QString &text, ItemKind kind);
    void fill();
    void updateSelection();

    std::unique_ptr<Ui::ImportPageSelectDataTypes> m_ui;
    QString m_dataDir;
    bool m_importContacts = false;
    QStringList m_folders;
};
