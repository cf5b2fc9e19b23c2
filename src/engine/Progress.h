#pragma once

#include <QObject>
#include <QString>

// Progress of an account's receive, send or import run. Workers post a fresh,
// parentless one per step inside a ProgressEvent; the manager keeps one
// long-lived object per account, copies each posted step into it and lets it
// emit the one signal that matches the step. Windows connect to that object.
class Progress : public QObject
{
    Q_OBJECT
public:
    enum State { Started = 0, Finished = 1, Error = 2, InProgress = 3 };
    enum Direction { Incoming = 0, Outgoing = 1 };

    explicit Progress(int profileId, QObject *parent = nullptr);

    int profileId() const { return m_profileId; }
    int value() const { return m_value; }
    void setValue(int value) { m_value = value; }
    int state() const { return m_state; }
    void setState(int state) { m_state = state; }
    QString text() const { return m_text; }
    void setText(const QString &text) { m_text = text; }
    int percent() const { return m_percent; }
    void setPercent(int percent) { m_percent = percent; }
    int direction() const { return m_direction; }
    void setDirection(int direction) { m_direction = direction; }

    // Copies all six fields, profileId included; emits nothing.
    void copyFrom(const Progress &other);
    // Emits the one signal of the direction and state; nothing for a
    // direction or state outside the enumerations.
    void emitState();

signals:
    void incomingProgress(int percent);
    void outgoingProgress(int percent);
    void incomingStarted(int profileId);
    void incomingFinished(int value);
    void incomingError(int value, const QString &text);
    void outgoingStarted(int profileId);
    void outgoingFinished(int value);
    void outgoingError(int value, const QString &text);

private:
    int m_profileId;
    int m_value = 0;
    int m_state = Finished;
    QString m_text;
    int m_percent = 0;
    int m_direction = Incoming;
};
