#pragma once

#include <QWizard>

// The wizard that invites contacts to the service.
//
// STAND-IN: until the invitations issue builds it, a wizard with one empty page.
class InviteContactsWizard : public QWizard
{
    Q_OBJECT

public:
    explicit InviteContactsWizard(QWidget *parent = nullptr);
};
