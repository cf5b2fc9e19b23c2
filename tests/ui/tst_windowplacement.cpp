// Where windows open: the main window's first size and the viewer, composer
// and help windows opened from it fit the available area of the screen and
// sit centred on the main window (a second composer cascaded from the first).
// Runs on the offscreen platform's small screen and once on Xvfb.
#include "FileNames.h"
#include "FormCheck.h"
#include "MainWindowFixture.h"
#include "WindowPlacement.h"

#include <QApplication>
#include <QComboBox>
#include <QScopeGuard>
#include <QScreen>

using namespace WindowFixture;

namespace {

// Looks for a visible top-level window that was not in the list taken before. The class name must
// match exactly, or else the object name, which is how the help window is found by "helpView".
// Returns null until the window shows, so callers poll it.
QWidget *openedWindow(const char *className, const QString &objectName, const QList<QWidget *> &before)
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (before.contains(widget) || !widget->isVisible())
            continue;
        if (qstrcmp(widget->metaObject()->className(), className) == 0
            || (!objectName.isEmpty() && widget->objectName() == objectName))
            return widget;
    }
    return nullptr;
}

QString describe(const QRect &rect)
{
    return QStringLiteral("%1,%2 %3x%4").arg(rect.x()).arg(rect.y()).arg(rect.width()).arg(rect.height());
}

} // namespace

class TestWindowPlacement : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void fittedSizes_data();
    void fittedSizes();
    void mainWindowFirstSizeFitsTheScreen();
    void openedWindowsFitAndAreCentred_data();
    void openedWindowsFitAndAreCentred();
    void secondComposerIsCascaded();

private:
    // The primary screen less panels and docks, read afresh on each call.
    QRect available() const { return QGuiApplication::primaryScreen()->availableGeometry(); }
    void checkInside(QWidget *window);

    // freshProfile is given this object's address. Declared before m_window, it is destroyed after
    // it.
    WindowPrompt m_prompt;
    std::unique_ptr<MainWindow> m_window;
    int m_emailId = 0;
};

// Profile and prompt have to be in place before the main window starts. The stored message gives
// the viewer row something to open.
void TestWindowPlacement::initTestCase()
{
    freshProfile(&m_prompt);
    m_window = startedWindow();
    QVERIFY(m_window);
    const int account = addAccount(QStringLiteral("ann@example.org"), QStringLiteral("Ann"), 2);
    QVERIFY(account > 0);
    Email email = message(account, 0, QStringLiteral("Placed"), QStringLiteral("bob@example.org"), 1);
    QVERIFY(Manager::instance()->addEmail(&email));
    // Read after the email has been added; the viewer is later opened by this id.
    m_emailId = email.id();
}

void TestWindowPlacement::cleanupTestCase()
{
    m_prompt.answerYes = false; // no draft kept for the composers left open
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (widget != m_window.get() && widget->isVisible())
            widget->close();
    }
    // The main window goes last, once the windows opened from it have been told to close.
    m_window.reset();
}

// Uses the frame geometry, so the title bar and borders count too. A failed check is recorded but
// returns from this helper alone; the calling test goes on.
void TestWindowPlacement::checkInside(QWidget *window)
{
    QVERIFY2(available().contains(window->frameGeometry()),
        qPrintable(
            QStringLiteral("%1 at %2 on a screen of %3")
                .arg(window->metaObject()->className(), describe(window->frameGeometry()), describe(available()))));
}

// With 16 pixels kept for the frame and 40 for the title bar, the laptop row allows 740 - 40 = 700
// of the wanted 720 in height, and the small screen allows 784x560 of the wanted 962x617.
void TestWindowPlacement::fittedSizes_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QRect>("available");
    QTest::newRow("a laptop screen with a panel keeps room for the title bar")
        << QSize(1100, 720) << QRect(0, 0, 1366, 740);
    QTest::newRow("a small screen shrinks the window") << QSize(962, 617) << QRect(0, 0, 800, 600);
    QTest::newRow("a large screen keeps the designed size") << QSize(806, 603) << QRect(0, 0, 1920, 1080);
}

void TestWindowPlacement::fittedSizes()
{
    QFETCH(QSize, size);
    QFETCH(QRect, available);
    const QSize fitted = WindowPlacement::fitted(size, available);
    QVERIFY(fitted.width() <= size.width() && fitted.height() <= size.height());
    // Room for a window manager's frame and title bar.
    QVERIFY(fitted.width() + 16 <= available.width());
    QVERIFY(fitted.height() + 40 <= available.height());
    // The exact size is demanded only with 100 pixels to spare both ways. 806x603 on 1920x1080 has
    // them; 1100x720 on 1366x740 does not, as 820 is more than 740, so that row is held to the
    // limits above.
    if (size.width() + 100 < available.width() && size.height() + 100 < available.height())
        QCOMPARE(fitted, size);
}

void TestWindowPlacement::mainWindowFirstSizeFitsTheScreen()
{
    checkInside(m_window.get());
    // The designed first size fits a 1366x768 screen less a panel and a title bar.
    QVERIFY(m_window->width() <= 1366 - 16);
    // 768 less 28 for the panel and 40 for the title bar leaves 700. This holds whatever the size
    // of the screen the test runs on.
    QVERIFY(m_window->height() <= 768 - 28 - 40);
}

void TestWindowPlacement::openedWindowsFitAndAreCentred_data()
{
    QTest::addColumn<QString>("which");
    QTest::newRow("viewer") << "ReadMailForm";
    QTest::newRow("composer") << "SendMailForm";
    QTest::newRow("help") << "helpView";
    QTest::newRow("address books") << "AddressBookWindow";
}

