#pragma once

#include <QByteArray>
#include <QList>
#include <QTcpServer>

// A what-is-my-address page for tests: plain HTTP on 127.0.0.1 at a free
// port, on the test's own thread. Every request is answered with the status
// and body set (by default 200 and a page saying "Your IP is 127.0.0.3")
// and the connection closed.
class WhatIsMyAddressServer : public QTcpServer
{
    Q_OBJECT
public:
    explicit WhatIsMyAddressServer(QObject *parent = nullptr);

    bool start();
    QString url() const;

    void setAnswer(int status, const QByteArray &body);
    // The request lines received ("GET / HTTP/1.1"), in order.
    QList<QByteArray> requestLines() const { return m_requestLines; }

private:
    void onNewConnection();

    int m_status = 200;
    QByteArray m_body;
    QList<QByteArray> m_requestLines;
};
