/*
 * Builds the texts from addresses, profiles, sizes and dates without keeping any state. Both
 * address functions share addressesTo, which sorts entries into To, Cc and Bcc and leaves the
 * wording, or the dropping, of an entry to the function passed in. The date functions meet in
 * messageDateText, where the form and whether the date is today decide what is written.
 */
#include "DisplayTexts.h"

#include "Address.h"
#include "Profile.h"
#include "Utils.h"

#include <QCoreApplication>
#include <QDateTime>

namespace {

// The flag, not the list's emptiness, decides on the separator, so an empty first entry still
// counts as one.
void appendEntry(QString &list, bool &first, const QString &entry)
{
    if (!first)
        list += QLatin1String(", ");
    list += entry;
    first = false;
}

// Appends each address, as entry() gives it, to the list of its type.
template <typename Entry>
void addressesTo(const QList<Address> &addresses, QString &to, QString &cc, QString &bcc, Entry entry)
{
    // The flags start true whatever the strings hold, and entries are appended; callers therefore
    // pass empty strings, or the first entry joins the old text without a comma.
    bool first[3] = { true, true, true };
    QString *lists[3] = { &to, &cc, &bcc };
    for (const Address &address : addresses) {
        const int type = address.type();
        // The type is used as an index into the arrays of three, so a type outside To to Bcc must
        // be left out here.
        if (type < Address::To || type > Address::Bcc)
            continue;
        QString text;
        if (entry(address, &text))
            appendEntry(*lists[type], first[type], text);
    }
}

} // namespace

QString addressDisplayText(const Address &address)
{
    QString name = address.alias();
    if (name.isEmpty())
        name = Utils::extractDisplayName(address.address());
    const QString email = Utils::extractEmailAddress(address.address());
    // Quotes go after both sources of the name were tried; a name made of quotes alone becomes
    // empty and the bare address is shown.
    name.remove(QLatin1Char('"'));
    return name.isEmpty() ? email : name + QLatin1String(" <") + email + QLatin1Char('>');
}

QString accountLabel(const Profile &profile)
{
    if (profile.profileName() == profile.email())
        return profile.email();
    // Both values go into one arg() call, so a "%2" inside a profile name is not taken for a
    // placeholder.
    return QStringLiteral("%1 (%2)").arg(profile.profileName(), profile.email());
}

QString removeAccountQuestion(const Profile &profile)
{
    return QCoreApplication::translate("DisplayTexts",
        "Are you sure you want to delete this account permanently?\n\n%1\n\nAll settings and messages will be "
        "deleted!")
        .arg(accountLabel(profile));
}

void addressesToStrings(const QList<Address> &addresses, QString &to, QString &cc, QString &bcc)
{
    addressesTo(addresses, to, cc, bcc, [](const Address &address, QString *text) {
        *text = addressDisplayText(address);
        return true;
    });
}

void addressesToStringsExcept(
    const QList<Address> &addresses, QString &to, QString &cc, QString &bcc, const QString &ownAddress)
{
    // With the brackets, a longer address that merely ends in the own one does not match.
    const QString bracketed = QLatin1Char('<') + ownAddress + QLatin1Char('>');
    addressesTo(addresses, to, cc, bcc, [&](const Address &address, QString *text) {
        *text = address.address();
        return *text != ownAddress && !text->contains(bracketed);
    });
}

QString formatFileSize(quint64 bytes)
{
    static const char *const units[] = { "bytes", "KB", "MB", "GB", "TB" };
    float value = float(bytes);
    int unit = 0;
    // 1536 bytes are divided once and give "1.50 KB". The limit of 4 keeps the index inside the
    // table, so sizes beyond TB stay in TB: 5120 TB is written as "5120.00 TB".
    while (value >= 1024.0f && unit < 4) {
        ++unit;
        value /= 1024.0f;
    }
    return QString::number(value, 'f', 2) + QLatin1Char(' ') + QLatin1String(units[unit]);
}

QString attachmentRowText(const QString &name, qint64 bytes)
{
    // A negative size is raised to 0 before the cast, which would otherwise turn it into a huge
    // unsigned number.
    return name + QStringLiteral(" (") + formatFileSize(quint64(qMax<qint64>(bytes, 0))) + QLatin1Char(')');
}

QString messageDateText(const QDateTime &local, MessageDateForm form, const QLocale &locale)
{
    if (!local.isValid())
        return QString();
    // Compared with the computer's local date, which is why the date-time has to be in local time
    // already.
    const bool today = local.date() == QDate::currentDate();
    if (form == MessageDateForm::Cell || form == MessageDateForm::Full || (form == MessageDateForm::Head && today))
        return locale.toString(local, QLocale::ShortFormat);
    if (form == MessageDateForm::Card && today)
        return locale.toString(local.time(), QLocale::ShortFormat);
    return locale.toString(local.date(), QLocale::ShortFormat);
}

QString messageHeadDateText(const QDateTime &sent, const QDateTime &received)
{
    return messageDateText((sent.isValid() ? sent : received).toLocalTime(), MessageDateForm::Full);
}

QString oneLineText(const QString &text, int maxChars)
{
    QString line;
    line.reserve(qMin(text.size(), maxChars + 1));
    bool space = true; // no space at the start
    for (const QChar c : text) {
        // One character over the limit is enough to know that the text must be cut, so a very long
        // text is not read to its end.
        if (line.size() > maxChars)
            break;
        const QChar::Category category = c.category();
        // Tested before the control characters, since tabs and line breaks are controls too and
        // would be dropped instead of becoming spaces.
        if (c.isSpace() || category == QChar::Separator_Line || category == QChar::Separator_Paragraph) {
            if (!space)
                line += QLatin1Char(' ');
            space = true;
        } else if (category != QChar::Other_Control) {
            line += c;
            space = false;
        }
    }
    if (line.size() > maxChars) {
        // Leaves room for the ellipsis: with maxChars 5, "abcdefgh" is collected up to "abcdef",
        // cut to "abcd" and ends as five characters.
        line.truncate(maxChars - 1);
        // No half of a surrogate pair before the ellipsis.
        if (!line.isEmpty() && line.at(line.size() - 1).isHighSurrogate())
            line.chop(1);
        return line.trimmed() + QChar(0x2026);
    }
    return line.trimmed();
}

QString plainLinesAsRichText(const QStringList &lines)
{
    // Each line is escaped before the joining, so that only the markup added below is read as
    // markup.
    QStringList escaped;
    for (const QString &line : lines)
        escaped << line.toHtmlEscaped();
    return QStringLiteral("<p>%1</p>").arg(escaped.join(QStringLiteral("<br>")));
}
