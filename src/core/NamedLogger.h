#pragma once

#include <QDebug>
#include <QHash>
#include <QList>
#include <QRecursiveMutex>
#include <QSharedData>
#include <QString>

// Log levels in threshold order. FATAL stands between WARN and ERROR.
enum class LogLevel { NONE = 0, INFO = 1, WARN = 2, FATAL = 3, ERROR = 4, DEBUG = 5, TRACE = 6, ALL = 7 };

QString logLevelName(LogLevel level);

// One named logger of the tree; copies its parent's switches when created.
class LoggerNode
{
public:
    LoggerNode(const QString &name, LoggerNode *parent);
    ~LoggerNode();

    const QString &name() const { return m_name; }
    bool isOn(LogLevel level) const;
    // Sets the switches for level k on this node and, recursively, its children.
    void setLevel(int level);
    const QList<LoggerNode *> &children() const { return m_children; }

private:
    QString m_name;
    bool m_info = true;
    bool m_warn = true;
    bool m_fatal = true;
    bool m_error = true;
    bool m_debug = false;
    bool m_trace = false;
    QList<LoggerNode *> m_children;
};

// Process-wide tree of named loggers, split at "::", "<" and "(".
class LoggerRegistry
{
public:
    static LoggerRegistry &instance();
    LoggerNode *logger(const QString &name);
    LoggerNode *root();

private:
    LoggerRegistry();
    ~LoggerRegistry();
    QRecursiveMutex m_mutex;
    LoggerNode *m_root;
    QHash<QString, LoggerNode *> m_nodes;
};

// One log line under construction. Copies share the line; it is handed to Qt's
// message handler once, when the last copy goes away. A disabled stream drops
// every item unformatted.
class LogStream
{
public:
    LogStream();
    LogStream(QtMsgType type);
    LogStream(const LogStream &other);
    LogStream &operator=(const LogStream &other);
    ~LogStream();

    bool isEnabled() const { return m_d != nullptr; }
    LogStream &space();
    LogStream &nospace();

    template<typename T> LogStream &operator<<(const T &item)
    {
        if (m_d)
            m_d->debug << item;
        return *this;
    }

private:
    struct Data
    {
        explicit Data(QtMsgType t);
        QAtomicInt ref;
        QtMsgType type;
        QString text;
        QDebug debug;
    };
    Data *m_d = nullptr;
    friend class NamedLogger;
};

// A file's static logger: `static NamedLogger logger("DbManager");`
// then `logger.error(this) << "text" << value;`.
class NamedLogger
{
public:
    explicit NamedLogger(const QString &name);

    LogStream info(const void *context = nullptr) const;
    LogStream warn(const void *context = nullptr) const;
    LogStream error(const void *context = nullptr) const;
    LogStream debug(const void *context = nullptr) const;
    LogStream trace(const void *context = nullptr) const;
    void setLevel(int level);
    LoggerNode *node() const { return m_node; }

private:
    LogStream beginLine(LogLevel level, const void *context) const;
    LoggerNode *m_node;
};

// log.cfg reader: name=LEVEL lines, "ROOT" for the root, "#" comments.
void readLogConfig(const QString &path);
void applyLogSetting(const QByteArray &name, const QByteArray &value);