// The row's text selects the call that opens the window, and then serves as both class name and
// object name when looking for it.
void TestWindowPlacement::openedWindowsFitAndAreCentred()
{
    QFETCH(QString, which);
    // Taken before the call, so that a window left from an earlier row is not mistaken for the new
    // one.
    const QList<QWidget *> before = QApplication::topLevelWidgets();
    if (which == QLatin1String("ReadMailForm"))
        m_window->showReadMessageDialog(m_emailId);
    else if (which == QLatin1String("SendMailForm"))
        m_window->showSendMailDialog();
    else if (which == QLatin1String("AddressBookWindow"))
        m_window->showAddressBookWindow();
    else
        m_window->showHelp();
    QWidget *opened = nullptr;
    // The assignment sits inside the macro so that the search is repeated until the window is
    // visible or the time is up.
    QTRY_VERIFY((opened = openedWindow(which.toLatin1().constData(), which, before)) != nullptr);
    QVERIFY(QTest::qWaitForWindowExposed(opened));
    checkInside(opened);
    // Every child of the window, its search box among them, lies inside it.
    for (QWidget *child : opened->findChildren<QWidget *>()) {
        if (child->isVisible() && child->parentWidget() == opened)
            QVERIFY2(opened->rect().contains(child->geometry()), qPrintable(child->objectName()));
    }
    // These widgets may be nested deeper than the direct children checked above, so their origin
    // is mapped into the window's coordinates first. A window that has neither is simply skipped.
    for (const char *name : { "searchEdit", "searchButton" }) {
        if (auto *child = opened->findChild<QWidget *>(QLatin1String(name))) {
            const QRect shown(child->mapTo(opened, QPoint(0, 0)), child->size());
            QVERIFY2(opened->rect().contains(shown), name);
        }
    }
    if (auto *fonts = opened->findChild<QComboBox *>(QStringLiteral("comboFont"))) {
        // The composer's font box has room for a family's name.
        const int needed = fonts->fontMetrics().horizontalAdvance(QStringLiteral("Times New Roman")) + 16;
        QVERIFY2(fonts->isVisible() && fonts->width() >= needed,
            qPrintable(QStringLiteral("%1 px for %2 px").arg(fonts->width()).arg(needed)));
    }
    FormCheck::screenshot(opened, QStringLiteral("placement-%1-%2").arg(which, QGuiApplication::platformName()));
    // Centred on the main window, unless the screen's edge is in the way.
    const QPoint offset = opened->frameGeometry().center() - m_window->frameGeometry().center();
    const QRect room = available();
    // A window within 48 pixels of an edge may have been pushed off centre to stay on the screen,
    // so centring is not demanded of it. On an 800 pixel wide screen starting at 0, right() is
    // 799, and a right edge at 751 or beyond counts.
    const bool atAnEdge = opened->frameGeometry().left() <= room.left() + 48
        || opened->frameGeometry().top() <= room.top() + 48 || opened->frameGeometry().right() >= room.right() - 48
        || opened->frameGeometry().bottom() >= room.bottom() - 48;
    QVERIFY2(atAnEdge || (qAbs(offset.x()) <= 40 && qAbs(offset.y()) <= 40),
        qPrintable(QStringLiteral("%1 apart from the main window's centre").arg(offset.manhattanLength())));
    // Set before closing, since a composer may ask about keeping a draft.
    m_prompt.answerYes = false;
    opened->close();
}

void TestWindowPlacement::secondComposerIsCascaded()
{
    // A main window smaller than the screen and composers of a size kept
    // from before leave room for the cascade.
    m_window->resize(WindowPlacement::fitted(QSize(700, 450), available()));
    m_window->move(available().topLeft() + QPoint(20, 20));
    {
        // This widget is never shown; it just produces a saved geometry of 400x300. The block ends
        // before a composer opens, so QSettings has written the value to the file by then.
        QWidget sized;
        sized.resize(400, 300);
        QSettings settings(clientIniFilePath(), QSettings::IniFormat);
        settings.setValue(QStringLiteral("ComposeGeometry"), sized.saveGeometry());
    }
    // A guard removes the key even when a failed check returns early, so the later tests do not
    // start with this size.
    const auto forget = qScopeGuard([] {
        QSettings settings(clientIniFilePath(), QSettings::IniFormat);
        settings.remove(QStringLiteral("ComposeGeometry"));
    });
    const QList<QWidget *> before = QApplication::topLevelWidgets();
    m_window->showSendMailDialog();
    QWidget *first = nullptr;
    QTRY_VERIFY((first = openedWindow("SendMailForm", QString(), before)) != nullptr);
    QVERIFY(QTest::qWaitForWindowExposed(first));
    // The second list holds the first composer as well; otherwise the search below could return
    // that one again.
    const QList<QWidget *> withFirst = QApplication::topLevelWidgets();
    m_window->showSendMailDialog();
    QWidget *second = nullptr;
    QTRY_VERIFY((second = openedWindow("SendMailForm", QString(), withFirst)) != nullptr);
    QVERIFY(QTest::qWaitForWindowExposed(second));
    checkInside(second);
    QCOMPARE(second->size(), first->size());
    // The step is 32 pixels right and down from the first composer. The comparison needs room on
    // the screen, which the small sizes set above provide.
    QCOMPARE(second->pos(), first->pos() + QPoint(32, 32));
    m_prompt.answerYes = false;
    second->close();
    first->close();
}

QTEST_MAIN(TestWindowPlacement)
#include "tst_windowplacement.moc"
