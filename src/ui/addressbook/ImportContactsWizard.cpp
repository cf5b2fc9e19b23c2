#include "ImportContactsWizard.h"

#include <QWizardPage>

ImportContactsWizard::ImportContactsWizard(QWidget *parent)
    : QWizard(parent)
{
    setObjectName(QStringLiteral("ImportContactsWizard"));
    setWindowTitle(tr("Import Contacts"));
    addPage(new QWizardPage(this));
}
