#pragma once

#include "RelayV2Message.h"

#include <QByteArray>
#include <QString>
#include <QVariantList>

#include <deque>

namespace Relay {
namespace V2 {

// Incremental reader of the relay link: takes the received bytes in chunks of
// any size and splits them into messages. A line, a token or a payload may
// span any number of chunks. Only tokens and payloads are copied, each once;
// the rest of a chunk is read in place.
//
// After each parse() the caller looks at hasError()/errorString()/
// errorContext() (they describe that call only) and takes the completed
// messages in order. A bad line is skipped up to its LF and reading goes on
// with the next one; what to do about the error is the caller's decision.
class MessageParser
{
public:
    // Largest payload one message may announce.
    static const qint64 MaxPayloadLength = 0x40000;
    // Largest token (cookie, service name): they are short, and a token is the
    // one thing the reader collects across chunks without a limit of its own.
    static const int MaxTokenLength = 256;

    MessageParser();

    void parse(const char *data, qint64 size);

    bool hasError() const { return m_hasError; }
    QString errorString() const { return m_errorString; }
    QByteArray errorContext() const { return m_errorContext; }

    bool hasMessages() const { return !m_messages.empty(); }
    Message takeMessage();

    // Bytes of a token or payload collected from earlier chunks.
    int bufferedBytes() const { return m_buffer.size(); }

private:
    enum State { LineStart, Name, Colon, ArgumentStart, Number, Token, Result, Payload, SkipLine };

    void addMessage(int command);
    // Handles the byte that ended an argument (space or LF). Returns false when
    // the chunk must not be read further.
    bool argumentEnded(const char *at);
    bool lineEnded(const char *at);
    void startArgument(const char *at);
    void fail(const QString &text, const char *at);
    void resetLine();

    std::deque<Message> m_messages;
    QVariantList m_arguments;

    bool m_hasError = false;
    QString m_errorString;
    QByteArray m_errorContext;

    State m_state = LineStart;
    int m_command = -1;
    char m_name[16] = {};
    int m_nameLength = 0;
    int m_argumentIndex = 0;
    char m_result[4] = {};
    int m_resultLength = 0;
    quint64 m_accumulator = 0;
    quint64 m_payloadLength = 0;
    quint64 m_payloadCount = 0;
    int m_payloadCommand = -1;
    int m_tokenLength = 0;
    const char *m_start = nullptr; // where the token being read began in this chunk
    QByteArray m_buffer; // token or payload bytes from earlier chunks
    const char *m_lineMark = nullptr;
};

} // namespace V2
} // namespace Relay
