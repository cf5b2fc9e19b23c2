/*
 * Gives the abstract channel its constructor and destructor; QObject keeps the parent.
 */
#include "RelayChannel.h"

namespace Relay {

Channel::Channel(QObject *parent)
    : QObject(parent)
{
}

Channel::~Channel() = default;

} // namespace Relay
