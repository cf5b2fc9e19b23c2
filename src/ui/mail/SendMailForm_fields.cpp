// The recipient fields of the composer: completion words, entry checks and
// their colours, the buttons that follow them, and the split of a field into
// recipient entries.
#include "SendMailForm.h"

#include "CompleterLineEdit.h"
#include "CustomCompleter.h"
#include "Manager.h"
#include "NamedLogger.h"
#include "Utils.h"
#include "WysiwygEditor.h"
#include "ui_SendMailForm.h"

#include <QInputMethodEvent>
#include <QRegularExpression>

// Two separate readings of the same field text live here. Validation joins parts by quote marks
// and drives the colours and the send button, while splitting joins parts until they hold an
// address and feeds the entry lists and groups. Both cut at the same separator and rebuild joined
// pieces from the raw text. Edits arrive in onMessageChanged, which validates the fields and
// repaints them through applyFieldFormats; groupRecipients later sorts the split entries using the
// answers cached in classifiedService.
static NamedLogger logger("SendMailForm");

namespace {

const QRegularExpression &bareAddress()
{
    // The non-capturing group makes both anchors apply to the whole address pattern, even if it
    // contains alternatives, so text around an address fails the match.
    static const QRegularExpression expression(QStringLiteral("\\A(?:%1)\\z").arg(Utils::emailAddressPattern()));
    return expression;
}

const QRegularExpression &namedAddress()
{
    // The name is either free of quotes or one fully quoted string, followed by one whitespace
    // character and the address in angle brackets. Commas are allowed in both forms.
    static const QRegularExpression expression(
        QStringLiteral("\\A(?:[^\"]*|\"[^\"]*\")\\s<(?:%1)>\\z").arg(Utils::emailAddressPattern()));
    return expression;
}

bool isAcceptableEntry(const QString &entry)
{
    return bareAddress().match(entry).hasMatch() || namedAddress().match(entry).hasMatch();
}

const QRegularExpression &separator()
{
    static const QRegularExpression expression(QStringLiteral(",\\s?"));
    return expression;
}

} // namespace

void SendMailForm::setupCompleters()
{
    // A failed read of contacts or groups returns before the fields get their completers, so
    // partial word lists are not installed.
    bool ok = false;
    const QList<Contact> contacts = Manager::instance()->contactsList(&ok);
    if (!ok) {
        logger.error(this) << "Failed to read contacts list from DB";
        return;
    }
    QStringList words;
    auto addWord = [&words](const QString &word) {
        if (!words.contains(word))
            words << word;
    };
    for (const Contact &contact : contacts) {
        const QString address = contact.emailHome();
        QString entry;
        if (!contact.displayAs().isEmpty())
            entry = QStringLiteral("%1 <%2>").arg(contact.displayAs(), address);
        else if (!contact.firstName().isEmpty())
            entry = QStringLiteral("%1 %2 <%3>").arg(contact.firstName(), contact.lastName(), address);
        else
            entry = address;
        // This also skips the work and other addresses of the contact, since their words are
        // derived from this entry.
        if (!isAcceptableEntry(entry))
            continue;
        addWord(entry);
        for (const QString &other : { contact.emailWork(), contact.emailOther() }) {
            // Swaps the address inside the finished entry and so keeps the name. Each occurrence
            // is replaced, so a display name that is itself the home address changes too.
            if (!other.isEmpty())
                addWord(QString(entry).replace(address, other));
        }
    }
    const QList<AddressGroup> groups = Manager::instance()->addressGroupList(&ok);
    if (!ok) {
        logger.error(this) << "Failed to read group of addresses from DB";
        return;
    }
    for (const AddressGroup &group : groups) {
        if (!group.contactIds().isEmpty())
            addWord(group.groupName());
    }
    for (CompleterLineEdit *field : { ui->lineEditTo, ui->lineEditCc, ui->lineEditBcc }) {
        auto *completer = new CustomCompleter(words, this);
        completer->setCaseSensitivity(Qt::CaseInsensitive);
        completer->setModelSorting(QCompleter::CaseInsensitivelySortedModel);
        field->setCompleter(completer);
    }
}

// An empty field yields no entries and counts as valid, so callers must check separately that some
// recipient exists.
bool SendMailForm::validateRecipientField(QLineEdit *field)
{
    const QString text = field->text();
    const QStringList parts = text.split(separator(), Qt::SkipEmptyParts);
    QStringList entries;
    for (int i = 0; i < parts.size(); ++i) {
        QString part = parts.at(i);
        // A quoted name with a comma was cut in two: "Doe, Ann" <address> gives one part with the
        // opening quote and one with the closing quote, which are joined again here.
        if (part.count(QLatin1Char('"')) == 1 && i + 1 < parts.size() && parts.at(i + 1).contains(QLatin1Char('"'))) {
            const QString spaced = part + QLatin1String(", ") + parts.at(i + 1);
            // The separator swallowed an optional space, so the field text decides which form to
            // restore. The entry must equal the raw text or the search for its position below
            // fails.
            part = text.contains(spaced) ? spaced : part + QLatin1Char(',') + parts.at(i + 1);
            ++i;
        }
        entries << part;
    }

    bool valid = true;
    QList<FieldRange> ranges;
    int from = 0;
    for (const QString &entry : qAsConst(entries)) {
        const bool ok = isAcceptableEntry(entry.simplified());
        // The loop goes on after a bad entry so that the later ones are coloured as well.
        valid = valid && ok;
        // Searching from the end of the previous entry gives repeated entries their own ranges: in
        // "a, a" the first is found at 0, the second at 3.
        const int start = text.indexOf(entry, from);
        if (start < 0)
            continue;
        QTextCharFormat format;
        format.setForeground(ok ? Qt::black : Qt::red);
        ranges << FieldRange({ start, int(entry.size()) }, format);
        from = start + entry.size();
    }
    applyFieldFormats(field, ranges);
    return valid;
}

