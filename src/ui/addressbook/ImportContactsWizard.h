#pragma once

#include <QWizard>

// The contacts-import wizard.
//
// STAND-IN: until the contacts-import issue builds it, a wizard with one empty
// page; exec() is Accepted only when it finished with an import.
class ImportContactsWizard : public QWizard
{
    Q_OBJECT

public:
    explicit ImportContactsWizard(QWidget *parent = nullptr);
};
