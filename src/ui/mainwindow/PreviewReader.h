#pragma once

#include "Email.h"
#include "MessageContentEditor.h"
#include "MessageExtras.h"

#include <QList>
#include <QObject>

#include <functional>
#include <memory>

class QThreadPool;

// What the preview pane shows of one message, read from the store.
struct PreviewContent
{
    // The message's row was read; nothing else counts when it was not.
    bool read = false;
    MessageContentEditor::Content page;
    MessageExtras extras;
};

// Reads the preview's messages on a thread of its own (with its own store
// connection), one after another, so that a click never waits for the store
// on the window's thread. A newer request supersedes the older ones: one that
// has not started is not read, and only the newest one's answer is given.
// Used from the window's thread only; the answers come there too.
class PreviewReader : public QObject
{
    Q_OBJECT
public:
    using Done = std::function<void(const PreviewContent &content)>;

    explicit PreviewReader(QObject *parent = nullptr);
    // Stops the read in flight (its statements fail) and waits for it: one
    // read at most.
    ~PreviewReader() override;

    // The message's stored row with the conversation members its row shows
    // (those of the row's page, read on a lane): what a window shows of it.
    static Email storedMessage(int emailId, const QList<int> &members, bool *ok);
    // Everything the preview shows of the message; on any thread.
    static PreviewContent readContent(int emailId, const QList<int> &members);

    // Reads the message on the reader's thread; `done` is called on the
    // window's thread unless a later read() or cancel() came first.
    void read(int emailId, const QList<int> &members, Done done);
    // No answer of the reads asked so far is given.
    void cancel();
    // Whether the newest read's answer is still to come.
    bool awaiting() const { return m_awaiting; }

    // Called on the reader's thread at the start of every read it runs, with
    // the message's id; lets a test hold a read back. Not thread-safe to
    // change while reads run.
    using Gate = std::function<void(int emailId)>;
    static void setReadGate(Gate gate);

private:
    struct Shared;

    std::unique_ptr<QThreadPool> m_pool;
    std::shared_ptr<Shared> m_shared;
    quint64 m_lastTicket = 0;
    bool m_awaiting = false;
};
