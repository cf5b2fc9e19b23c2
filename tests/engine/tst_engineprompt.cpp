/*
 * Checks which button EnginePrompt::instance() answers with, first with nothing installed and then
 * with a test prompt in place. A data table pairs button sets with the answer expected from the
 * default prompt. The second test installs its own subclass, asks once, removes it with
 * install(nullptr) and asks again to see the default return. The installed prompt is shared
 * through static calls, so it must be gone before its object is.
 */
#include "EnginePrompt.h"

#include <QtTest>

class tst_EnginePrompt : public QObject
{
    Q_OBJECT
private slots:
    void silentPromptAnswersTheEscapeButton_data();
    void silentPromptAnswersTheEscapeButton();
    void installedPromptIsUsedUntilRemoved();
};

// The test table stores its cells by meta-type, so both column types have to be declared before
// addColumn and QFETCH can use them.
Q_DECLARE_METATYPE(EnginePrompt::Buttons)
Q_DECLARE_METATYPE(EnginePrompt::Button)

void tst_EnginePrompt::silentPromptAnswersTheEscapeButton_data()
{
    QTest::addColumn<EnginePrompt::Buttons>("buttons");
    QTest::addColumn<EnginePrompt::Button>("answer");
    QTest::newRow("Yes/No question is answered No") << (EnginePrompt::Yes | EnginePrompt::No) << EnginePrompt::No;
    QTest::newRow("Retry/Cancel is answered Cancel")
        << (EnginePrompt::Retry | EnginePrompt::Cancel) << EnginePrompt::Cancel;
    // A single button is wrapped in Buttons because a cell must have exactly its column's type.
    QTest::newRow("a lone OK is answered OK") << EnginePrompt::Buttons(EnginePrompt::Ok) << EnginePrompt::Ok;
    QTest::newRow("Retry alone has no escape") << EnginePrompt::Buttons(EnginePrompt::Retry) << EnginePrompt::NoButton;
}

void tst_EnginePrompt::silentPromptAnswersTheEscapeButton()
{
    QFETCH(EnginePrompt::Buttons, buttons);
    QFETCH(EnginePrompt::Button, answer);
    QCOMPARE(EnginePrompt::instance()->ask(EnginePrompt::Question, "t", "x", buttons), answer);
}

void tst_EnginePrompt::installedPromptIsUsedUntilRemoved()
{
    struct Yes : EnginePrompt {
        int asked = 0;
        Button ask(Icon, const QString &, const QString &, Buttons, bool) override
        {
            ++asked;
            return EnginePrompt::Yes;
        }
        void closeModalWindows() override {}
    } yes;
    EnginePrompt::install(&yes);
    QCOMPARE(EnginePrompt::instance()->ask(EnginePrompt::Question, "t", "x", EnginePrompt::Yes | EnginePrompt::No),
        EnginePrompt::Yes);
    QCOMPARE(yes.asked, 1);
    EnginePrompt::install(nullptr);
    QCOMPARE(EnginePrompt::instance()->ask(EnginePrompt::Question, "t", "x", EnginePrompt::Yes | EnginePrompt::No),
        EnginePrompt::No);
    // Still 1: the second question did not reach the removed prompt.
    QCOMPARE(yes.asked, 1);
}

QTEST_GUILESS_MAIN(tst_EnginePrompt)
#include "tst_engineprompt.moc"
