#pragma once

// Addresses, accounts, sizes and message dates as the windows show them.

#include <QList>
#include <QLocale>
#include <QString>
#include <QStringList>

class Address;
class Profile;
class QDateTime;

// "name <address>" or the bare address.
QString addressDisplayText(const Address &address);
// An account as the tree and the settings window name it: the profile name
// alone when it is the address, else "name (address)".
QString accountLabel(const Profile &profile);
// The question before an account is removed for good, naming the account
// on a line of its own (a name is never read as markup there).
QString removeAccountQuestion(const Profile &profile);
void addressesToStrings(const QList<Address> &addresses, QString &to, QString &cc, QString &bcc);
// As above with the stored texts, leaving out the own address.
void addressesToStringsExcept(
    const QList<Address> &addresses, QString &to, QString &cc, QString &bcc, const QString &ownAddress);
// "1.50 KB": two decimals and the unit (bytes, KB, MB, GB, TB; divisor 1024).
QString formatFileSize(quint64 bytes);
// A row of an attachment list: "name (1.50 KB)".
QString attachmentRowText(const QString &name, qint64 bytes);

// Text from outside (a server's answer) as one line of plain text: control
// characters dropped, line breaks and tabs made spaces, runs of spaces made
// one, and at most `maxChars` characters (a longer text is cut and ends in
// an ellipsis; the caller logs it whole).
QString oneLineText(const QString &text, int maxChars = 300);
// Plain lines as rich text that shows them as they stand: a tooltip would
// take a line with markup for rich text of its own.
QString plainLinesAsRichText(const QStringList &lines);

// Where a message's date is shown. Every place writes the date in the
// locale's short date form, so that a message dated the same shows the same
// date in the list, the table, the preview and a reply.
enum class MessageDateForm {
    // A list card: the short time alone for a date of today, else the date.
    Card,
    // The head of a message's block in the preview's page: the date and time
    // for a date of today, else the date.
    Head,
    // A table cell: the date and time.
    Cell,
    // The whole head of one message: the preview's header box, the quote of
    // a reply or a forward, a printed message: the date and time.
    Full,
};
// `local` is in local time; an invalid date-time gives an empty text.
QString messageDateText(const QDateTime &local, MessageDateForm form, const QLocale &locale = QLocale());
// The date of a message's whole head (MessageDateForm::Full): the sending
// date, else the received date.
QString messageHeadDateText(const QDateTime &sent, const QDateTime &received);
