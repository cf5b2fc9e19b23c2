/*
 * Turns a text of name=value pairs into logger levels. The reader walks the content byte by byte
 * through a small state machine and, when a value ends, hands the collected pair to
 * applyLogSetting, which matches the value against the level names and sets the level on a
 * registry node. Progress and error texts go through one helper, to a device or to the console.
 */
#include "LogConfigReader.h"

#include "NamedLogger.h"

#include <QFile>

#include <cstdio>

namespace {

// Writes to a device, or to the given C stream when the device is null.
void put(QIODevice *device, FILE *fallback, const QByteArray &text)
{
    if (device) {
        device->write(text);
        return;
    }
    fwrite(text.constData(), 1, size_t(text.size()), fallback);
    fflush(fallback);
}

const LogLevel kLevels[] = { LogLevel::NONE, LogLevel::INFO, LogLevel::WARN, LogLevel::FATAL, LogLevel::ERROR,
    LogLevel::DEBUG, LogLevel::TRACE, LogLevel::ALL };

} // namespace

void applyLogSetting(const QByteArray &name, const QByteArray &value, QIODevice *out, QIODevice *err)
{
    if (name.isEmpty() && value.isEmpty())
        return;
    for (LogLevel level : kLevels) {
        const QString levelName = logLevelName(level);
        // Compared byte for byte, so a level name in another case does not match.
        if (value != levelName.toLatin1())
            continue;
        put(out, stdout, "Setting Logger(" + name + ") to " + levelName.toLatin1() + '\n');
        LoggerRegistry &registry = LoggerRegistry::instance();
        // Only the exact name ROOT reaches the root node; other names are looked up as loggers.
        LoggerNode *node = name == "ROOT" ? registry.root() : registry.logger(QString::fromLatin1(name));
        node->setLevel(int(level));
        return;
    }
    put(err, stderr, "Invalid log level - " + value + '\n');
}

void applyLogSetting(const QByteArray &name, const QByteArray &value)
{
    applyLogSetting(name, value, nullptr, nullptr);
}

void readLogConfig(const QString &path, QIODevice *out, QIODevice *err)
{
    const QByteArray localPath = path.toLocal8Bit();
    put(out, stdout, "LOG - opening file " + localPath);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        put(err, stderr, "Failed to open file - \"" + localPath + '"');
        return;
    }
    const QByteArray content = file.readAll();

    enum class State { Name, Value, Comment };
    State state = State::Name;
    QByteArray name;
    QByteArray value;
    // Emptying both halves lets the next pair start clean.
    auto apply = [&] {
        applyLogSetting(name, value, out, err);
        name.clear();
        value.clear();
    };
    for (const char c : content) {
        // Blanks are dropped in every state, even inside a word: "Net = A B" gives the name "Net"
        // and the value "AB".
        if (c == ' ' || c == '\t')
            continue;
        switch (state) {
        case State::Name:
            if (c == '#') {
                // A # after name characters but before any = ends the whole read; pairs applied
                // earlier stay in force.
                if (!name.isEmpty()) {
                    put(err, stderr, "expected name=value pair found - \"" + name + '"');
                    return;
                }
                state = State::Comment;
            } else if (c == '=') {
                state = State::Value;
            } else if (c != '\r' && c != '\n') {
                // a line without "=" runs on into the next line's name
                name.append(c);
            }
            break;
        case State::Value:
            // Dropped so that a line ending in CR LF gives the same value as one ending in LF.
            if (c == '\r')
                break;
            if (c == '\n' || c == '#') {
                apply();
                state = c == '#' ? State::Comment : State::Name;
            } else {
                value.append(c);
            }
            break;
        case State::Comment:
            if (c == '\n')
                state = State::Name;
            break;
        }
    }
    // A last line without a newline still has its pair waiting here; half a pair is dropped
    // silently.
    if (!name.isEmpty() && !value.isEmpty())
        apply();
}

void readLogConfig(const QString &path)
{
    readLogConfig(path, nullptr, nullptr);
}
