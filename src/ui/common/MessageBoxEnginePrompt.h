#pragma once

#include "EnginePrompt.h"

// The engine's questions as ordinary message boxes; start-up installs one.
class MessageBoxEnginePrompt : public EnginePrompt
{
public:
    Button ask(
        Icon icon, const QString &title, const QString &text, Buttons buttons, bool onActiveWindow = true) override;
    void closeModalWindows() override;
};
