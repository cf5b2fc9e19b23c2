/*
 * Gives the abstract relay link its constructor and destructor over Service.
 */
#include "RelayConnection.h"

namespace Relay {

Connection::Connection(QObject *parent)
    : Service(parent)
{
}

Connection::~Connection() = default;

} // namespace Relay
