/*
 * Turns addresses, accounts and byte counts into display text, and adjusts the fonts, colours,
 * borders and heights of widgets. The functions keep no state between calls. The two address list
 * builders share addressesTo, which sorts entries by recipient type and leaves wording and
 * filtering to the function handed to it. The error border lives inside the widget's own style
 * sheet, so setting and clearing it depend on the same text.
 */
#include "common.h"

#include "Address.h"
#include "Attachment.h"
#include "CryptFileDevice.h"
#include "FileUtils.h"
#include "NamedLogger.h"
#include "PasswordHolder.h"
#include "Profile.h"
#include "Utils.h"

#include <QAbstractTextDocumentLayout>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>
#include <QObject>
#include <QPalette>
#include <QTextDocument>
#include <QTextEdit>
#include <QUuid>
#include <QWidget>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

static NamedLogger logger("common");

namespace {

const QString errorBorderStyle = QStringLiteral("QWidget {border: 1px solid #F08080;}");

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
    // The type indexes both arrays, so To, Cc and Bcc have to be 0, 1 and 2; other types are
    // skipped below. The strings are appended to without being cleared and the first entry gets no
    // separator, so they should arrive empty.
    bool first[3] = { true, true, true };
    QString *lists[3] = { &to, &cc, &bcc };
    for (const Address &address : addresses) {
        const int type = address.type();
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
    // Quotes go before the emptiness test, so a name made only of quotes falls back to the bare
    // address.
    name.remove(QLatin1Char('"'));
    return name.isEmpty() ? email : name + QLatin1String(" <") + email + QLatin1Char('>');
}

QString accountLabel(const Profile &profile)
{
    if (profile.profileName() == profile.email())
        return profile.email();
    // The two-argument arg() fills both places in one pass, so a "%2" inside the profile name
    // stays as it is.
    return QStringLiteral("%1 (%2)").arg(profile.profileName(), profile.email());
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
    // 1536 is divided once to 1.5 and gives "1.50 KB". The unit stops at index 4, so beyond TB
    // only the number grows.
    while (value >= 1024.0f && unit < 4) {
        ++unit;
        value /= 1024.0f;
    }
    return QString::number(value, 'f', 2) + QLatin1Char(' ') + QLatin1String(units[unit]);
}

void setWidgetFontSize(QWidget *widget, int sizeCode)
{
    if (!widget)
        return;
    static const int points[] = { 9, 10, 12, 14, 8, 7 };
    QFont font = widget->font();
    // Codes 1 to 6 pick a point size, so 1 gives 9 and 5 gives 8; another code leaves the size
    // unchanged.
    const int size = sizeCode >= 1 && sizeCode <= 6 ? points[sizeCode - 1] : -1;
    if (size > 0)
        font.setPointSize(size);
    widget->setFont(font);
}

void setErrorBorder(QWidget *widget)
{
    if (!widget)
        return;
    const QString sheet = widget->styleSheet();
    // The check keeps the rule from piling up when the border is set twice.
    if (!sheet.contains(errorBorderStyle))
        widget->setStyleSheet(sheet + errorBorderStyle);
}

void clearErrorBorder(QWidget *widget)
{
    if (!widget)
        return;
    QString sheet = widget->styleSheet();
    if (!sheet.contains(errorBorderStyle))
        return;
    sheet.remove(errorBorderStyle);
    widget->setStyleSheet(sheet);
}

void setTextColor(QWidget *widget, const QColor &color)
{
    QPalette palette = widget->palette();
    // Setting the three groups keeps the colour when the window loses focus or the widget is
    // disabled.
    palette.setColor(QPalette::Active, QPalette::Text, color);
    palette.setColor(QPalette::Inactive, QPalette::Text, color);
    palette.setColor(QPalette::Disabled, QPalette::Text, color);
    widget->setPalette(palette);
}

int fitHeaderHeight(QTextEdit *textEdit)
{
    if (!textEdit)
        return 0;
    const qreal height = textEdit->document()->size().height();
    // A document 40 high gives 45, one 150 high is held at 100. The function returns 0 in either
    // case, so the result carries no height.
    textEdit->setFixedHeight(height > 100 ? 100 : int(height + 5));
    return 0;
}

void connectChecked(
    const QObject *sender, const char *signal, const QObject *receiver, const char *method, Qt::ConnectionType type)
{
    // Qt's own "QObject::connect:" warning is suppressed for nothing: this
    // line names both ends so that a renamed slot is found in the log.
    if (!QObject::connect(sender, signal, receiver, method, type)) {
        logger.warn() << "connectChecked: cannot connect" << (sender ? sender->objectName() : QString()) << signal
                      << "to" << (receiver ? receiver->objectName() : QString()) << method;
    }
}
