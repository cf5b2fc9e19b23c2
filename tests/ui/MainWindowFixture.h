/*
 * Runs the whole main window on an emptied profile and drives it with scripted answers. A test
 * calls freshProfile() with its prompt, then startedWindow(); the prompt has to outlive the
 * window, which keeps asking it. Folders are then reached by their position in the account tree,
 * while waitForLabel() and showArrivals() let the window catch up with changes. Mail and accounts
 * for the store come from message(), which only builds an object, and addAccount(), which stores
 * one through the Manager singleton.
 */
#pragma once

// A started main window over a fresh store, with a prompt that records every
// box, dialog and menu and answers them from a script.

#include "MainWindow.h"
#include "Manager.h"
#include "ScriptedPrompt.h"
#include "StoreCheckSchedule.h"
#include "StoreDamage.h"
#include "UserSettingsFile.h"
#include "Utils.h"

#include <QAction>
#include <QDialog>
#include <QLabel>
#include <QMenu>
#include <QSettings>
#include <QStandardItemModel>
#include <QTreeView>
#include <QtTest>

#include <functional>
#include <memory>

// Adds dialogs and menus to the inherited script. Warnings, plain questions and text inputs still
// run the ScriptedPrompt methods and share its boxes and answerYes.
class WindowPrompt : public ScriptedPrompt
{
public:
    QMessageBox::StandardButton messageBox(QWidget *, QMessageBox::Icon, const QString &title, const QString &text,
        QMessageBox::StandardButtons buttons, QMessageBox::StandardButton, QMessageBox::StandardButton) override
    {
        boxes << QStringLiteral("box|%1|%2").arg(title, text);
        // Save is tested before Yes, so a box offering both is answered with Save or Discard. A
        // Save/Discard/Cancel box gets Discard for no, not Cancel.
        if (buttons & QMessageBox::Save)
            return answerYes ? QMessageBox::Save : QMessageBox::Discard;
        if (buttons & QMessageBox::Yes)
            return answerYes ? QMessageBox::Yes : QMessageBox::No;
        return QMessageBox::Ok;
    }
    int exec(QDialog *dialog) override
    {
        // The class name is logged rather than the title, so the record does not depend on the
        // wording or language of the window.
        dialogs << QString::fromLatin1(dialog->metaObject()->className());
        return onDialog ? onDialog(dialog) : int(QDialog::Rejected);
    }
    // Picks the entry whose path of texts ("Move to/Account/Folder") is
    // menuChoice; records the top-level entries.
    QAction *execMenu(QMenu *menu, const QPoint &) override
    {
        lastMenu.clear();
        for (QAction *action : menu->actions()) {
            // The suffix exists only in the record: a disabled "Delete" is logged as "Delete
            // (disabled)", while menuChoice has to hold the bare text.
            if (!action->isSeparator())
                lastMenu << action->text() + (action->isEnabled() ? QString() : QStringLiteral(" (disabled)"));
        }
        return find(menu, menuChoice.split(QLatin1Char('/')));
    }
    // Takes one text off the path per menu level: for "Move to/Ann/Inbox" it matches "Move to"
    // here and searches its submenu for Ann, then Inbox. Texts must match exactly, including any
    // "&" mnemonic. The first match with a submenu decides; later entries of the same text are not
    // tried.
    static QAction *find(QMenu *menu, QStringList path)
    {
        if (path.isEmpty())
            return nullptr;
        const QString first = path.takeFirst();
        for (QAction *action : menu->actions()) {
            if (action->text() != first)
                continue;
            if (path.isEmpty())
                return action;
            if (action->menu())
                return find(action->menu(), path);
        }
        return nullptr;
    }
    // inputGiven and inputText are not touched, so a test that changes them has to set them back
    // itself.
    void reset()
    {
        boxes.clear();
        dialogs.clear();
        lastMenu.clear();
        menuChoice.clear();
        onDialog = nullptr;
        answerYes = true;
    }

    QStringList dialogs;
    QStringList lastMenu;
    QString menuChoice;
    std::function<int(QDialog *)> onDialog;
};

