#pragma once

#include "Address.h"
#include "Email.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

class QUrl;
class QWebView;

// Renders one stored message, or the conversation it belongs to, into a web
// view owned by a window (the viewer, the main window's preview). The view's
// page must be a MessagePage with a NetworkAccessManager: the page runs no
// JavaScript, so the collapsible conversation heads and the "..." button of
// the first quoted block are links of the "click:" scheme that the owner
// passes back to handleToggleLink(). Every body goes through HtmlSanitizer
// and every header value is escaped before it reaches the page.
class MessageContentEditor : public QObject
{
    Q_OBJECT

public:
    // What the page of one message shows from the store: read() gathers it
    // on any thread (the engine gives each thread its own store connection),
    // show() builds the page from it alone on the view's thread.
    struct Content
    {
        Email email;
        // The conversation's other messages as the page shows them: readable,
        // one per Message-ID, not the shown message's; oldest first.
        QList<Email> members;
        // Whether the settings let every message load its remote content.
        bool remoteContentAllowedForAll = false;
        // The recipients of the shown (expanded) message.
        QList<Address> addresses;
        // The stored part files of every message on the page: what it may load.
        QStringList partFiles;
    };

    explicit MessageContentEditor(QWebView *view, QObject *parent = nullptr);

    static Content read(const Email &email);
    void show(const Content &content);
    // read() and show() at once, on the view's thread.
    void setEmail(const Email &email);
    // Shows a made-up conversation block once, laid out and painted off the
    // screen, and empties the page again: the web engine's first parse,
    // style and font work is done then rather than at the first message
    // shown. For an empty view only.
    void warmUp();
    // The same in steps (from 0), each a part of the work, for one event
    // each: whether a step `step + 1` follows.
    bool warmUpStep(int step);

    // Expands or collapses a conversation block ("click:toggle-head-<id>")
    // or a quoted block ("click:toggle-quote-<n>") of the view's page; true
    // when the URL was such a link.
    static bool handleToggleLink(QWebView *view, const QUrl &url);
    // A plain-text body as the page shows it: "<" and ">" escaped, line
    // breaks as "<br>", web and mail addresses as links.
    static QString plainTextToHtml(const QString &text);
    // The sending date (else the received date) as the message list writes
    // it, with the time added for a date of today.
    static QString headDateText(const Email &email);

private:
    void setRemoteContentBlocked(bool blocked);
    void showSingleMessage(const Email &email);
    static QList<Email> conversationMembers(const Email &email);
    void showConversation(const Content &content);
    // A collapsed block, or the expanded one with its recipients.
    void appendMessageBlock(const Email &email, bool expanded, const QList<Address> &addresses = {});
    QString bodyHtml(const Email &email) const;
    void appendToBody(const QString &html);
    void collapseBlockquotes();

    QWebView *m_view;
};
