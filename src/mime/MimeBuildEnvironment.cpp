/*
 * Holds one environment pointer for the process without owning it; release and acquire ordering
 * publishes the object across threads.
 */
#include "MimeBuildEnvironment.h"

#include <QAtomicPointer>

namespace {
QAtomicPointer<MimeBuildEnvironment> g_environment;
}

MimeBuildEnvironment::~MimeBuildEnvironment() = default;

MimeBuildEnvironment *MimeBuildEnvironment::instance()
{
    return g_environment.loadAcquire();
}

void MimeBuildEnvironment::setInstance(MimeBuildEnvironment *environment)
{
    g_environment.storeRelease(environment);
}
