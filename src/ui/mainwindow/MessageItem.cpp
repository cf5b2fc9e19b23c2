/*
 * Derives what a row displays from the stored message: local dates, recipients and preview, where
 * a member set through setMember() takes precedence over the message's own text.
 */
#include "MessageItem.h"

#include "DisplayTexts.h"

#include <QStringList>
#include <QTextDocument>

QDateTime MessageItem::sendingDate() const
{
    return m_email.sendingDate().toLocalTime();
}

QDateTime MessageItem::receivedDate() const
{
    return m_email.receivedDate().toLocalTime();
}

QString MessageItem::previewText() const
{
    if (!m_memberSender.isEmpty())
        return m_memberPreview;
    return m_email.emailHtml().isEmpty() ? m_email.emailText() : m_email.emailHtml();
}

QString MessageItem::shortPreview() const
{
    // The cached text lasts until setEmail() or setMember() clears the flag; an empty preview also
    // counts as made.
    if (!m_shortPreviewMade) {
        QTextDocument document;
        document.setHtml(previewText().simplified());
        // Whitespace is collapsed before the cut, so runs of blanks don't use up the 200
        // characters.
        m_shortPreview = document.toPlainText().simplified().left(200);
        m_shortPreviewMade = true;
    }
    return m_shortPreview;
}

QString MessageItem::recipientsText() const
{
    QString to;
    QString cc;
    QString bcc;
    addressesToStrings(m_addresses, to, cc, bcc);
    return to;
}

void MessageItem::setEmail(const Email &email)
{
    m_email = email;
    m_shortPreviewMade = false;
    m_shortPreview.clear();
}
