#include "KeystorePrompt.h"

KeystorePrompt::~KeystorePrompt() = default;
