#include "ImportContactsDialog.h"
#include "ui_ImportContactsDialog.h"

ImportContactsDialog::ImportContactsDialog(QWidget *parent)
    : QDialog(parent)
    , m_ui(std::make_unique<Ui::ImportContactsDialog>())
{
    m_ui->setupUi(this);
    connect(m_ui->noBtn, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_ui->importBtn, &QPushButton::clicked, this, &QDialog::accept);
}

ImportContactsDialog::~ImportContactsDialog() = default;