namespace WindowFixture {

// A fixed probe gives the same answer on every desktop the tests run on.
inline bool noTray()
{
    return false;
}

// Empties the application's folders and marks the first start done.
inline void freshProfile(WindowPrompt *prompt)
{
    // Emptying comes first, so that settings written further down are not deleted again if they
    // lie below this folder.
    QDir(Utils::baseDir()).removeRecursively();
    // The store file of the last test, damaged or not, is gone, and with it
    // its record of checks.
    StoreDamage::reset();
    StoreCheckSchedule::resetWriteFailures();
    UserPrompt::install(prompt);
    MainWindow::setTrayProbe(&noTray);
    QSettings settings(UserSettingsFile::userSettingsFilePath(), QSettings::IniFormat);
    // The value reaches the file at the latest when settings is destroyed on return, so a window
    // created afterwards can read it.
    settings.setValue(QLatin1String(UserSettingsFile::firstStartKey), false);
}

// The window is not shown from here: the wait runs the event loop until the window has made itself
// visible. After 30 seconds without that the result is null and the window is destroyed.
inline std::unique_ptr<MainWindow> startedWindow()
{
    auto window = std::make_unique<MainWindow>();
    if (!QTest::qWaitFor([&] { return window->isVisible(); }, 30000))
        return nullptr;
    return window;
}

inline QTreeView *treeView(MainWindow *window)
{
    return window->findChild<QTreeView *>(QStringLiteral("accountsTreeView"));
}

inline QStandardItemModel *tree(MainWindow *window)
{
    // The cast gives null if the view is ever put on a proxy model, and the helpers built on it
    // would then fail.
    return qobject_cast<QStandardItemModel *>(treeView(window)->model());
}

// Both numbers count from 0: account 0, row 2 is the third folder of the first account. Neither is
// checked, so the node must exist.
inline QStandardItem *folderNode(MainWindow *window, int account, int row)
{
    return tree(window)->item(account)->child(row);
}

inline void selectFolder(MainWindow *window, int account, int row)
{
    // Sets the current index and the selection in one step. A folder that is already current gives
    // no new currentChanged signal.
    treeView(window)->selectionModel()->setCurrentIndex(
        folderNode(window, account, row)->index(), QItemSelectionModel::ClearAndSelect);
}

inline QString waitForLabel(MainWindow *window, const QString &text, int ms = 10000)
{
    auto *label = window->findChild<QLabel *>(QStringLiteral("emailCountLabel"));
    // The outcome of the wait is dropped on purpose: the caller compares the returned text, so a
    // failed test shows what the label really said.
    QTest::qWaitFor([&] { return label->text() == text; }, ms);
    return label->text();
}

// Lets the window show the incoming messages reported so far (it does so
// once for all that were reported together, after they were).
inline void showArrivals(MainWindow *window)
{
    // MetaCall events carry queued slot calls. Only those posted to the window itself are
    // delivered; other events stay in the queue.
    QCoreApplication::sendPostedEvents(window, QEvent::MetaCall);
}

inline Email message(int profileId, int type, const QString &subject, const QString &from, int minutes)
{
    Email email;
    email.setProfileId(profileId);
    email.setType(type);
    email.setSubject(subject);
    email.setFromAddress(from);
    email.setEmailText(subject);
    const QDateTime date = QDateTime(QDate(2020, 3, 1), QTime(8, 0), Qt::UTC).addSecs(60 * minutes);
    email.setSendingDate(date);
    email.setReceivedDate(date);
    email.setHdrMessageId(QStringLiteral("<%1.%2@example.org>").arg(subject).arg(minutes));
    email.setIsRead(true);
    return email;
}

// The id is read back from the local profile once it has been added; 0 means that adding failed.
inline int addAccount(const QString &address, const QString &name, int type)
{
    Profile profile;
    profile.setProfileName(name);
    profile.setEmail(address);
    profile.setType(type);
    profile.setIsActiveProfile(true);
    return Manager::instance()->addProfile(&profile) ? profile.id() : 0;
}

} // namespace WindowFixture
