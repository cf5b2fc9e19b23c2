#include "AddNewFolderDialog.h"

#include <QDialogButtonBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QVBoxLayout>

AddNewFolderDialog::AddNewFolderDialog(QWidget *parent)
    : QDialog(parent)
    , m_name(new QLineEdit(this))
    , m_rule(new QGroupBox(tr("Move messages from this sender"), this))
    , m_filter(new QLineEdit(m_rule))
{
    setObjectName(QStringLiteral("AddNewFolderDialog"));
    setModal(true);
    m_name->setObjectName(QStringLiteral("folderNameEdit"));
    m_rule->setObjectName(QStringLiteral("ruleGroupBox"));
    m_rule->setCheckable(true);
    m_rule->setChecked(false);
    m_filter->setObjectName(QStringLiteral("emailFilterEdit"));
    (new QVBoxLayout(m_rule))->addWidget(m_filter);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_name);
    layout->addWidget(m_rule);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &AddNewFolderDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

void AddNewFolderDialog::setFolderName(const QString &name)
{
    m_name->setText(name);
}

void AddNewFolderDialog::setEmailFilter(const QString &filter)
{
    m_filter->setText(filter);
    if (!filter.isEmpty())
        m_rule->setChecked(true);
}

QString AddNewFolderDialog::folderName() const
{
    return m_name->text().simplified();
}

QString AddNewFolderDialog::emailFilter() const
{
    return m_rule->isChecked() ? m_filter->text().trimmed() : QString();
}

void AddNewFolderDialog::accept()
{
    if (folderName().isEmpty())
        return;
    QDialog::accept();
}
