/*
 * Fills a mail store with known rows and scripts the replies to dialogs, so that a composer can be
 * driven without a user. build() clears the data directory, starts the manager through
 * AddressBookFixture, then inserts accounts, contacts, groups, a folder and messages in an order
 * that lets later rows use the ids of earlier ones. Those ids are kept in the single struct
 * returned by ids(). The last helpers find widgets inside a form and wait for its web page before
 * the HTML is read.
 */
#pragma once

// Shared by the composer tests: a fresh store with two accounts, contacts, a
// group, a conversation and a message with attachments in a custom folder,
// built through the engine facade; a prompt that answers from a script; and
// a composer shown in an active window.

#include "AddressBookFixture.h"
#include "FileNames.h"
#include "Manager.h"
#include "SendMailForm.h"
#include "UserPrompt.h"
#include "Utils.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QWebFrame>
#include <QWebPage>
#include <QWebView>
#include <QtTest>

#include <functional>

// Answers questions from a script (Yes unless told otherwise) and records
// every box and dialog.
class ComposerPrompt : public UserPrompt
{
public:
    void warning(QWidget *, const QString &title, const QString &text) override
    {
        asked << QStringLiteral("warning|%1|%2").arg(title, text);
    }
    void information(QWidget *, const QString &title, const QString &text) override
    {
        asked << QStringLiteral("information|%1|%2").arg(title, text);
    }
    bool question(QWidget *, const QString &title, const QString &text) override
    {
        asked << QStringLiteral("question|%1|%2").arg(title, text);
        // Queued answers go first and answerYes decides only once the queue is empty: with answers
        // { false }, the first question gets false and the second true.
        return answers.isEmpty() ? answerYes : answers.takeFirst();
    }
    // A Save/Discard/Cancel box: Save for yes, Discard for no, or the escape
    // button (Cancel) when pressEscape is set.
    QMessageBox::StandardButton messageBox(QWidget *, QMessageBox::Icon, const QString &title, const QString &text,
        QMessageBox::StandardButtons buttons, QMessageBox::StandardButton, QMessageBox::StandardButton escape) override
    {
        asked << QStringLiteral("box|%1|%2").arg(title, text);
        // Checked before the queue is touched, so an escaped box leaves the scripted answers for
        // later prompts. The flag stays set until the test clears it.
        if (pressEscape)
            return escape;
        const bool yes = answers.isEmpty() ? answerYes : answers.takeFirst();
        if (buttons.testFlag(QMessageBox::Save))
            return yes ? QMessageBox::Save : QMessageBox::Discard;
        return yes ? QMessageBox::Yes : QMessageBox::No;
    }
    QStringList openFileNames(QWidget *, const QString &caption, const QString &dir, const QString &filter) override
    {
        asked << QStringLiteral("files|%1|%2").arg(caption, filter);
        // The starting directory is kept out of the log entry, so comparing the log does not
        // depend on a machine's paths.
        filesDir = dir;
        return files;
    }
    int exec(QDialog *dialog) override
    {
        asked << QStringLiteral("exec|%1").arg(dialog->windowTitle());
        // The callback gets the dialog unshown and can inspect or fill it before choosing the
        // result code.
        return onExec ? onExec(dialog) : QDialog::Rejected;
    }

    QStringList asked;
    bool answerYes = true;
    bool pressEscape = false;
    // Shared by question() and messageBox(), so queue the replies in the order the prompts will
    // appear, whichever kind they are.
    QList<bool> answers;
    QStringList files;
    QString filesDir;
    std::function<int(QDialog *)> onExec;
};

