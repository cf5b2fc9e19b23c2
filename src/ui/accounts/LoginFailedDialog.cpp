#include "LoginFailedDialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QSet>
#include <QVBoxLayout>

namespace {
QMultiHash<int, const LoginFailedDialog *> &shown()
{
    static QMultiHash<int, const LoginFailedDialog *> dialogs;
    return dialogs;
}
} // namespace

LoginFailedDialog::LoginFailedDialog(int profileId, QWidget *parent)
    : QDialog(parent)
    , m_profileId(profileId)
{
    setObjectName(QStringLiteral("LoginFailedDialog"));
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(tr("Login failed"), this));
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

LoginFailedDialog::~LoginFailedDialog()
{
    shown().remove(m_profileId, this);
}

bool LoginFailedDialog::isShownFor(int profileId)
{
    return shown().contains(profileId);
}

void LoginFailedDialog::showEvent(QShowEvent *event)
{
    if (!shown().contains(m_profileId, this))
        shown().insert(m_profileId, this);
    QDialog::showEvent(event);
}

void LoginFailedDialog::hideEvent(QHideEvent *event)
{
    shown().remove(m_profileId, this);
    QDialog::hideEvent(event);
}
