/*
 * Completes the last entry of a comma-separated recipient line while the user types. keyPressEvent
 * lets the line edit take the key first, cuts out the last entry with currentEntry and has the
 * completer show its matches. A chosen match comes back through insertCompletion, which replaces
 * that entry and expands a group name into addresses. The completer is wired up by hand, so
 * QLineEdit's own completion takes no part.
 */
#include "CompleterLineEdit.h"

#include "Contact.h"
#include "CustomCompleter.h"
#include "Manager.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QRegularExpression>
#include <QScrollBar>

namespace {

const QRegularExpression &separator()
{
    static const QRegularExpression expression(QStringLiteral(",\\s?"));
    return expression;
}

bool isShortcut(const QKeyEvent *event)
{
    return (event->modifiers() & Qt::ControlModifier) && event->key() == Qt::Key_E;
}

} // namespace

CompleterLineEdit::CompleterLineEdit(QWidget *parent)
    : QLineEdit(parent)
{
    setAttribute(Qt::WA_InputMethodEnabled, false);
}

CompleterLineEdit::~CompleterLineEdit() = default;

void CompleterLineEdit::setCompleter(QCompleter *completer)
{
    if (m_completer) {
        // The old completer is cut off at once but deleted later from the event loop, so it must
        // not be the object passed in.
        QObject::disconnect(m_completer, nullptr, this, nullptr);
        m_completer->deleteLater();
    }
    m_completer = completer;
    if (!m_completer)
        return;
    m_completer->setWidget(this);
    connect(m_completer, QOverload<const QString &>::of(&QCompleter::activated), this,
        &CompleterLineEdit::insertCompletion);
    // Ahead of the completer's own filter, which closes the popup on a click
    // outside it and swallows that click.
    m_completer->popup()->installEventFilter(this);
}

bool CompleterLineEdit::eventFilter(QObject *watched, QEvent *event)
{
    // The open popup holds the mouse: a click into another field of the
    // window reaches the popup, which only closes. The field clicked gets
    // the focus, so that what is typed next goes there, not here.
    if (m_completer && watched == m_completer->popup() && event->type() == QEvent::MouseButtonPress) {
        QAbstractItemView *popup = m_completer->popup();
        const auto *press = static_cast<QMouseEvent *>(event);
        if (!popup->rect().contains(press->pos())) {
            popup->hide();
            QWidget *target = QApplication::widgetAt(press->globalPos());
            // StrongFocus and WheelFocus contain the ClickFocus bit too. Only the focus moves: the
            // press is consumed, so a button under it is not clicked.
            if (target && target != this && target->window() == window() && target->isEnabled()
                && (target->focusPolicy() & Qt::ClickFocus))
                target->setFocus(Qt::MouseFocusReason);
            return true;
        }
    }
    return QLineEdit::eventFilter(watched, event);
}

QString CompleterLineEdit::currentEntry(const QString &text, bool keepEmptyParts)
{
    const QStringList parts = text.split(separator(), keepEmptyParts ? Qt::KeepEmptyParts : Qt::SkipEmptyParts);
    if (parts.isEmpty())
        return QString();
    QString entry = parts.last();
    static const QRegularExpression quoted(QStringLiteral("\"[^\"]*"));
    if (entry.contains(QLatin1Char('"')) && parts.size() >= 2 && quoted.match(parts.at(parts.size() - 2)).hasMatch())
        entry = parts.at(parts.size() - 2) + QLatin1String(", ") + entry;
    return entry;
}

QString CompleterLineEdit::groupAddresses(const QString &groupName)
{
    bool ok = false;
    const AddressGroup group = Manager::instance()->addressGroup(groupName, &ok);
    if (!ok || !group.isValid())
        return QString();
    QStringList entries;
    for (int contactId : group.contactIds()) {
        const Contact contact = Manager::instance()->contact(contactId, &ok);
        if (!ok || !contact.isValid())
            continue;
        QString name = contact.displayAs();
        if (name.isEmpty() && !contact.firstName().isEmpty()) {
            name = contact.firstName();
            if (!contact.lastName().isEmpty())
                name += QLatin1Char(' ') + contact.lastName();
        }
        entries << (name.isEmpty() ? contact.emailHome() : QStringLiteral("%1 <%2>").arg(name, contact.emailHome()));
    }
    return entries.join(QLatin1String(", "));
}

void CompleterLineEdit::insertCompletion(const QString &completion)
{
    QString current = text();
    const QString entry = currentEntry(current, false);
    current.chop(entry.size());
    // An "@" marks an address; a completion without one is looked up as a group name.
    const QString inserted = completion.contains(QLatin1Char('@')) ? completion : groupAddresses(completion);
    current += inserted;
    if (!current.isEmpty())
        current += QLatin1String(", ");
    setText(current);
    setCursorPosition(current.size());
}

void CompleterLineEdit::keyPressEvent(QKeyEvent *event)
{
    if (m_completer && m_completer->popup() && m_completer->popup()->isVisible()) {
        switch (event->key()) {
        case Qt::Key_Escape:
        case Qt::Key_Tab:
        case Qt::Key_Backtab:
        case Qt::Key_Return:
        case Qt::Key_Enter:
            // An ignored key goes back to the completer, which then accepts the current row or
            // closes the popup.
            event->ignore();
            return;
        default:
            break;
        }
    }

    const bool shortcut = isShortcut(event);
    if (!shortcut)
        QLineEdit::keyPressEvent(event);
    if (!m_completer)
        return;

    const Qt::KeyboardModifiers plain = Qt::ControlModifier | Qt::ShiftModifier | Qt::KeypadModifier;
    // A key held with Alt or Meta alone closes the popup, while Ctrl, Shift and keypad keys go on
    // to complete.
    if (!shortcut && !(event->modifiers() & plain) && event->modifiers() != Qt::NoModifier) {
        m_completer->popup()->hide();
        return;
    }

    // Read after the base class has handled the key, so that the new character is included. Empty
    // parts are kept, so a line ending in ", " has an empty entry and closes the popup.
    const QString entry = currentEntry(text(), true);
    if (entry.isEmpty()) {
        m_completer->popup()->hide();
        return;
    }
    if (auto *custom = qobject_cast<CustomCompleter *>(m_completer))
        custom->update(entry);
    else {
        m_completer->setCompletionPrefix(entry);
        m_completer->complete(QRect());
    }
    // The first match is made current so that Enter takes it without an arrow key; the matches
    // must be in place before this.
    m_completer->popup()->setCurrentIndex(m_completer->completionModel()->index(0, 0));
    QAbstractItemView *popup = m_completer->popup();
    // Given an empty rectangle, complete() uses the width of the field, so the popup is resized to
    // its entries afterwards.
    popup->resize(popup->sizeHintForColumn(0) + popup->verticalScrollBar()->sizeHint().width(), popup->height());
}
