#pragma once

// Addresses, accounts and sizes as the windows show them.

#include <QList>
#include <QString>

class Address;
class Profile;

// "name <address>" or the bare address.
QString addressDisplayText(const Address &address);
// An account as the tree and the settings window name it: the profile name
// alone when it is the address, else "name (address)".
QString accountLabel(const Profile &profile);
void addressesToStrings(const QList<Address> &addresses, QString &to, QString &cc, QString &bcc);
// As above with the stored texts, leaving out the own address.
void addressesToStringsExcept(
    const QList<Address> &addresses, QString &to, QString &cc, QString &bcc, const QString &ownAddress);
// "1.50 KB": two decimals and the unit (bytes, KB, MB, GB, TB; divisor 1024).
QString formatFileSize(quint64 bytes);
// A row of an attachment list: "name (1.50 KB)".
QString attachmentRowText(const QString &name, qint64 bytes);
