#include "UpdateManager.h"

UpdateManager *UpdateManager::instance()
{
    // Made once by the first caller, whatever thread that is; never destroyed.
    static UpdateManager *const manager = new UpdateManager;
    return manager;
}

UpdateManager::UpdateManager() = default;