namespace ComposerFixture {

// Row ids set by build(); 0 means the row has not been added yet.
struct Ids
{
    int alice = 0; // alice@x.org
    int carol = 0; // carol@y.org
    int book = 0;
    int bob = 0; // contact
    int dana = 0; // contact
    int folder = 0; // custom folder of alice
    int incoming = 0; // a message to reply to (inbox of alice)
    int plain = 0; // a plain-text message without sending date
    int withFiles = 0; // a message with two attachments in the custom folder
    int conversationReply = 0; // a reply in the conversation of incoming
};

inline Ids &ids()
{
    static Ids stored;
    return stored;
}

inline QString writeFile(const QString &path, const QByteArray &data)
{
    // QFile::open() does not create missing parent folders, so they are made first.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(data) != data.size())
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

// A stored (plain store: the file as it is) attachment of a message.
inline int storeAttachment(int emailId, const QString &name, const QByteArray &data, int type = 1)
{
    // A fresh uuid gives each file its own path, so attachments with equal names cannot overwrite
    // each other. The file is written before its row is added.
    const QString relative = relativeStoragePath(Utils::newUuid());
    writeFile(Utils::filesDirFilePath(relative), data);
    Attachment attachment(0, emailId, relative, name, type, true);
    if (!Manager::instance()->addAttachment(&attachment))
        qFatal("cannot add an attachment");
    return attachment.id();
}

// Goes straight to Manager::instance(), so AddressBookFixture::manager() must have opened the
// store beforehand. The address doubles as the profile name.
inline int addAccount(const QString &email, int type = 0)
{
    Profile profile;
    profile.setProfileName(email);
    profile.setEmail(email);
    profile.setIsActiveProfile(true);
    profile.setType(type);
    if (!Manager::instance()->addProfile(&profile))
        qFatal("cannot add the account %s", qPrintable(email));
    return profile.id();
}

inline void addAddress(int emailId, const QString &address, const QString &alias, int type)
{
    Address row;
    row.setEmailId(emailId);
    row.setAddress(address);
    row.setAlias(alias);
    row.setType(type);
    if (!Manager::instance()->addAddress(&row))
        qFatal("cannot add an address");
}

// Adds the message row only; recipients and attachments follow, using the returned id. The type is
// InboxEmail even when a custom folder is given, and the dates are fixed in UTC so that text
// derived from them is repeatable.
inline int addMessage(int profileId, const QString &from, const QString &subject, const QString &html,
    const QString &text, const QString &messageId, const QStringList &references = {},
    const QStringList &inReplyTo = {}, int folder = 0, bool sendingDate = true)
{
    Email email;
    email.setProfileId(profileId);
    email.setFromAddress(from);
    email.setSubject(subject);
    email.setEmailHtml(html);
    email.setEmailText(text);
    email.setHdrMessageId(messageId);
    email.setHdrReferences(references);
    email.setHdrInReplyTo(inReplyTo);
    email.setCustomFolderId(folder);
    email.setType(InboxEmail);
    if (sendingDate)
        email.setSendingDate(QDateTime(QDate(2026, 3, 4), QTime(10, 20), Qt::UTC));
    email.setReceivedDate(QDateTime(QDate(2026, 3, 5), QTime(11, 30), Qt::UTC));
    if (!Manager::instance()->addEmail(&email))
        qFatal("cannot add a message");
    return email.id();
}

// The fixture store; call once from initTestCase.
inline void build()
{
    // Deletes the whole base directory, so it must belong to the test alone. This has to come
    // before the manager opens its store there, or rows from an earlier run would remain.
    QDir(Utils::baseDir()).removeRecursively();
    AddressBookFixture::manager();
    Ids &s = ids();
    s.alice = addAccount(QStringLiteral("alice@x.org"));
    s.carol = addAccount(QStringLiteral("carol@y.org"));

    s.book = AddressBookFixture::addBook(QStringLiteral("Friends"));
    Contact bob;
    bob.setAddressBookId(s.book);
    bob.setFirstName(QStringLiteral("Bob"));
    bob.setLastName(QStringLiteral("Stone"));
    bob.setDisplayAs(QStringLiteral("Bob Stone"));
    bob.setEmailHome(QStringLiteral("bob@x.org"));
    bob.setEmailWork(QStringLiteral("bob@work.org"));
    Manager::instance()->addContact(&bob);
    s.bob = bob.id();
    // Unlike Bob, Dana has no display name and no work address, so the pair covers contacts with
    // and without them.
    Contact dana;
    dana.setAddressBookId(s.book);
    dana.setFirstName(QStringLiteral("Dana"));
    dana.setLastName(QStringLiteral("Quist"));
    dana.setEmailHome(QStringLiteral("dana@y.org"));
    Manager::instance()->addContact(&dana);
    s.dana = dana.id();
    AddressBookFixture::addContact(s.book, QStringLiteral("user+tag@x.org"));
    // This address and the next differ only by a dot, so a lookup that ignores punctuation would
    // mix them up.
    AddressBookFixture::addContact(s.book, QStringLiteral("ab@x.org"));
    AddressBookFixture::addContact(s.book, QStringLiteral("a.b@x.org"));
    Contact quoted;
    quoted.setAddressBookId(s.book);
    // The quotes are part of the stored name, and splitting a recipient list at every comma would
    // cut it in two.
    quoted.setDisplayAs(QStringLiteral("\"Stone, Ann\""));
    quoted.setEmailHome(QStringLiteral("ann@x.org"));
    Manager::instance()->addContact(&quoted);
    AddressGroup team;
    team.setAddressBookId(s.book);
    team.setGroupName(QStringLiteral("Team"));
    // Members are given by id, so both contacts must be added before the group.
    team.setContactIds({ s.bob, s.dana });
    Manager::instance()->addAddressGroup(&team);
    AddressGroup empty;
    empty.setAddressBookId(s.book);
    empty.setGroupName(QStringLiteral("Nobody"));
    Manager::instance()->addAddressGroup(&empty);

    CustomFolder folder;
    folder.setProfileId(s.alice);
    folder.setName(QStringLiteral("Projects"));
    Manager::instance()->addCustomFolder(&folder);
    s.folder = folder.id();

    // The subject contains literal markup: inserted into HTML without escaping, it would show a
    // bold "&" instead of the tags and entity.
    s.incoming = addMessage(s.alice, QStringLiteral("Eve <eve@z.org>"), QStringLiteral("Plan <b>&amp;</b> more"),
        QStringLiteral("<p>Hello <i>Alice</i></p>"), QStringLiteral("Hello Alice"), QStringLiteral("m1@z.org"),
        { QStringLiteral("m0@z.org") }, { QStringLiteral("m0@z.org") });
    // The account's own address, a second To with an alias and a Cc make replying to the sender
    // differ from replying to all.
    addAddress(s.incoming, QStringLiteral("alice@x.org"), QString(), Address::To);
    addAddress(s.incoming, QStringLiteral("c@z.org"), QStringLiteral("Cee"), Address::To);
    addAddress(s.incoming, QStringLiteral("d@z.org"), QString(), Address::Cc);

    s.conversationReply
        = addMessage(s.alice, QStringLiteral("c@z.org"), QStringLiteral("RE: Plan"), QStringLiteral("<p>ok</p>"),
            QStringLiteral("ok"), QStringLiteral("m2@z.org"), {}, { QStringLiteral("m1@z.org") });
    addAddress(s.conversationReply, QStringLiteral("alice@x.org"), QString(), Address::To);

    // No HTML, message id or sending date; the text mixes angle brackets with both \r\n and \n
    // line ends, which matter when it is turned into HTML.
    s.plain = addMessage(s.alice, QStringLiteral("f@z.org"), QStringLiteral("Plain"), QString(),
        QStringLiteral("a < b > c\r\nnext line\nlast"), QString(), {}, {}, 0, false);
    addAddress(s.plain, QStringLiteral("alice@x.org"), QString(), Address::To);

    s.withFiles = addMessage(s.alice, QStringLiteral("g@z.org"), QStringLiteral("Files"),
        QStringLiteral("<p>two files</p>"), QStringLiteral("two files"), QStringLiteral("m3@z.org"), {}, {}, s.folder);
    addAddress(s.withFiles, QStringLiteral("alice@x.org"), QString(), Address::To);
    // The literals are stored without their terminating zero, giving files of 8 and 5 bytes.
    storeAttachment(s.withFiles, QStringLiteral("report.pdf"), "PDF-DATA");
    storeAttachment(s.withFiles, QStringLiteral("notes.txt"), "NOTES");
}

// The composer's widgets by object name.
template <typename T> T *child(QWidget *form, const char *name)
{
    // Both the type and the object name must match, at any depth below the form; a mismatch ends
    // the run here instead of handing back null.
    T *found = form->findChild<T *>(QLatin1String(name));
    if (!found)
        qFatal("no child %s", name);
    return found;
}

// Gives null if the form has no web view; waitForPage() and bodyHtml() need a form that has one.
inline QWebView *webView(QWidget *form)
{
    return form->findChild<QWebView *>();
}

// Waits until the composer's page has loaded what it was given.
inline bool waitForPage(QWidget *form)
{
    QWebFrame *frame = webView(form)->page()->mainFrame();
    // Up to 100 tries with 20 ms pauses, so about two seconds before giving up. qWait() keeps
    // processing events, which the page needs to go on loading.
    for (int i = 0; i < 100; ++i) {
        if (frame->evaluateJavaScript(QStringLiteral("document.readyState")).toString() == QLatin1String("complete"))
            return true;
        QTest::qWait(20);
    }
    return false;
}

// Serialises the document as it stands now, so call waitForPage() first.
inline QString bodyHtml(QWidget *form)
{
    return webView(form)->page()->mainFrame()->toHtml();
}

} // namespace ComposerFixture
