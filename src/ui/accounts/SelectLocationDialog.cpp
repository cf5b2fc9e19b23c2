/*
 * Wires OK and Cancel to accept() and reject() and reports the state of the cloud radio button,
 * which the caller should read only after the dialog was accepted.
 */
#include "SelectLocationDialog.h"
#include "ui_SelectLocationDialog.h"

#include <QPushButton>

SelectLocationDialog::SelectLocationDialog(QWidget *parent)
    : QDialog(parent)
    , m_ui(std::make_unique<Ui::SelectLocationDialog>())
{
    m_ui->setupUi(this);
    connect(m_ui->buttonBox->button(QDialogButtonBox::Ok), &QPushButton::clicked, this, &QDialog::accept);
    connect(m_ui->buttonBox->button(QDialogButtonBox::Cancel), &QPushButton::clicked, this, &QDialog::reject);
}

SelectLocationDialog::~SelectLocationDialog() = default;

bool SelectLocationDialog::isCloudSelected() const
{
    return m_ui->cloudRadioButton->isChecked();
}
