#include "InviteContactsWizard.h"

#include <QWizardPage>

InviteContactsWizard::InviteContactsWizard(QWidget *parent)
    : QWizard(parent)
{
    setObjectName(QStringLiteral("InviteContactsWizard"));
    setWindowTitle(tr("Invite Contacts"));
    addPage(new QWizardPage(this));
}
