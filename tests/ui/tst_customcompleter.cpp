// Address completion: which candidates an entry proposes, the domain
// guesses, how a chosen candidate or group replaces the entry, and the keys
// of the field; the candidates of a composer come from a real store.
#include "AddressBookFixture.h"
#include "CompleterLineEdit.h"
#include "CustomCompleter.h"
#include "Utils.h"

#include <QAbstractItemView>
#include <QStringListModel>
#include <QtTest>

// Tests the completion in two halves: the completer, which turns an entry into a list of
// candidates, and the line edit, which cuts the current entry out of the text and puts the chosen
// candidate in its place. Candidates come from a fixed word list built at the start, while
// choosing a group reads its members from the store filled there, so the group name has to exist
// in both. The table tests work on fields that are never shown; the key test needs an active
// window and runs its steps on one field, each starting from the state the last one left.
class tst_CustomCompleter : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void candidates_data();
    void candidates();
    void insertCompletion_data();
    void insertCompletion();
    void currentEntry_data();
    void currentEntry();
    void keys();

private:
    QStringList m_words;
};

void tst_CustomCompleter::initTestCase()
{
    // The old data directory goes before the manager is first used, so the store starts out empty.
    QDir(Utils::baseDir()).removeRecursively();
    AddressBookFixture::manager();
    const int book = AddressBookFixture::addBook(QStringLiteral("Friends"));
    const int bob = AddressBookFixture::addContact(book, QStringLiteral("bob@x.org"));
    // The contact is created with an address alone, then read back, given its names and saved
    // again.
    Contact named = Manager::instance()->contact(bob);
    named.setFirstName(QStringLiteral("Bob"));
    named.setLastName(QStringLiteral("Stone"));
    // The %2 has to survive literally. If the name and address were filled in by two chained arg()
    // calls, the second would also replace the %2 inside the name and put the address there.
    named.setDisplayAs(QStringLiteral("Bob %2 Stone"));
    QVERIFY(Manager::instance()->editContact(named));
    const int dana = AddressBookFixture::addContact(book, QStringLiteral("dana@y.org"));
    Contact first = Manager::instance()->contact(dana);
    first.setFirstName(QStringLiteral("Dana"));
    QVERIFY(Manager::instance()->editContact(first));
    const int plain = AddressBookFixture::addContact(book, QStringLiteral("carl@z.org"));
    AddressGroup team;
    team.setAddressBookId(book);
    team.setGroupName(QStringLiteral("Team"));
    // No contact has the id 99999, so expanding the group must skip it and still insert the other
    // three.
    team.setContactIds({ bob, dana, plain, 99999 });
    QVERIFY(Manager::instance()->addAddressGroup(&team));

    // Several words are near misses of each other: a.b, ab and axb tell a literal dot from a
    // pattern, and the quoted name holds a comma that must not act as a separator.
    m_words = QStringList { QStringLiteral("Bob Stone <bob@x.org>"), QStringLiteral("Dana Quist <dana@y.org>"),
        QStringLiteral("user+tag@x.org"), QStringLiteral("ab@x.org"), QStringLiteral("a.b@x.org"),
        QStringLiteral("axb@x.org"), QStringLiteral("\"Stone, Ann\" <ann@x.org>"), QStringLiteral("Team"),
        QStringLiteral("a@") + Utils::mailDomain() };
}

void tst_CustomCompleter::cleanupTestCase()
{
    AddressBookFixture::shutDown();
}

void tst_CustomCompleter::candidates_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QStringList>("expected");

    // Our own domain is looked up and not written out, since the expected lists have to follow its
    // actual value.
    const QString ours = Utils::mailDomain();
    QTest::newRow("first letters of a first name, any case") << "bO" << QStringList { "Bob Stone <bob@x.org>" };
    QTest::newRow("first letters of a last name") << "sto" << QStringList { "Bob Stone <bob@x.org>" };
    // The stored candidate keeps its own spelling, while the guesses are built from the typed text
    // and keep its capitals. Nothing follows the at sign yet, so all the domains are proposed.
    QTest::newRow("first letters of an address after the bracket")
        << "DANA@"
        << QStringList { "Dana Quist <dana@y.org>", "DANA@" + ours, "DANA@gmail.com", "DANA@yahoo.com",
               "DANA@outlook.com", "DANA@hotmail.com", "DANA@aol.com", "DANA@icloud.com", "DANA@mail.com",
               "DANA@gmx.com", "DANA@yandex.com", "DANA@protonmail.com" };
    QTest::newRow("letters inside a word propose nothing") << "ton" << QStringList {};
    QTest::newRow("a dot is a dot, not any character") << "a.b" << QStringList { "a.b@x.org" };
    QTest::newRow("a plus sign matches itself") << "user+tag@x.org" << QStringList { "user+tag@x.org" };
    QTest::newRow("an address start proposes the guesses containing it, ours first")
        << "a@g" << QStringList { "a@gmail.com", "a@gmx.com" };
    QStringList ownFirst;
    // The expected list is worked out from the completer's own domains, keeping those with the
    // same first letter as ours. The word list also holds a@ with our domain, so the stored word
    // and the guess must come out as one entry.
    for (const QString &domain : CustomCompleter::mailDomains()) {
        if (domain.startsWith(ours.left(1)))
            ownFirst << "a@" + domain;
    }
    QTest::newRow("our own domain comes first") << "a@" + ours.left(1) << ownFirst;
    QTest::newRow("an at sign alone offers no guesses") << "@" << QStringList {};
    // The guess closes the bracket that the entry left open.
    QTest::newRow("a name before the address is carried into the guess")
        << "Zed <z@gm" << QStringList { "Zed <z@gmail.com>", "Zed <z@gmx.com>" };
    QTest::newRow("a group name") << "te" << QStringList { "Team" };
}

