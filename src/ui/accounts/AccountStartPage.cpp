#include "AccountStartPage.h"

#include <QLabel>
#include <QVBoxLayout>

AccountStartPage::AccountStartPage(QWidget *parent)
    : QWidget(parent)
    , m_label(new QLabel(this))
{
    setObjectName(QStringLiteral("AccountStartPage"));
    m_label->setObjectName(QStringLiteral("welcomeLabel"));
    m_label->setAlignment(Qt::AlignCenter);
    m_label->setText(tr("Welcome to Norvane Mail Client"));
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_label);
}

void AccountStartPage::updatePage(int profileId)
{
    m_profileId = profileId > 0 ? profileId : 0;
}
