/*
 * Carries out the remote-content, image and link actions for a web view showing mail. The
 * functions keep no state: the message ids come from the view's properties, the URLs from the data
 * of its page actions, and file access from the page's network manager. openImage and saveImage
 * both go through copyShownImage, so they work on a temporary copy and stop when its URL is empty.
 */
#include "MessageViewActions.h"

#include "InlineImages.h"
#include "Manager.h"
#include "NamedLogger.h"
#include "NetworkAccessManager.h"
#include "StartFolders.h"
#include "UserPrompt.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QFile>
#include <QFileInfo>
#include <QWebPage>
#include <QWebView>

#include <memory>

namespace MessageViewActions {

void setRemoteContentBlocked(QWebView *view, bool blocked, const NamedLogger &logger, const void *context)
{
    // The cast also gives null when the page has a network manager of another class, so that case
    // ends in the warning as well.
    auto *access = qobject_cast<NetworkAccessManager *>(view->page()->networkAccessManager());
    if (!access) {
        logger.warn(context) << "Failed to get Remote content access manager";
        return;
    }
    logger.debug(context) << (blocked ? "block remote content for current message"
                                      : "unblock remote content for current message");
    access->setRemoteContentBlocked(blocked);
}

bool allowRemoteContent(QWebView *view, const NamedLogger &logger, const void *context)
{
    // The shown message comes first and each id is kept once: an emailId of 7 with blockedEmailIds
    // 7, 9 and 0 gives 7, 9. A property that is not set reads as 0 or as an empty list and adds
    // nothing.
    QList<int> ids;
    const int shown = view->property("emailId").toInt();
    if (shown > 0)
        ids << shown;
    for (const QVariant &value : view->property("blockedEmailIds").toList()) {
        const int id = value.toInt();
        if (id > 0 && !ids.contains(id))
            ids << id;
    }
    Manager *manager = Manager::instance();
    for (int id : qAsConst(ids)) {
        bool ok = false;
        // The row itself is not used, only whether it could be read. Ids are handled one by one,
        // so with 7 and 9, an unreadable 9 returns false while 7 keeps the state already stored
        // for it.
        manager->emailRow(id, &ok);
        if (!ok) {
            logger.error(context) << "Can't read Email from DB. emailId =" << id;
            return false;
        }
        manager->setEmailRemoteContentState(id, false);
    }
    return true;
}

QUrl copyShownImage(QWebView *view, const QUrl &url, const NamedLogger &logger, const void *context)
{
    if (!url.isLocalFile()) {
        logger.warn(context) << "Image is not local file. Can't copy it to temp directory";
        return QUrl();
    }
    auto *access = qobject_cast<NetworkAccessManager *>(view->page()->networkAccessManager());
    if (!access) {
        logger.warn(context) << "Failed to get Remote content access manager";
        return QUrl();
    }
    // What the page would not show is not copied either.
    const std::unique_ptr<QIODevice> source(access->openServedFile(url));
    if (!source) {
        logger.warn(context) << "the image is not a part of the shown message:" << url.toString();
        return QUrl();
    }
    return copyImageToTempDir(source.get());
}

void openImage(QWebView *view, const NamedLogger &logger, const void *context)
{
    // WebKit keeps the URL of the picture under the context menu in the action's data. Without one
    // the URL is empty, which is not a local file, so copyShownImage refuses it.
    const QUrl url = view->pageAction(QWebPage::OpenImageInNewWindow)->data().toUrl();
    logger.trace(context) << Q_FUNC_INFO << url.toString();
    const QUrl copy = copyShownImage(view, url, logger, context);
    if (!copy.isEmpty())
        QDesktopServices::openUrl(copy);
}

void saveImage(QWidget *parent, QWebView *view, const NamedLogger &logger, const void *context)
{
    const QUrl url = view->pageAction(QWebPage::DownloadImageToDisk)->data().toUrl();
    logger.trace(context) << Q_FUNC_INFO << url.toString();
    // The copy is made before the dialog opens because its file name is the one offered to the
    // user.
    const QUrl copy = copyShownImage(view, url, logger, context);
    if (copy.isEmpty())
        return;
    const QString name
        = UserPrompt::instance()->saveFileName(parent, QApplication::translate("MessageViewActions", "Save Image"),
            startPath(StartFolder::Downloads, QFileInfo(copy.toLocalFile()).fileName()),
            QApplication::translate("MessageViewActions", "Image Files (*.bmp *.jpg *.jpeg *.gif *.png)"));
    // An empty name means that the dialog was cancelled.
    if (name.isEmpty())
        return;
    // The dialog has asked before replacing a file: replace it.
    if (QFile::exists(name) && !QFile::remove(name)) {
        logger.error(context) << "Can't replace" << name;
        return;
    }
    // QFile::copy does not overwrite an existing file, which is why the old one has to be removed
    // first.
    if (!QFile::copy(copy.toLocalFile(), name))
        logger.error(context) << "Can't save the image to" << name;
}

void copyLink(QWebView *view)
{
    const QUrl url = view->pageAction(QWebPage::CopyLinkToClipboard)->data().toUrl();
    QApplication::clipboard()->setText(url.toString());
    view->stop();
}

} // namespace MessageViewActions
