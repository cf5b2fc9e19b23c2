#include "DeleteCustomFolderDialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QVBoxLayout>

DeleteCustomFolderDialog::DeleteCustomFolderDialog(QWidget *parent)
    : QDialog(parent)
    , m_deleteAll(new QCheckBox(tr("Delete all items inside"), this))
{
    setObjectName(QStringLiteral("DeleteCustomFolderDialog"));
    setWindowTitle(tr("Delete Folder"));
    setModal(true);
    m_deleteAll->setObjectName(QStringLiteral("deleteAllCheckBox"));
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Yes | QDialogButtonBox::No, this);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(tr("Are you sure you want to delete selected folder?"), this));
    layout->addWidget(m_deleteAll);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

bool DeleteCustomFolderDialog::deleteAllItems() const
{
    return m_deleteAll->isChecked();
}
