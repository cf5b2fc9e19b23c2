/*
 * Fills a freshly started engine with mail for tests of reading, printing and saving. The steps
 * build on each other: startEngine() gives the manager, addAccount() an account id, addMessage()
 * takes that id and returns a message id, and addAttachment() hangs a file on that message. A
 * failed step gives null or 0, to be checked before going on. ReadingPrompt logs what the user
 * would be asked and returns preset answers; the test installs it itself.
 */
#pragma once

// Shared by the reading tests: a started engine with one account, messages
// added through it, and a prompt that answers from a script.
#include "Address.h"
#include "Attachment.h"
#include "Email.h"
#include "Manager.h"
#include "Profile.h"
#include "UserPrompt.h"
#include "Utils.h"

#include <QDir>
#include <QPrinter>
#include <QSignalSpy>
#include <QStringList>

#include <functional>

class ReadingPrompt : public UserPrompt
{
public:
    void warning(QWidget *, const QString &title, const QString &text) override
    {
        boxes << QStringLiteral("warning|%1|%2").arg(title, text);
    }
    void information(QWidget *, const QString &title, const QString &text) override
    {
        boxes << QStringLiteral("information|%1|%2").arg(title, text);
    }
    bool question(QWidget *, const QString &title, const QString &text) override
    {
        boxes << QStringLiteral("question|%1|%2").arg(title, text);
        return answerYes;
    }
    QString saveFileName(QWidget *, const QString &caption, const QString &, const QString &) override
    {
        boxes << QStringLiteral("save|%1").arg(caption);
        // Empty unless set, which is how a file dialog reports that it was cancelled.
        return saveAnswer;
    }
    // The print dialog: prints into a PDF file, named as the current dialog
    // names it or with the older "FILE:" form.
    bool printDialog(QPrinter *printer, QWidget *) override
    {
        boxes << QStringLiteral("print");
        if (!printAnswer.isEmpty()) {
            // Setting the format explicitly gives PDF output even for a name that does not end in
            // ".pdf". With an empty printAnswer the printer is left untouched and the dialog
            // counts as cancelled.
            printer->setOutputFormat(QPrinter::PdfFormat);
            printer->setOutputFileName(printAnswer);
        }
        return !printAnswer.isEmpty();
    }

    // A pop-up menu: reported to onMenu, then dismissed.
    QAction *execMenu(QMenu *menu, const QPoint &) override
    {
        boxes << QStringLiteral("menu");
        // The menu is complete at this point, so onMenu can inspect or trigger its entries. The
        // caller always gets null, as if nothing had been chosen.
        if (onMenu)
            onMenu(menu);
        return nullptr;
    }

    QMessageBox::StandardButton messageBox(QWidget *, QMessageBox::Icon, const QString &title, const QString &text,
        QMessageBox::StandardButtons, QMessageBox::StandardButton, QMessageBox::StandardButton) override
    {
        boxes << QStringLiteral("box|%1|%2").arg(title, text);
        // Returned whichever buttons the box offers, and independent of answerYes, which serves
        // question() only.
        return boxAnswer;
    }

    QStringList boxes;
    bool answerYes = true;
    QMessageBox::StandardButton boxAnswer = QMessageBox::Yes;
    QString saveAnswer;
    QString printAnswer;
    std::function<void(QMenu *)> onMenu;
};

namespace ReadingFixture {

inline Manager *startEngine()
{
    // Done before the engine is asked for, so that it does not start on files of an earlier run.
    QDir(Utils::baseDir()).removeRecursively();
    Manager *manager = Manager::instance();
    // The spy needs the manager to exist, so this relies on started being emitted later, from the
    // event loop. A start signalled earlier goes unseen, and the call ends in null after 30
    // seconds.
    QSignalSpy started(manager, &Manager::started);
    if (!started.wait(30000))
        return nullptr;
    return manager;
}

inline int addAccount(Manager *manager)
{
    Profile profile;
    profile.setProfileName(QStringLiteral("Ann"));
    // The same address as the default recipient in Message, so a default message is addressed to
    // this account.
    profile.setEmail(QStringLiteral("a@x.org"));
    profile.setType(2);
    profile.setIsActiveProfile(true);
    return manager->addProfile(&profile) ? profile.id() : 0;
}

// The defaults describe a read message to the test account with remote content blocked and both
// bodies empty. The message id is the same for each one, so tests that need to tell messages apart
// have to set it.
struct Message
{
    QString subject = QStringLiteral("subject");
    QString from = QStringLiteral("\"Bob\" <b@x.org>");
    QString text;
    QString html;
    QString messageId = QStringLiteral("<m@x>");
    QStringList references;
    QStringList to { QStringLiteral("Ann <a@x.org>") };
    QStringList cc;
    QStringList bcc;
    int importance = NormalImportance;
    bool read = true;
    bool deleted = false;
    bool blocked = true;
    int minutes = 0;
};

inline int addMessage(Manager *manager, int account, const Message &message)
{
    Email email;
    email.setProfileId(account);
    email.setType(InboxEmail);
    email.setSubject(message.subject);
    email.setFromAddress(message.from);
    email.setEmailText(message.text);
    email.setEmailHtml(message.html);
    email.setHdrMessageId(message.messageId);
    email.setHdrReferences(message.references);
    // A larger minutes value makes a later message: 0 is 08:00 UTC, 75 is 09:15.
    const QDateTime date = QDateTime(QDate(2020, 3, 1), QTime(8, 0), Qt::UTC).addSecs(60 * message.minutes);
    email.setSendingDate(date);
    email.setReceivedDate(date);
    email.setImportance(message.importance);
    email.setIsRead(message.read);
    email.setIsDeleted(message.deleted);
    email.setIsRemoteContentBlocked(message.blocked);
    if (!manager->addEmail(&email))
        return 0;
    // The message is added first because each address row needs its id. An empty list adds no
    // rows, so by default there is a single To row.
    const QList<QPair<QStringList, int>> lists { { message.to, Address::To }, { message.cc, Address::Cc },
        { message.bcc, Address::Bcc } };
    for (const auto &list : lists) {
        for (const QString &text : list.first) {
            Address address;
            address.setEmailId(email.id());
            address.setAddress(text);
            address.setType(list.second);
            manager->addAddress(&address);
        }
    }
    return email.id();
}

// A stored attachment file with its row.
inline int addAttachment(Manager *manager, int emailId, const QString &name, const QByteArray &content)
{
    const QString path = Utils::newStorageFilePath();
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return 0;
    file.write(content);
    // Closing flushes the content to disk before the attachment row that points to it is added.
    file.close();
    Attachment attachment;
    attachment.setEmailId(emailId);
    attachment.setName(name);
    // The row holds the path without the files folder: with "/d/f" as the folder, "/d/f/ab"
    // becomes "/ab". remove() edits in place, hence the copy.
    attachment.setRelativeFilePath(QString(path).remove(Utils::filesDir()));
    attachment.setType(Attachment::FileAttachment);
    attachment.setIsFetched(true);
    return manager->addAttachment(&attachment) ? attachment.id() : 0;
}

// Only creates the folder and builds the path; the caller saves the image and includes the suffix
// in name.
inline QString screenshotPath(const QString &name)
{
    const QString dir = qEnvironmentVariable("NMC_BINARY_DIR", QDir::currentPath()) + "/artefacts/screenshots";
    QDir().mkpath(dir);
    return dir + QLatin1Char('/') + name;
}

} // namespace ReadingFixture
