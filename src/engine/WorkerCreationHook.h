#pragma once

#include <functional>

class QObject;

// Called for each worker the background threads make (on the worker's
// thread) and the transfer wizards make (on the GUI thread, before it moves
// to its thread), after it was made and before its start(). Tests set it to
// configure a worker (session set-up, time-outs) and to watch where and when
// the workers live and die. Unset, nothing is called.
namespace WorkerCreationHook {

using Hook = std::function<void(QObject *worker)>;

void set(const Hook &hook);
void notify(QObject *worker);

} // namespace WorkerCreationHook
