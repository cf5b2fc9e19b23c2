/*
 * Shows received mail in a web page that loads only what the program hands it. setContent raises
 * m_ownLoads just before setHtml, and acceptNavigationRequest spends that permit on the main-frame
 * load that follows. A clicked link leaves as the linkClicked signal, and other navigation is
 * logged and refused. Callers that hold only the view reach the page again through of, which is
 * how setViewContent chooses between the page and the plain view.
 */
#include "MessagePage.h"

#include "NamedLogger.h"
#include "NetworkAccessManager.h"

#include <QNetworkRequest>
#include <QWebFrame>
#include <QWebSettings>
#include <QWebView>

static NamedLogger logger("MessagePage");

MessagePage::MessagePage(QObject *parent)
    : QWebPage(parent)
{
    applySafeSettings(settings());
    setLinkDelegationPolicy(QWebPage::DelegateAllLinks);
}

void MessagePage::applySafeSettings(QWebSettings *settings)
{
    settings->setAttribute(QWebSettings::JavascriptEnabled, false);
    settings->setAttribute(QWebSettings::JavascriptCanOpenWindows, false);
    settings->setAttribute(QWebSettings::JavascriptCanAccessClipboard, false);
    settings->setAttribute(QWebSettings::JavaEnabled, false);
    settings->setAttribute(QWebSettings::PluginsEnabled, false);
    settings->setAttribute(QWebSettings::LocalContentCanAccessFileUrls, false);
    settings->setAttribute(QWebSettings::LocalContentCanAccessRemoteUrls, false);
    settings->setAttribute(QWebSettings::DnsPrefetchEnabled, false);
    settings->setAttribute(QWebSettings::HyperlinkAuditingEnabled, false);
    settings->setAttribute(QWebSettings::LocalStorageEnabled, false);
    settings->setAttribute(QWebSettings::OfflineStorageDatabaseEnabled, false);
    settings->setAttribute(QWebSettings::OfflineWebApplicationCacheEnabled, false);
    settings->setAttribute(QWebSettings::WebGLEnabled, false);
    settings->setAttribute(QWebSettings::NotificationsEnabled, false);
}

MessagePage *MessagePage::install(QWebView *view, NetworkAccessManager *access)
{
    // The view is the page's QObject parent, so the page is destroyed together with it.
    auto *page = new MessagePage(view);
    page->setNetworkAccessManager(access);
    view->setPage(page);
    return page;
}

MessagePage *MessagePage::of(QWebView *view)
{
    return view ? qobject_cast<MessagePage *>(view->page()) : nullptr;
}

void MessagePage::setContent(const QString &html, const QUrl &baseUrl)
{
    // The frame asks acceptNavigationRequest for this load while setHtml runs.
    ++m_ownLoads;
    mainFrame()->setHtml(html, baseUrl);
    // Cleared even when no request used the permit, so a leftover cannot let a later navigation
    // through.
    m_ownLoads = 0;
}

void MessagePage::setViewContent(QWebView *view, const QString &html, const QUrl &baseUrl)
{
    // A null view gives a null page and fails the second test too, so nothing happens.
    if (MessagePage *page = of(view))
        page->setContent(html, baseUrl);
    else if (view)
        view->setHtml(html, baseUrl);
}

bool MessagePage::acceptNavigationRequest(QWebFrame *frame, const QNetworkRequest &request, NavigationType type)
{
    if (type == NavigationTypeLinkClicked) {
        emit linkClicked(request.url());
        return false;
    }
    // All the conditions must hold, so a subframe load, a reload or a form submission is refused
    // even while setHtml runs. The permit goes from 0 to 1 in setContent and back to 0 here; a
    // second request of the same type then finds 0 and is refused.
    if (frame && frame == mainFrame() && type == NavigationTypeOther && m_ownLoads > 0) {
        --m_ownLoads;
        return true;
    }
    logger.debug(this) << "navigation refused, type" << int(type);
    return false;
}

QWebPage *MessagePage::createWindow(WebWindowType)
{
    // Null tells WebKit that there is no page for the new window, so the request for one ends
    // here.
    return nullptr;
}

QObject *MessagePage::createPlugin(const QString &, const QUrl &, const QStringList &, const QStringList &)
{
    return nullptr;
}
