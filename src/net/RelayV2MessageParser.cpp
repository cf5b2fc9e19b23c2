/*
 * Turns the bytes of the relay link into messages with a state machine whose state survives from
 * one parse() call to the next. A line passes through LineStart, Name, Colon and ArgumentStart,
 * then Number, Token or Result as the shapes table directs; argumentEnded() goes back for the next
 * argument or hands over to lineEnded(), which queues the message or switches to Payload. fail()
 * drops the line being read but leaves queued messages alone. m_start and m_lineMark point into
 * the current chunk, so parse() sets them anew on entry and saves an unfinished token before it
 * leaves.
 */
#include "RelayV2MessageParser.h"

#include <cstring>
#include <limits>

namespace Relay {
namespace V2 {

namespace {

// What follows the name of an accepted command: the kinds of its arguments in
// line order (N number, L payload length, T token, R result), how many must
// stand after a colon, and whether the bare name is a whole message.
struct Shape
{
    // An L is kept out of the argument list, because the payload is appended as the last argument
    // instead: DATA with 3 and 5 followed by hello gives the arguments 3 and "hello".
    const char *kinds;
    // Kinds beyond this count are optional: with "NTN" and 2, the line may end after the token or
    // after the second number.
    int minimum;
    bool bare;
};

// Indexed by command code; a null kinds pointer marks a name the reader refuses.
const Shape shapes[CommandCount] = {
    { "N", 1, true }, // BEGIN_SESSION
    { "N", 1, false }, // CLOSED
    { nullptr, 0, false }, // CODE
    { "NTN", 2, false }, // CONNECT_TO
    { "NTN", 2, false }, // CONNECTED
    { "NR", 2, false }, // CONNECTION
    { "NL", 2, false }, // DATA
    { "N", 1, false }, // DISCONNECT
    { "N", 1, false }, // DISCONNECTED
    { "NL", 2, false }, // ERROR
    { "LN", 1, false }, // FAIL
    { nullptr, 0, false }, // GET_CLIENTS
    { nullptr, 0, false }, // GET_CONNECTIONS
    { "N", 1, false }, // HELLO
    { "", 0, true }, // KEEP_ALIVE
    { "", 0, true }, // KEEP
    { "NN", 1, true }, // OK
    { "NL", 2, false }, // PEER_ERROR
    { "", 0, true }, // QUIT
    { "NR", 2, false }, // TRANS
    { "N", 1, false }, // WATCH
};

// Compares ASCII ranges directly, so neither the locale nor a negative char changes the outcome.
bool isTokenByte(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// First letters of the accepted names; a line starting with one of them moves
// the mark that error contexts reach back to.
bool startsAcceptedName(char c)
{
    // strchr also finds the terminating zero of its string, so a zero byte has to be excluded
    // separately.
    return std::strchr("BCDEFHKOPQTW", c) != nullptr && c != '\0';
}

bool isAcceptedPrefix(const char *name, int length)
{
    for (int code = 0; code < CommandCount; ++code) {
        if (!shapes[code].kinds)
            continue;
        const char *candidate = commandName(code);
        // The length test comes first so that memcmp never reads past the end of a shorter
        // candidate.
        if (int(std::strlen(candidate)) >= length && std::memcmp(candidate, name, size_t(length)) == 0)
            return true;
    }
    return false;
}

int acceptedCommand(const char *name, int length)
{
    for (int code = 0; code < CommandCount; ++code) {
        if (!shapes[code].kinds)
            continue;
        const char *candidate = commandName(code);
        // The lengths must be equal, or a name cut short would pass. The name carries no
        // terminating zero and may be followed by leftovers of an earlier one, hence the explicit
        // length.
        if (int(std::strlen(candidate)) == length && std::memcmp(candidate, name, size_t(length)) == 0)
            return code;
    }
    return -1;
}

const QString syntaxError = QStringLiteral("Syntax error");

} // namespace

MessageParser::MessageParser() = default;

// With an empty queue this returns a default Message, whose command 0 is BEGIN_SESSION; check
// hasMessages() first to tell the two apart.
Message MessageParser::takeMessage()
{
    if (m_messages.empty())
        return Message();
    Message message = std::move(m_messages.front());
    m_messages.pop_front();
    return message;
}

void MessageParser::addMessage(int command)
{
    m_messages.emplace_back(command, std::move(m_arguments));
    m_arguments = QVariantList();
}

// Leaves the error fields, the queue, m_payloadCommand and m_payloadCount as they are; lineEnded()
// sets the last two before each payload.
void MessageParser::resetLine()
{
    m_state = LineStart;
    m_command = -1;
    m_nameLength = 0;
    m_argumentIndex = 0;
    m_resultLength = 0;
    m_accumulator = 0;
    m_payloadLength = 0;
    m_tokenLength = 0;
    m_arguments = QVariantList();
    m_buffer = QByteArray();
}

void MessageParser::fail(const QString &text, const char *at)
{
    m_hasError = true;
    m_errorString = text;
    m_errorContext.clear();
    // Must run before the state is chosen below, since it sets LineStart itself.
    resetLine();
    if (*at == '\n') {
        // The offending byte ends the line itself.
        m_errorContext = QByteArray(m_lineMark, int(at - m_lineMark));
        m_state = LineStart;
    } else {
        // The context stays empty for now; the SkipLine state fills it if the LF arrives within
        // the same parse() call.
        m_state = SkipLine;
    }
}

// Receives the first byte after the spaces. An LF here fits no kind and fails, so a line may not
// end in a space.
void MessageParser::startArgument(const char *at)
{
    const char c = *at;
    // The index is in range: Name refuses a colon after a command without arguments, and
    // argumentEnded() asks for another argument only while a kind is left.
    switch (shapes[m_command].kinds[m_argumentIndex]) {
    case 'N':
    case 'L':
        if (!isDigit(c))
            return fail(syntaxError, at);
        m_accumulator = quint64(c - '0');
        m_state = Number;
        return;
    case 'T':
        if (!isTokenByte(c))
            return fail(syntaxError, at);
        m_start = at;
        m_tokenLength = 1;
        m_state = Token;
        return;
    default: // 'R'
        if (c != 'O' && c != 'F')
            return fail(syntaxError, at);
        m_result[0] = c;
        m_resultLength = 1;
        m_state = Result;
        return;
    }
}

bool MessageParser::argumentEnded(const char *at)
{
    ++m_argumentIndex;
    const Shape &shape = shapes[m_command];
    if (*at == ' ') {
        if (m_argumentIndex < int(std::strlen(shape.kinds)))
            m_state = ArgumentStart;
        else
            fail(syntaxError, at);
        return true;
    }
    // For CONNECT_TO, an LF after the first number arrives with index 1 and fails; after the token
    // the index is 2 and the line is complete.
    if (m_argumentIndex < shape.minimum) {
        fail(syntaxError, at);
        return true;
    }
    return lineEnded(at);
}

bool MessageParser::lineEnded(const char *at)
{
    if (!Message::isPayloadCommand(m_command)) {
        addMessage(m_command);
        resetLine();
        return true;
    }
    // A length of 262144 still passes, 262145 does not. Returning false makes parse() drop the
    // rest of the chunk, and the next chunk is skipped up to its first LF.
    if (m_payloadLength > quint64(MaxPayloadLength)) {
        m_hasError = true;
        m_errorString = QStringLiteral("Maximum data chunk len is %1").arg(MaxPayloadLength);
        m_errorContext.clear();
        resetLine();
        m_state = SkipLine;
        return false;
    }
    // Completed here because the Payload state runs only when another byte is present; the message
    // would otherwise wait for the next traffic.
    if (m_payloadLength == 0) {
        // The writer sends an empty chunk or error text this way.
        m_arguments.append(QVariant(QByteArray()));
        addMessage(m_command);
        resetLine();
        return true;
    }
    m_payloadCommand = m_command;
    m_payloadCount = 0;
    // The Payload state takes an empty buffer to mean that no piece has been collected yet.
    m_buffer = QByteArray();
    m_state = Payload;
    return true;
}

void MessageParser::parse(const char *data, qint64 size)
{
    // Cleared before the size check, so a call without data also wipes the previous error.
    m_hasError = false;
    m_errorString.clear();
    m_errorContext.clear();
    if (size <= 0 || !data)
        return;

    const char *p = data;
    const char *const end = data + size;
    // The pointers of the last call refer to a chunk that may be gone. A line or token that began
    // earlier continues at the first byte of this one, so an error context covers just the part of
    // the line in this chunk.
    m_lineMark = data;
    m_start = data;

    while (p < end) {
        switch (m_state) {
        case Payload: {
            const quint64 wanted = m_payloadLength - m_payloadCount;
            const qint64 take = qint64(qMin<quint64>(wanted, quint64(end - p)));
            // A payload that lies whole in this chunk is copied straight from it. Otherwise the
            // pieces gather in m_buffer: for 5 bytes arriving as 3 and 2, the first pass wants 5
            // and takes 3, the second wants 2, takes 2 and completes the message.
            if (take == qint64(wanted) && m_buffer.isEmpty()) {
                m_arguments.append(QVariant(QByteArray(p, int(take))));
            } else {
                if (m_buffer.isEmpty())
                    m_buffer.reserve(int(m_payloadLength));
                m_buffer.append(p, int(take));
                if (take == qint64(wanted))
                    m_arguments.append(QVariant(std::move(m_buffer)));
            }
            m_payloadCount += quint64(take);
            p += take;
            if (m_payloadCount == m_payloadLength) {
                addMessage(m_payloadCommand);
                resetLine();
            }
            // p has already moved past the payload, so the increment below the switch must not
            // run.
            continue;
        }
        case SkipLine: {
            const char *lf = static_cast<const char *>(std::memchr(p, '\n', size_t(end - p)));
            if (!lf) {
                p = end;
                continue;
            }
            // Without an error in this call the bad line was reported by an earlier one, and no
            // context is recorded for it now.
            if (m_hasError)
                m_errorContext = QByteArray(m_lineMark, int(lf - m_lineMark));
            m_state = LineStart;
            p = lf + 1;
            continue;
        }
        case LineStart:
            if (*p == '\n') {
                m_lineMark = p;
            } else if (startsAcceptedName(*p)) {
                m_lineMark = p;
                m_name[0] = *p;
                m_nameLength = 1;
                m_state = Name;
            } else {
                // The mark stays where it was, so the context also includes the line before: KEEP
                // followed by a line xyz yields both lines.
                fail(syntaxError, p);
            }
            break;
        case Name:
            if (*p == '\n' || *p == ':') {
                m_command = acceptedCommand(m_name, m_nameLength);
                if (m_command < 0) {
                    fail(syntaxError, p);
                } else if (*p == '\n') {
                    if (shapes[m_command].bare) {
                        addMessage(m_command);
                        resetLine();
                    } else {
                        fail(syntaxError, p);
                    }
                } else if (shapes[m_command].kinds[0] == '\0') {
                    // A colon promises arguments, and startArgument() would have no kind to look
                    // up for this command.
                    fail(syntaxError, p);
                } else {
                    m_state = Colon;
                }
            } else if (m_nameLength < int(sizeof(m_name)) - 1) {
                m_name[m_nameLength] = *p;
                // Checked at every byte, so a wrong name fails at its first wrong letter. One name
                // may begin another, so the exact match waits for the colon or LF.
                if (isAcceptedPrefix(m_name, m_nameLength + 1))
                    ++m_nameLength;
                else
                    fail(syntaxError, p);
            } else {
                fail(syntaxError, p);
            }
            break;
        case Colon:
            if (*p == ' ')
                m_state = ArgumentStart;
            else
                fail(syntaxError, p);
            break;
        case ArgumentStart:
            // Further spaces between arguments are skipped.
            if (*p != ' ')
                startArgument(p);
            break;
        case Number:
            if (isDigit(*p)) {
                const quint64 digit = quint64(*p - '0');
                // Tests before multiplying, as the product could wrap. With 1844674407370955161
                // read so far, a digit 5 gives exactly the 64-bit maximum and passes; for a digit
                // 6 the limit drops to 1844674407370955160 and the number is refused.
                if (m_accumulator > (std::numeric_limits<quint64>::max() - digit) / 10) {
                    fail(QStringLiteral("Integer overflow (64-bit unsigned)"), p);
                    break;
                }
                m_accumulator = m_accumulator * 10 + digit;
            } else if (*p == ' ' || *p == '\n') {
                if (shapes[m_command].kinds[m_argumentIndex] == 'L')
                    m_payloadLength = m_accumulator;
                else
                    m_arguments.append(QVariant(qulonglong(m_accumulator)));
                if (!argumentEnded(p))
                    return;
            } else {
                fail(syntaxError, p);
            }
            break;
        case Token:
            if (isTokenByte(*p)) {
                // The count runs on across chunks: 256 bytes pass, the 257th fails.
                if (++m_tokenLength > MaxTokenLength)
                    fail(syntaxError, p);
            } else if (*p == ' ' || *p == '\n') {
                // m_buffer holds what earlier chunks brought, so "ab" and then "c " join to "abc";
                // for a token within one chunk it starts empty.
                m_buffer.append(m_start, int(p - m_start));
                m_arguments.append(QVariant(std::move(m_buffer)));
                m_buffer = QByteArray();
                if (!argumentEnded(p))
                    return;
            } else {
                fail(syntaxError, p);
            }
            break;
        case Result:
            if (*p == ' ' || *p == '\n') {
                const bool ok = m_resultLength == 2 && std::memcmp(m_result, "OK", 2) == 0;
                const bool failed = m_resultLength == 4 && std::memcmp(m_result, "FAIL", 4) == 0;
                if (!ok && !failed) {
                    fail(syntaxError, p);
                    break;
                }
                m_arguments.append(QVariant(ok));
                if (!argumentEnded(p))
                    return;
            } else if (m_resultLength < 4) {
                m_result[m_resultLength++] = *p;
                // The limit of 2 keeps memcmp inside the literal. A third byte after OK therefore
                // matches neither word and fails.
                const bool okPrefix = m_resultLength <= 2 && std::memcmp(m_result, "OK", size_t(m_resultLength)) == 0;
                const bool failPrefix = std::memcmp(m_result, "FAIL", size_t(m_resultLength)) == 0;
                if (!okPrefix && !failPrefix)
                    fail(syntaxError, p);
            } else {
                fail(syntaxError, p);
            }
            break;
        }
        // Also steps over an LF that fail() has dealt with, so the next line starts at its own
        // first byte.
        ++p;
    }

    // The chunk ends inside a token: keep what was read of it.
    if (m_state == Token)
        m_buffer.append(m_start, int(end - m_start));
}

} // namespace V2
} // namespace Relay
