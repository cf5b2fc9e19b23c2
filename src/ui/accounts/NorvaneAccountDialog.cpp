#include "NorvaneAccountDialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

NorvaneAccountDialog::NorvaneAccountDialog(QWidget *parent)
    : QDialog(parent)
    , m_buttons(new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this))
{
    setObjectName(QStringLiteral("NorvaneAccountDialog"));
    setWindowTitle(tr("Add Norvane Mail Account"));
    m_buttons->setObjectName(QStringLiteral("buttonBox"));
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(tr("Add Norvane Mail Account"), this));
    layout->addWidget(m_buttons);
    connect(m_buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(m_buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

void NorvaneAccountDialog::setLaterMode(bool later)
{
    m_buttons->button(QDialogButtonBox::Cancel)->setText(later ? tr("Later") : tr("Cancel"));
}
