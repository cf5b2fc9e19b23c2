/*
 * Puts a yes-or-no question with one check box, which the caller reads through deleteAllItems()
 * once the dialog has closed. The box is reported as it stands, so the caller tests the dialog's
 * result first.
 */
#include "DeleteCustomFolderDialog.h"
#include "ui_DeleteCustomFolderDialog.h"

#include "Pictures.h"
#include <QPixmap>

DeleteCustomFolderDialog::DeleteCustomFolderDialog(QWidget *parent)
    : QDialog(parent)
    , m_ui(std::make_unique<Ui::DeleteCustomFolderDialog>())
{
    initPictures();
    m_ui->setupUi(this);
    m_ui->labelIcon->setPixmap(QPixmap(QStringLiteral(":/res/images/dialog-question.png")));
    connect(m_ui->buttonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(m_ui->buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Must follow setupUi(), which gives the form the size frozen here.
    setFixedSize(size());
}

DeleteCustomFolderDialog::~DeleteCustomFolderDialog() = default;

bool DeleteCustomFolderDialog::deleteAllItems() const
{
    return m_ui->checkBox->isChecked();
}
