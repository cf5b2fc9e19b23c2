/*
 * Turns the checked radio button into a new wizard when OK is clicked. The export and archive
 * import wizards also receive the stored profile id, so setProfileId() has to be called before OK;
 * the external messages wizard gets none.
 */
#include "SelectActionDialog.h"
#include "ui_SelectActionDialog.h"

#include "ExportDataWizard.h"
#include "ImportDataWizard.h"
#include "ImportMessagesWizard.h"

#include <QPushButton>
#include <QWizard>

SelectActionDialog::SelectActionDialog(QWidget *parent)
    : QDialog(parent)
    , ui(new Ui::SelectActionDialog)
    , m_parent(parent)
{
    ui->setupUi(this);
    setAttribute(Qt::WA_DeleteOnClose);
    connect(ui->buttonBox->button(QDialogButtonBox::Ok), &QAbstractButton::clicked, this,
        &SelectActionDialog::onOkButtonClicked);
}

SelectActionDialog::~SelectActionDialog() = default;

void SelectActionDialog::onOkButtonClicked()
{
    QWizard *wizard = nullptr;
    if (ui->radioExportData->isChecked()) {
        auto *exporting = new ExportDataWizard(m_parent);
        exporting->setProfileId(m_profileId);
        wizard = exporting;
    } else if (ui->radioImportData->isChecked()) {
        auto *import = new ImportDataWizard(m_parent);
        import->setProfileId(m_profileId);
        wizard = import;
    } else if (ui->radioImportExternalMessages->isChecked()) {
        wizard = new ImportMessagesWizard(m_parent);
    }
    // With no radio button checked there is nothing to open.
    if (!wizard)
        return;
    // show() returns at once and nothing here keeps the pointer, so the wizard must delete itself
    // when closed.
    wizard->setAttribute(Qt::WA_DeleteOnClose);
    wizard->show();
}
