/*
 * Fills a combo box once, on construction, with the folders Manager lists for the profile, keeping
 * each folder's id as item data for selectedFolderId() to read back.
 */
#include "SelectCustomFolderDialog.h"
#include "ui_SelectCustomFolderDialog.h"

#include "Manager.h"

#include <QIcon>

SelectCustomFolderDialog::SelectCustomFolderDialog(int profileId, QWidget *parent)
    : QDialog(parent)
    , m_ui(std::make_unique<Ui::SelectCustomFolderDialog>())
    , m_profileId(profileId)
{
    m_ui->setupUi(this);
    connect(m_ui->okButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_ui->cancelButton, &QPushButton::clicked, this, &QDialog::reject);
    bool ok = false;
    const QList<CustomFolder> folders = Manager::instance()->customFoldersList(m_profileId, &ok);
    // The dialog still opens after a failed read, with no folders added by this code.
    if (!ok)
        return;
    for (const CustomFolder &folder : folders)
        m_ui->foldersComboBox->addItem(QIcon(), folder.name(), folder.id());
}

SelectCustomFolderDialog::~SelectCustomFolderDialog() = default;

int SelectCustomFolderDialog::selectedFolderId() const
{
    if (m_ui->foldersComboBox->count() == 0)
        return 0;
    // addItem() stores its data argument under Qt::UserRole.
    return m_ui->foldersComboBox->currentData(Qt::UserRole).toInt();
}
