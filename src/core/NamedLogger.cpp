/*
 * Writes named log lines through Qt's message handler, with levels that can be switched by name. A
 * NamedLogger fetches its node from the registry once; its level methods ask that node's switches
 * and return either an empty LogStream or one that already holds the line's header. Streamed items
 * are appended through QDebug, and the destructor of the last copy sends the line. Nodes form a
 * tree by name, so a level set on one also reaches those below it.
 */
#include "NamedLogger.h"

#include <QDateTime>
#include <QMutexLocker>
#include <QThread>

#include <limits>
#include <utility>

QString logLevelName(LogLevel level)
{
    switch (level) {
    case LogLevel::NONE:
        return QStringLiteral("NONE");
    case LogLevel::INFO:
        return QStringLiteral("INFO");
    case LogLevel::WARN:
        return QStringLiteral("WARN");
    case LogLevel::FATAL:
        return QStringLiteral("FATAL");
    case LogLevel::ERROR:
        return QStringLiteral("ERROR");
    case LogLevel::DEBUG:
        return QStringLiteral("DEBUG");
    case LogLevel::TRACE:
        return QStringLiteral("TRACE");
    case LogLevel::ALL:
        return QStringLiteral("ALL");
    }
    return QString();
}

// ---- LoggerNode

LoggerNode::LoggerNode(const QString &name, LoggerNode *parent)
    : m_name(name)
{
    // The registry's root has no parent and keeps the header's defaults, which equal level 4. The
    // switches are copied once; later changes arrive through the parent's m_children, so the node
    // must enter itself there.
    if (parent) {
        m_info = parent->m_info;
        m_warn = parent->m_warn;
        m_fatal = parent->m_fatal;
        m_error = parent->m_error;
        m_debug = parent->m_debug;
        m_trace = parent->m_trace;
        parent->m_children.append(this);
    }
}

LoggerNode::~LoggerNode() = default;

bool LoggerNode::isOn(LogLevel level) const
{
    switch (level) {
    case LogLevel::INFO:
        return m_info;
    case LogLevel::WARN:
        return m_warn;
    case LogLevel::FATAL:
        return m_fatal;
    case LogLevel::ERROR:
        return m_error;
    case LogLevel::DEBUG:
        return m_debug;
    // ALL has no switch of its own and shares the one for TRACE, so both are on from level 6.
    case LogLevel::TRACE:
    case LogLevel::ALL:
        return m_trace;
    case LogLevel::NONE:
        break;
    }
    return false;
}

// The switches are cumulative: level 4 turns on INFO, WARN, FATAL and ERROR and turns off DEBUG
// and TRACE; 0 or less turns off all six. Levels set earlier on descendants are overwritten, so
// set the general name before the special one.
void LoggerNode::setLevel(int level)
{
    m_info = level > 0;
    m_warn = level > 1;
    m_fatal = level > 2;
    m_error = level > 3;
    m_debug = level > 4;
    m_trace = level > 5;
    for (LoggerNode *child : qAsConst(m_children))
        child->setLevel(level);
}

// ---- LoggerRegistry

LoggerRegistry &LoggerRegistry::instance()
{
    // Created by the first static logger, before main; never destroyed, so
    // loggers used from other static destructors stay valid to the end.
    static LoggerRegistry *registry = new LoggerRegistry;
    return *registry;
}

LoggerRegistry::LoggerRegistry()
    : m_root(new LoggerNode(QString(), nullptr))
{
}

LoggerRegistry::~LoggerRegistry()
{
    // The root is not in m_nodes and needs its own delete.
    qDeleteAll(m_nodes);
    delete m_root;
}

LoggerNode *LoggerRegistry::root()
{
    QMutexLocker locker(&m_mutex);
    return m_root;
}

// Last place of "(", "<" or "::" in the name, -1 when there is none.
static int lastSplitPoint(const QString &name)
{
    return qMax(qMax(name.lastIndexOf(QLatin1Char('(')), name.lastIndexOf(QLatin1Char('<'))),
        name.lastIndexOf(QLatin1String("::")));
}

// Creates missing ancestors first by calling itself: "A::B<C>" is cut at 4 to "A::B", then at 1 to
// "A", whose parent is the root. The nested calls lock m_mutex again, so it has to be recursive. A
// blank prefix, as in "::X", leads to the root.
LoggerNode *LoggerRegistry::logger(const QString &name)
{
    QMutexLocker locker(&m_mutex);
    if (LoggerNode *node = m_nodes.value(name))
        return node;
    if (name.simplified().isEmpty())
        return m_root;
    const int split = lastSplitPoint(name);
    LoggerNode *parent = split < 0 ? m_root : logger(name.left(split));
    auto *node = new LoggerNode(name, parent);
    m_nodes.insert(name, node);
    return node;
}

// ---- LogStream

LogStream::Data::Data(QtMsgType t)
    : ref(1)
    , type(t)
    , debug(&text)
{
}

LogStream::LogStream() = default;

