#pragma once

#include <QUrl>
#include <QWebPage>

class NetworkAccessManager;
class QWebView;

// The page of a web view that shows received mail. Mail is outside input, so
// the page runs no JavaScript and no plug-ins, local content may not read
// other files or remote URLs, DNS prefetching and link pings are off, and it
// navigates nowhere: every clicked link is handed to the owner (linkClicked),
// and the only load it accepts is the content set through setContent. Its
// requests go through the message NetworkAccessManager, which blocks remote
// content until the user allows it and serves only stored files.
class MessagePage : public QWebPage
{
    Q_OBJECT

public:
    explicit MessagePage(QObject *parent = nullptr);

    // Gives the view a new MessagePage with the network access manager (the
    // caller keeps ownership of the manager) and returns the page.
    static MessagePage *install(QWebView *view, NetworkAccessManager *access);
    // The view's message page, or null when it has another page.
    static MessagePage *of(QWebView *view);

    // Loads the HTML as the page's own content, relative URLs resolved
    // against baseUrl. Only such loads are accepted.
    void setContent(const QString &html, const QUrl &baseUrl);
    // The same for a view: through its MessagePage, or, for any other page,
    // straight into its main frame.
    static void setViewContent(QWebView *view, const QString &html, const QUrl &baseUrl);

    // The settings every message page gets; public for the off-screen print view.
    static void applySafeSettings(QWebSettings *settings);

protected:
    bool acceptNavigationRequest(QWebFrame *frame, const QNetworkRequest &request, NavigationType type) override;
    QWebPage *createWindow(WebWindowType type) override;
    QObject *createPlugin(const QString &classid, const QUrl &url, const QStringList &paramNames,
        const QStringList &paramValues) override;

private:
    int m_ownLoads = 0;
};
