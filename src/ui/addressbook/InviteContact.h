#pragma once

#include <QList>
#include <QMetaType>
#include <QString>

// One address offered for an invitation, with the name shown beside it
// (may be empty). Handed from the address page to the confirmation page.
struct InviteContact
{
    QString email;
    QString name;

    bool operator==(const InviteContact &other) const { return email == other.email && name == other.name; }
};

Q_DECLARE_METATYPE(InviteContact)
Q_DECLARE_METATYPE(QList<InviteContact>)
