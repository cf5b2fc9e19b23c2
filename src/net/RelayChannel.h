#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

namespace Relay {

// One end of an in-process pipe of byte chunks between a local TCP connection
// and one connection of a relay link. A chunk handed to write() arrives at the
// other end as that same QByteArray; it counts as delivered when the other end
// read()s it, and the writer then sees dataSent().
class Channel : public QObject
{
    Q_OBJECT
public:
    explicit Channel(QObject *parent = nullptr);
    ~Channel() override;

public slots:
    virtual void open() = 0;
    // Closes this end and so the pair.
    virtual void close() = 0;
    virtual bool isOpen() const = 0;
    // The oldest chunk received and not yet read, left in place; empty when none.
    virtual QByteArray peek() const = 0;
    // Removes and returns the oldest chunk received; empty when none.
    virtual QByteArray read() = 0;
    // Sends one chunk to the other end; false when refused (closed or full).
    virtual bool write(const QByteArray &chunk) = 0;
    virtual QString errorString() const = 0;
    // Reports an error to the other end.
    virtual void setError(const QString &text) = 0;

signals:
    void connected();
    void newData();
    void dataSent();
    void closed();
    void error(const QString &text);
};

} // namespace Relay
