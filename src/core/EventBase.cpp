#include "EventBase.h"

EventBase::EventBase(QObject *parent)
    : QObject(parent)
{
}

EventBase::~EventBase() = default;

void registerEventPtrMetaType()
{
    // Registering a QSharedPointer to a QObject subclass also registers its
    // conversion to a plain QObject pointer.
    qRegisterMetaType<EventPtr>("EventPtr");
}
