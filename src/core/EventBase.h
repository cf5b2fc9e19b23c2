#pragma once

#include <QMetaType>
#include <QObject>
#include <QSharedPointer>

// Base of every event carried by the event bus. An event is a value with a
// payload of plain fields; clone() makes a new heap copy of the same class.
class EventBase : public QObject
{
    Q_OBJECT
public:
    explicit EventBase(QObject *parent = nullptr);
    ~EventBase() override;

    virtual EventBase *clone() const = 0;
};

// Shared pointer to an event; travels through queued connections.
typedef QSharedPointer<EventBase> EventPtr;

Q_DECLARE_METATYPE(EventPtr)

// Registers EventPtr with the meta-type system (idempotent).
void registerEventPtrMetaType();
