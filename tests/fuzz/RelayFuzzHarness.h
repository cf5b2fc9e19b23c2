#pragma once

// The relay link under fuzzer input, shared by fuzz_relay and the unit test
// that replays what the fuzzer found (tst_handler).
//
// Input: byte 0 = number of split points (mod 16), then two bytes per point
// (an offset into the rest, mod its size + 1), then the bytes of the link.

#include "RelayBufferedChannel.h"
#include "RelayV2Handler.h"
#include "RelayV2MessageParser.h"

#include <QCoreApplication>
#include <QIODevice>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

namespace RelayFuzz {

struct Input
{
    QByteArray bytes;
    std::vector<int> cuts; // chunk bounds, first 0, last bytes.size()
};

inline bool decode(const uint8_t *data, size_t size, Input *input)
{
    if (size < 1)
        return false;
    const size_t points = data[0] % 16;
    const size_t header = 1 + 2 * points;
    if (size < header)
        return false;
    input->bytes = QByteArray(reinterpret_cast<const char *>(data + header), int(size - header));
    input->cuts = { 0, int(input->bytes.size()) };
    for (size_t i = 0; i < points; ++i) {
        const int offset = (data[1 + 2 * i] << 8 | data[2 + 2 * i]) % (input->bytes.size() + 1);
        input->cuts.push_back(offset);
    }
    std::sort(input->cuts.begin(), input->cuts.end());
    return true;
}

// The link: what is fed is read by the handler; what it writes is counted.
class Link : public QIODevice
{
public:
    Link() { open(QIODevice::ReadWrite | QIODevice::Unbuffered); }
    void feed(const char *data, int size)
    {
        m_in = QByteArray(data, size);
        m_pos = 0;
        emit readyRead();
    }
    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override { return m_in.size() - m_pos + QIODevice::bytesAvailable(); }
    qint64 written = 0;

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        const qint64 n = std::min<qint64>(maxSize, m_in.size() - m_pos);
        std::copy(m_in.constData() + m_pos, m_in.constData() + m_pos + n, data);
        m_pos += int(n);
        return n;
    }
    qint64 writeData(const char *, qint64 size) override
    {
        written += size;
        return size;
    }

private:
    QByteArray m_in;
    int m_pos = 0;
};

inline QList<Relay::V2::Message> parseChunks(
    const QByteArray &bytes, const std::vector<int> &cuts, bool *stopped, bool *overfull)
{
    Relay::V2::MessageParser parser;
    QList<Relay::V2::Message> messages;
    for (size_t c = 0; c + 1 < cuts.size(); ++c) {
        parser.parse(bytes.constData() + cuts[c], cuts[c + 1] - cuts[c]);
        if (parser.hasError() && parser.errorString().startsWith(QLatin1String("Maximum")))
            *stopped = true;
        if (parser.bufferedBytes() > Relay::V2::MessageParser::MaxPayloadLength)
            *overfull = true;
        while (parser.hasMessages())
            messages << parser.takeMessage();
    }
    return messages;
}

// The reader gives the same messages for the chunked and the whole input (a
// payload length over the limit ends the reading of its chunk, so inputs with
// one are not compared) and never holds more than a payload's worth.
inline bool parserAgrees(const Input &input)
{
    bool stopped = false;
    bool overfull = false;
    const auto chunked = parseChunks(input.bytes, input.cuts, &stopped, &overfull);
    const auto whole = parseChunks(input.bytes, { 0, int(input.bytes.size()) }, &stopped, &overfull);
    return !overfull && (stopped || chunked == whole);
}

// A ready handler with requests of both sides under way and an owner that
// serves everything the peer asks for.
inline void runHandler(const Input &input)
{
    using Relay::BufferedChannel;
    using Relay::V2::Handler;

    Link link;
    std::vector<std::unique_ptr<BufferedChannel>> locals;
    auto *handler = new Handler(&link);
    quint32 draws = 0;
    handler->setRandomSource([&draws] { return draws++; });

    // The local side: opened at once, or failed before it opens; every second
    // one takes its data at once.
    auto makeChannel = [&locals](bool fail) {
        const auto ends = BufferedChannel::createPair();
        BufferedChannel *local = ends.first;
        locals.emplace_back(local);
        if (locals.size() % 2 == 0)
            QObject::connect(local, &BufferedChannel::newData, local, [local] { local->read(); });
        if (fail)
            local->setError(QStringLiteral("Remote socket error"));
        else
            local->open();
        return ends.second;
    };
    auto acceptAnnounced = [&](qulonglong session, const QByteArray &cookie) {
        handler->accept(session, cookie, makeChannel(cookie.size() % 2 == 1));
    };
    QObject::connect(handler, &Handler::listen, handler, [handler] { handler->listening(5); });
    QObject::connect(handler, &Handler::newConnection, handler, acceptAnnounced);
    QObject::connect(handler, &Handler::newLocalConnection, handler, acceptAnnounced);
    QObject::connect(handler, &Handler::watch, handler,
        [handler](qulonglong session) { handler->watchedSessionState(session, session % 2 == 0); });

    const QByteArray hello("HELLO: 2\n");
    link.feed(hello.constData(), hello.size());
    handler->connectTo(42, "POP3", makeChannel(false));
    handler->connectTo(42, "SMTP", makeChannel(false));
    handler->startSession();
    handler->handleConnection(0, "PMTP", makeChannel(false));

    for (size_t c = 0; c + 1 < input.cuts.size(); ++c) {
        link.feed(input.bytes.constData() + input.cuts[c], input.cuts[c + 1] - input.cuts[c]);
        if (c % 2 == 1)
            QMetaObject::invokeMethod(handler, "onIdleTimer", Qt::DirectConnection);
        if (c % 3 == 2) {
            for (auto &local : locals) {
                if (local->isOpen())
                    local->write("local bytes");
            }
        }
    }
    delete handler;
    locals.clear();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace RelayFuzz