// QDebug writes into Data::text through a pointer, so the line stays in one heap object that
// copies share.
LogStream::LogStream(QtMsgType type)
    : m_d(new Data(type))
{
}

LogStream::LogStream(const LogStream &other)
    : m_d(other.m_d)
{
    if (m_d)
        m_d->ref.ref();
}

LogStream &LogStream::operator=(const LogStream &other)
{
    // The copy takes its reference before the old one is dropped, so self-assignment keeps the
    // line alive.
    LogStream copy(other);
    std::swap(m_d, copy.m_d); // `copy` releases our old line on return
    return *this;
}

LogStream::~LogStream()
{
    if (!m_d || m_d->ref.deref())
        return;
    QString text = m_d->text;
    // In space mode QDebug leaves a blank after each item; the last one is cut off here.
    if (m_d->debug.autoInsertSpaces() && text.endsWith(QLatin1Char(' ')))
        text.chop(1);
    const QtMsgType type = m_d->type;
    delete m_d;
    m_d = nullptr;
    qt_message_output(type, QMessageLogContext(), text);
}

LogStream &LogStream::space()
{
    if (m_d)
        m_d->debug.space();
    return *this;
}

LogStream &LogStream::nospace()
{
    if (m_d)
        m_d->debug.nospace();
    return *this;
}

// ---- NamedLogger

NamedLogger::NamedLogger(const QString &name)
    : m_node(LoggerRegistry::instance().logger(name))
{
}

// When the level is off, the operands of << are still evaluated by the caller; only their
// formatting is saved.
LogStream NamedLogger::info(const void *context) const
{
    return m_node->isOn(LogLevel::INFO) ? beginLine(LogLevel::INFO, context) : LogStream();
}

LogStream NamedLogger::warn(const void *context) const
{
    return m_node->isOn(LogLevel::WARN) ? beginLine(LogLevel::WARN, context) : LogStream();
}

LogStream NamedLogger::error(const void *context) const
{
    return m_node->isOn(LogLevel::ERROR) ? beginLine(LogLevel::ERROR, context) : LogStream();
}

LogStream NamedLogger::debug(const void *context) const
{
    return m_node->isOn(LogLevel::DEBUG) ? beginLine(LogLevel::DEBUG, context) : LogStream();
}

LogStream NamedLogger::trace(const void *context) const
{
    return m_node->isOn(LogLevel::TRACE) ? beginLine(LogLevel::TRACE, context) : LogStream();
}

void NamedLogger::setLevel(int level)
{
    m_node->setLevel(level);
}

// INFO shares Qt's debug type with DEBUG and TRACE, so a message handler can tell them apart only
// by the level name in the text. Qt ends the program after a QtFatalMsg.
static QtMsgType messageTypeOf(LogLevel level)
{
    switch (level) {
    case LogLevel::WARN:
        return QtWarningMsg;
    case LogLevel::FATAL:
        return QtFatalMsg;
    case LogLevel::ERROR:
        return QtCriticalMsg;
    default:
        return QtDebugMsg;
    }
}

static QString pointerText(const void *pointer)
{
    return QLatin1String("0x") + QString::number(reinterpret_cast<quintptr>(pointer), 16);
}

// The local time of a log line, to the second. Working out the local time asks
// the C library, which checks the time zone file on every call; lines within
// one second of the clock share the text worked out for the first of them.
static QString localTimeText()
{
    // Each thread keeps its own cache, so no lock is needed. The start value equals no result of
    // the division below, which forces the first call to work out the text.
    thread_local qint64 second = std::numeric_limits<qint64>::min();
    thread_local QString text;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // Rounds down before the epoch too: -1 ms gives (-1 - 999) / 1000 = -1, where plain division
    // would give 0 and mix two seconds.
    const qint64 nowSecond = now >= 0 ? now / 1000 : (now - 999) / 1000;
    // Tested for inequality, so a clock set back renews the text as well.
    if (nowSecond != second) {
        text = QDateTime::fromMSecsSinceEpoch(nowSecond * 1000).toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss"));
        second = nowSecond;
    }
    return text;
}

// Puts the header in front of the caller's items, such as "WARN 0x1a [ DbManager(0x1f) ]" after
// the time. It is appended to the text directly, before QDebug has written anything; a null
// context leaves out the parentheses.
LogStream NamedLogger::beginLine(LogLevel level, const void *context) const
{
    LogStream line(messageTypeOf(level));
    QString &text = line.m_d->text;
    text += localTimeText();
    text += QLatin1String(": ");
    text += logLevelName(level);
    text += QLatin1Char(' ');
    text += pointerText(reinterpret_cast<const void *>(QThread::currentThreadId()));
    text += QLatin1String(" [ ");
    text += m_node->name();
    if (context) {
        text += QLatin1Char('(');
        text += pointerText(context);
        text += QLatin1Char(')');
    }
    text += QLatin1String(" ]");
    line.m_d->debug.space(); // space mode writes one blank at once
    return line;
}