void SendMailForm::applyFieldFormats(QLineEdit *field, const QList<FieldRange> &ranges)
{
    QList<QInputMethodEvent::Attribute> attributes;
    for (const FieldRange &range : ranges) {
        // Qt counts the start of a text format from the cursor: with the cursor at 10, an entry
        // starting at 4 gets -6.
        attributes << QInputMethodEvent::Attribute(QInputMethodEvent::TextFormat,
            range.first.first - field->cursorPosition(), range.first.second, range.second);
    }
    // With no preedit or commit text the event changes only the formatting; an empty attribute
    // list clears earlier colours.
    QInputMethodEvent event(QString(), attributes);
    QCoreApplication::sendEvent(field, &event);
}

void SendMailForm::onMessageChanged()
{
    setWindowModified(true);
    if (!busy)
        ui->saveToDraftButton->setEnabled(true);
    auto *changed = qobject_cast<QLineEdit *>(sender());
    const QList<QLineEdit *> fields = { ui->lineEditTo, ui->lineEditCc, ui->lineEditBcc };
    // Edits elsewhere, or a call without a sender, only mark the window modified and leave the
    // send button alone.
    if (!changed || !fields.contains(changed))
        return;
    bool enabled = false;
    if (!busy) {
        enabled = validateRecipientField(changed);
        for (QLineEdit *field : fields) {
            // Stops at the first invalid field; the fields not reached keep their present colours.
            if (!enabled)
                break;
            if (field != changed)
                enabled = validateRecipientField(field);
        }
    }
    ui->sendButton->setEnabled(enabled);
    if (ui->lineEditTo->text().isEmpty() && ui->lineEditCc->text().isEmpty() && ui->lineEditBcc->text().isEmpty())
        ui->sendButton->setEnabled(false);
}

void SendMailForm::updateButtons()
{
    // A stored message can be sent or saved only while this window holds its lock.
    if (busy || (!isNewMessage && !lockedByComposer)) {
        ui->sendButton->setEnabled(false);
        ui->saveToDraftButton->setEnabled(false);
        return;
    }
    ui->sendButton->setEnabled(
        !ui->lineEditTo->text().isEmpty() || !ui->lineEditCc->text().isEmpty() || !ui->lineEditBcc->text().isEmpty());
    ui->saveToDraftButton->setEnabled(!ui->lineEditSubject->text().isEmpty() || !editor->toPlainText().isEmpty());
}

bool SendMailForm::containsAddress(const QString &text)
{
    return !Utils::extractEmailAddress(text).isEmpty();
}

QStringList SendMailForm::splitRecipients(const QString &fieldText) const
{
    const QStringList parts = fieldText.split(separator(), Qt::SkipEmptyParts);
    QStringList entries;
    for (int i = 0; i < parts.size(); ++i) {
        QString entry = parts.at(i);
        // "Doe, Ann <address>" starts as "Doe", which holds no address, so the next part is added.
        // Text without an address at the end of the field stays an entry of its own.
        while (!containsAddress(entry) && i + 1 < parts.size()) {
            const QString spaced = entry + QLatin1String(", ") + parts.at(i + 1);
            entry = fieldText.contains(spaced) ? spaced : entry + QLatin1Char(',') + parts.at(i + 1);
            ++i;
        }
        entries << entry.simplified();
    }
    return entries;
}

QList<QPair<QString, int>> SendMailForm::typedRecipients() const
{
    QList<QPair<QString, int>> entries;
    const QList<QPair<QLineEdit *, int>> fields
        = { { ui->lineEditTo, Address::To }, { ui->lineEditCc, Address::Cc }, { ui->lineEditBcc, Address::Bcc } };
    for (const auto &field : fields) {
        if (field.first->text().isEmpty())
            continue;
        for (const QString &entry : splitRecipients(field.first->text()))
            entries.append({ entry, field.second });
    }
    return entries;
}

// An entry typed in both To and Cc keeps both types, but the typing order is lost.
QMultiHash<QString, int> SendMailForm::recipientEntries() const
{
    QMultiHash<QString, int> entries;
    for (const auto &entry : typedRecipients())
        entries.insert(entry.first, entry.second);
    return entries;
}

bool SendMailForm::isServiceAddress(const QString &address) const
{
    // The send path has asked the registry once, off the GUI thread.
    const auto known = classifiedService.constFind(address);
    if (known != classifiedService.constEnd())
        return known.value();
    // The answer is not cached here, so an address the send path has not classified is tested
    // again on each call.
    return Utils::isNorvaneAccount(address);
}

RecipientGroups SendMailForm::groupRecipients(const QStringList &failed) const
{
    RecipientGroups groups;
    const QList<QPair<QLineEdit *, int>> fields
        = { { ui->lineEditTo, Address::To }, { ui->lineEditCc, Address::Cc }, { ui->lineEditBcc, Address::Bcc } };
    for (const auto &field : fields) {
        if (field.first->text().isEmpty())
            continue;
        for (const QString &entry : splitRecipients(field.first->text())) {
            const QString address = Utils::extractEmailAddress(entry);
            // Failure is tested first and wins over service membership. The comparison uses the
            // bare address, while the groups keep the entry as written, name included.
            if (failed.contains(address))
                groups.wrong.insert(entry, field.second);
            else if (isServiceAddress(address))
                groups.serviceUsers.insert(entry, field.second);
            else
                groups.outOfNetwork.insert(entry, field.second);
        }
    }
    return groups;
}
