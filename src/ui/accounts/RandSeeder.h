#pragma once

#include <QList>
#include <QObject>
#include <QPointer>

class QWidget;

// Feeds mouse movements over a set of widgets into OpenSSL's random pool:
// each movement over a watched widget adds four bytes mixed from the C
// library's generator and the cursor position, until more than limit
// movements were fed. The widgets get mouse tracking while they are watched
// and their own setting back afterwards.
class RandSeeder : public QObject
{
    Q_OBJECT

public:
    RandSeeder();
    ~RandSeeder() override;

    void start(const QList<QWidget *> &widgets, int limit);
    void stop();

    int count() const { return m_count; }
    int limit() const { return m_limit; }
    bool isRunning() const { return !m_watched.isEmpty(); }

    bool eventFilter(QObject *object, QEvent *event) override;

    // One mixing step in wrapping unsigned arithmetic: op 0 multiplies v by x
    // and y, op 1 adds them, op 2 subtracts them.
    static quint32 mix(quint32 v, int op, int x, int y);

signals:
    void step();
    void stopped();

private:
    struct Watched
    {
        QPointer<QWidget> widget;
        bool hadTracking;
    };
    void release();

    int m_count = 0;
    int m_limit = 512;
    QList<Watched> m_watched;
};
