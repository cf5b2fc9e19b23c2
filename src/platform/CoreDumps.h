#pragma once

// A core file of this process would hold what it holds in memory: the
// application password, the accounts' passwords, decrypted mail. The
// process turns its own core dumps off and becomes not dumpable, so that
// neither a crash nor another process of the user reads them out of it.
namespace CoreDumps {

// True when both took effect (a failure is logged).
bool turnOff();

} // namespace CoreDumps
