/*
 * Keeps one process-wide pointer to the prompt through which the engine questions the user. The
 * release store in install() pairs with the acquire load in instance(), so a thread that sees a
 * new prompt also sees it fully built.
 */
#include "EnginePrompt.h"

#include "NamedLogger.h"

#include <QAtomicPointer>

static NamedLogger logger("EnginePrompt");

namespace {

// Answers as if the user closed the box; a question nobody can see must not
// start anything.
class SilentPrompt : public EnginePrompt
{
public:
    Button ask(Icon, const QString &title, const QString &text, Buttons buttons, bool) override
    {
        logger.warn() << "no prompt installed, answering the escape button to:" << title << "-" << text;
        return escapeButton(buttons);
    }
    void closeModalWindows() override {}
};

SilentPrompt silentPrompt;
QAtomicPointer<EnginePrompt> installed;

} // namespace

EnginePrompt::~EnginePrompt() = default;

EnginePrompt *EnginePrompt::instance()
{
    EnginePrompt *prompt = installed.loadAcquire();
    return prompt ? prompt : &silentPrompt;
}

void EnginePrompt::install(EnginePrompt *prompt)
{
    installed.storeRelease(prompt);
}

EnginePrompt::Button EnginePrompt::escapeButton(Buttons buttons)
{
    // The order decides: Yes|No|Cancel gives No, Ok|Cancel gives Cancel, and Yes|Retry gives
    // NoButton.
    for (const Button b : { No, Cancel, Ok }) {
        if (buttons.testFlag(b))
            return b;
    }
    return NoButton;
}
