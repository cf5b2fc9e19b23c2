#pragma once

#include <QByteArray>
#include <QStringList>
#include <QTcpServer>

// A web server for the message-page tests: plain HTTP on 127.0.0.1 at a free
// port, on the test's own thread. It records the path (with query) of every
// request and answers each with something the page can use: a small GIF for
// pictures and unknown paths, a style sheet for ".css", a font for ".woff"
// and a page for ".html".
class CountingHttpServer : public QTcpServer
{
    Q_OBJECT
public:
    explicit CountingHttpServer(QObject *parent = nullptr);

    bool start();
    // "http://127.0.0.1:<port>"
    QString base() const;
    QStringList paths() const { return m_paths; }
    void clear() { m_paths.clear(); }

    static QByteArray gif();

private:
    void onNewConnection();

    QStringList m_paths;
};