void tst_CustomCompleter::candidates()
{
    QFETCH(QString, entry);
    QFETCH(QStringList, expected);
    CompleterLineEdit field;
    auto *completer = new CustomCompleter(m_words);
    field.setCompleter(completer);
    completer->update(entry);
    // Compares the completer's source model, so the filtering and the order have to come from
    // update() itself.
    QCOMPARE(qobject_cast<QStringListModel *>(completer->model())->stringList(), expected);
}

void tst_CustomCompleter::insertCompletion_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<QString>("result");

    QTest::newRow("an empty field just gets the candidate") << ""
                                                            << "Bob Stone <bob@x.org>"
                                                            << "Bob Stone <bob@x.org>, ";
    QTest::newRow("only the text after the last comma is replaced") << "a@b.c, bo"
                                                                    << "Bob Stone <bob@x.org>"
                                                                    << "a@b.c, Bob Stone <bob@x.org>, ";
    QTest::newRow("a quoted name with a comma is one entry") << "a@b.c, \"Stone, Ann\" <an"
                                                             << "\"Stone, Ann\" <ann@x.org>"
                                                             << "a@b.c, \"Stone, Ann\" <ann@x.org>, ";
    QTest::newRow("a group inserts its members, unreadable ones left out")
        << "x@y.z, te"
        << "Team"
        << "x@y.z, Bob %2 Stone <bob@x.org>, Dana <dana@y.org>, carl@z.org, ";
}

void tst_CustomCompleter::insertCompletion()
{
    QFETCH(QString, typed);
    QFETCH(QString, chosen);
    QFETCH(QString, result);
    CompleterLineEdit field;
    field.setText(typed);
    field.insertCompletion(chosen);
    QCOMPARE(field.text(), result);
    // The caret has to stand behind the closing separator, so the next address can be typed
    // straight away.
    QCOMPARE(field.cursorPosition(), result.size());
}

void tst_CustomCompleter::currentEntry_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("entry");
    QTest::newRow("after a comma and a blank") << "a@b.c, bo"
                                               << "bo";
    QTest::newRow("after a comma without blank") << "a@b.c,bo"
                                                 << "bo";
    QTest::newRow("a quoted name holding a comma, then the address") << "a@b.c, \"Stone, Ann\" <an"
                                                                     << "\"Stone, Ann\" <an";
    // Only a closed pair of quotes protects a comma. Here the quote is still open, so the comma
    // splits and An is the entry, in contrast to the row above.
    QTest::newRow("a comma inside quotes not yet closed splits") << "\"Stone, An"
                                                                 << "An";
    QTest::newRow("nothing typed after the separator") << "a@b.c, "
                                                       << "";
}

void tst_CustomCompleter::currentEntry()
{
    QFETCH(QString, text);
    QFETCH(QString, entry);
    QCOMPARE(CompleterLineEdit::currentEntry(text, true), entry);
}

void tst_CustomCompleter::keys()
{
    QWidget window;
    auto *field = new CompleterLineEdit(&window);
    auto *completer = new CustomCompleter(m_words, &window);
    // The typed bo has to match the capital B of Bob Stone in the completer's own filtering too.
    completer->setCaseSensitivity(Qt::CaseInsensitive);
    field->setCompleter(completer);
    window.show();
    // Key presses and the popup depend on the focus, so the window is made active and waited for
    // before anything is typed.
    QApplication::setActiveWindow(&window);
    field->setFocus();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    QVERIFY(!field->testAttribute(Qt::WA_InputMethodEnabled));

    QTest::keyClicks(field, "bo");
    QTRY_VERIFY(completer->popup()->isVisible());
    QCOMPARE(completer->completionModel()->rowCount(), 1);
    // The first row is already selected, which is why Return can insert it further down without an
    // arrow key.
    QCOMPARE(completer->popup()->currentIndex().row(), 0);

    // Alt with a letter closes the popup.
    QTest::keyClick(field, Qt::Key_X, Qt::AltModifier);
    QTRY_VERIFY(!completer->popup()->isVisible());

    // Control+E opens it for the current entry without changing the text.
    field->setText("bo");
    const QString before = field->text();
    QTest::keyClick(field, Qt::Key_E, Qt::ControlModifier);
    QTRY_VERIFY(completer->popup()->isVisible());
    QCOMPARE(field->text(), before);

    // Return goes to the popup, which inserts the candidate.
    QTest::keyClick(completer->popup(), Qt::Key_Return);
    // The popup was opened by the shortcut and not by typing, and the candidate must still replace
    // the bo in the field.
    QTRY_COMPARE(field->text(), QStringLiteral("Bob Stone <bob@x.org>, "));

    // A replaced completer is deleted.
    QPointer<QCompleter> old = completer;
    field->setCompleter(new CustomCompleter(m_words, &window));
    // The window is the parent of the old completer and would keep it alive until the end of the
    // test, so it has to be deleted on replacement. The wait also allows for a deletion that
    // happens later in the event loop.
    QTRY_VERIFY(old.isNull());
}

QTEST_MAIN(tst_CustomCompleter)
#include "tst_customcompleter.moc"
