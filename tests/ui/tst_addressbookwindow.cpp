// The address-book window against a real store: the books tree with its
// buttons and menu, book and group actions, the contacts table with search,
// sorting and details, the per-book layouts saved in the client ini, and the
// contact actions (new, merge, edit, delete, move, drop, compose).
#include "AddressBookFixture.h"
#include "AddressBookWindow.h"
#include "FileNames.h"
#include "FormCheck.h"
#include "LineEdit.h"
#include "ScriptedPrompt.h"
#include "SendMailForm.h"

#include <QAction>
#include <QDataStream>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QStandardItemModel>
#include <QTableView>
#include <QTextBrowser>
#include <QToolButton>
#include <QTreeView>
#include <QtTest>

#include <functional>

namespace {

// Message titles are asserted with this name, spelled out in most expected strings and built from
// this constant in the composer tests. initTestCase() makes it the application name before a
// window opens, so a new name has to be changed in both places.
const QString appName = QStringLiteral("NorvaneMailClient");

// Records every box, dialog and menu; dialogs are answered by onExec, menus
// by menuChoice ("Move to/Work" walks into a submenu).
class WindowPrompt : public ScriptedPrompt
{
public:
    // Boxes that reach this override are logged as "box|title|text". The "question|" and
    // "warning|" entries that tests also compare are not written here; they land in the same
    // inherited list, so its order is the order in which the user would have seen everything.
    QMessageBox::StandardButton messageBox(QWidget *, QMessageBox::Icon, const QString &title, const QString &text,
        QMessageBox::StandardButtons buttons, QMessageBox::StandardButton, QMessageBox::StandardButton) override
    {
        // Logged before the answer is chosen, so the entry is there whichever button is returned.
        boxes << QStringLiteral("box|%1|%2").arg(title, text);
        // A composer's unsent text: Save for yes, Discard for no.
        if (buttons.testFlag(QMessageBox::Save))
            return answerYes ? QMessageBox::Save : QMessageBox::Discard;
        return QMessageBox::Ok;
    }
    // Logs the dialog's class name first and then runs the handler, so a handler that looks at
    // boxes already finds its own dialog in the list. Without a handler the dialog counts as
    // cancelled and is not shown.
    int exec(QDialog *dialog) override
    {
        boxes << QStringLiteral("exec|%1").arg(QString::fromLatin1(dialog->metaObject()->className()));
        return onExec ? onExec(dialog) : QDialog::Rejected;
    }
    // Takes down the menu's entries and then returns the action named by menuChoice, as if the
    // user had clicked it. An empty choice returns null, like a menu dismissed without a click,
    // which lets a test read a menu without triggering anything.
    QAction *execMenu(QMenu *menu, const QPoint &) override
    {
        lastMenu = entries(menu);
        // SkipEmptyParts matters for the empty choice: a plain split would give one empty name,
        // and that could match an action without text, such as a separator.
        return find(menu, menuChoice.split(QLatin1Char('/'), Qt::SkipEmptyParts));
    }
    // Turns a menu into comparable text, leaving out separators. A disabled action gets the suffix
    // " (disabled)" and a submenu its own entries in brackets, so a submenu with the single entry
    // Work reads "Move to [Work]".
    static QStringList entries(QMenu *menu)
    {
        QStringList texts;
        for (QAction *action : menu->actions()) {
            if (action->isSeparator())
                continue;
            QString text = action->text() + (action->isEnabled() ? QString() : QStringLiteral(" (disabled)"));
            if (action->menu())
                text += QStringLiteral(" [") + entries(action->menu()).join(QLatin1Char(',')) + QLatin1Char(']');
            texts << text;
        }
        return texts;
    }
    // Walks one path part per menu level; the path is taken by value because it is used up on the
    // way. The first action with the right text decides, and a path that goes on where there is no
    // submenu gives null. Disabled actions are found too.
    static QAction *find(QMenu *menu, QStringList path)
    {
        if (path.isEmpty())
            return nullptr;
        const QString first = path.takeFirst();
        for (QAction *action : menu->actions()) {
            if (action->text() != first)
                continue;
            if (path.isEmpty())
                return action;
            return action->menu() ? find(action->menu(), path) : nullptr;
        }
        return nullptr;
    }

    // Its return value becomes the result of the dialog's exec. Handlers may hold references to a
    // test's locals, so one must not run after its test has returned; init() clears it before the
    // next.
    std::function<int(QDialog *)> onExec;
    // Holds the last menu shown and is overwritten by the next one, so a test checking that no
    // menu appears has to clear it first.
    QStringList lastMenu;
    // Stays in force until it is changed. A test that picked an entry and then only wants to read
    // another menu has to clear it, as moveToMenu() does.
    QString menuChoice;
};

Manager *manager()
{
    return AddressBookFixture::manager();
}

// Returns the contact after the store has taken it, so callers can use its id. A failure ends the
// run with qFatal, because QVERIFY leaves with a plain return and cannot stand in a function that
// returns a value.
Contact addContact(int bookId, const QString &emailHome, const QString &firstName = QString(),
    const QString &lastName = QString(), const QString &displayAs = QString())
{
    Contact contact;
    contact.setAddressBookId(bookId);
    contact.setEmailHome(emailHome);
    contact.setFirstName(firstName);
    contact.setLastName(lastName);
    contact.setDisplayAs(displayAs);
    if (!manager()->addContact(&contact))
        qFatal("cannot add %s", qPrintable(emailHome));
    return contact;
}

// Searches the whole widget tree below the window and does not return null: a missing name ends
// the run. T has to fit the real class, so asking for the push button "searchButton" as a
// QToolButton would end it as well.
template <typename T> T *child(QWidget *window, const char *name)
{
    T *found = window->findChild<T *>(QString::fromLatin1(name));
    if (!found)
        qFatal("no child %s", name);
    return found;
}

QTreeView *tree(QWidget *window)
{
    return child<QTreeView>(window, "booksTreeView");
}

QTableView *table(QWidget *window)
{
    return child<QTableView>(window, "contactsTableView");
}

// Groups sit one level below their books, hence the recursive match. With equal names the first
// match wins, so the tests keep book and group names distinct. The index is looked up afresh at
// each use because a refill of the tree replaces its items.
QModelIndex treeIndex(QWidget *window, const QString &name)
{
    auto *model = static_cast<QStandardItemModel *>(tree(window)->model());
    const QList<QStandardItem *> items = model->findItems(name, Qt::MatchExactly | Qt::MatchRecursive);
    return items.isEmpty() ? QModelIndex() : items.first()->index();
}

// A failed check here returns from this helper alone; the test is marked as failed but its next
// lines still run. Choosing the item that is already current changes nothing in the view, so a
// test that wants a reload goes to another item and back.
void selectTreeItem(QWidget *window, const QString &name)
{
    const QModelIndex index = treeIndex(window, name);
    QVERIFY2(index.isValid(), qPrintable(name));
    tree(window)->setCurrentIndex(index);
}

// The top-level rows, groups indented by two blanks.
QStringList treeTexts(QWidget *window)
{
    QStringList texts;
    const QAbstractItemModel *model = tree(window)->model();
    for (int row = 0; row < model->rowCount(); ++row) {
        const QModelIndex book = model->index(row, 0);
        texts << book.data().toString();
        for (int group = 0; group < model->rowCount(book); ++group)
            texts << QStringLiteral("  ") + model->index(group, 0, book).data().toString();
    }
    return texts;
}

// The home addresses of the table rows, in row order.
QStringList tableEmails(QWidget *window)
{
    // Column 5 is "email_home" in columnKeys. The model is read by logical column, so moved or
    // hidden header sections do not affect the result.
    QStringList emails;
    const QAbstractItemModel *model = table(window)->model();
    for (int row = 0; row < model->rowCount(); ++row)
        emails << model->index(row, 5).data().toString();
    return emails;
}

// Gives -1 for an address that is not shown. An empty string finds the first contact without a
// home address.
int rowOf(QWidget *window, const QString &email)
{
    return tableEmails(window).indexOf(email);
}

// Replaces the selection with the rows of these addresses, adding them in the order given; an
// empty list just clears it. Going by address rather than row number keeps the tests independent
// of the sort order.
void selectRows(QWidget *window, const QStringList &emails)
{
    QTableView *view = table(window);
    view->clearSelection();
    for (const QString &email : emails) {
        const int row = rowOf(window, email);
        QVERIFY2(row >= 0, qPrintable(email));
        view->selectionModel()->select(
            view->model()->index(row, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    // The first address also becomes the current row. NoUpdate moves the current index alone; a
    // selecting command could drop the rows gathered above.
    if (!emails.isEmpty())
        view->selectionModel()->setCurrentIndex(
            view->model()->index(rowOf(window, emails.first()), 0), QItemSelectionModel::NoUpdate);
}

// The result keeps the order of the names passed in, so an expected list has to be written in that
// same order to compare equal.
QStringList enabledButtons(QWidget *window, const QStringList &names)
{
    QStringList enabled;
    for (const QString &name : names) {
        if (child<QToolButton>(window, name.toLatin1().constData())->isEnabled())
            enabled << name;
    }
    return enabled;
}

// Sorted, so that tests need not know the order in which the store lists members; expected lists
// are therefore written by ascending id. A group that cannot be read gives { -1 }, which keeps it
// apart from a group that exists but is empty.
QList<int> groupMembers(int groupId)
{
    bool ok = false;
    QList<int> ids = manager()->addressGroup(groupId, &ok).contactIds();
    std::sort(ids.begin(), ids.end());
    return ok ? ids : QList<int> { -1 };
}

// Fills the contact dialog's fields (object name = value) and accepts it.
int acceptContactDialog(QDialog *dialog, const QHash<QString, QString> &fields)
{
    // The fields are set in no fixed order, since a QHash has none, so no field may depend on
    // another being filled first. The dialog is accepted directly instead of through its button,
    // and an empty hash accepts it exactly as it was opened.
    for (auto it = fields.constBegin(); it != fields.constEnd(); ++it)
        child<QLineEdit>(dialog, it.key().toLatin1().constData())->setText(it.value());
    dialog->accept();
    return dialog->result();
}

// Opens the ini anew for each call, so the value is the one stored at that moment. A missing key
// gives an empty array.
QByteArray iniValue()
{
    QSettings settings(clientIniFilePath(), QSettings::IniFormat);
    return settings.value(QStringLiteral("ContactsTableColumns")).toByteArray();
}

// The local QSettings writes its change out when it goes out of scope, so the value is in place
// before a window opened afterwards reads it.
void setIniValue(const QByteArray &value)
{
    QSettings settings(clientIniFilePath(), QSettings::IniFormat);
    settings.setValue(QStringLiteral("ContactsTableColumns"), value);
}

// One stored layout as the test reads it from the ini, independent of the
// window's own reader.
struct DecodedSetting
{
    // The column's name as in columnKeys, stored as text next to the numbers, so a test can check
    // that entry i really describes column i.
    QString key;
    // The visual place of the column, counted from 0 at the left, not its logical index. With
    // last_name moved to the front its position is 0, while first_name has 1 and middle_name 2.
    qint32 position;
    bool visible;
    qint32 width;
};
struct DecodedState
{
    // A logical column, so it does not change when sections are moved.
    qint32 sortColumn = 0;
    // The number of a Qt::SortOrder: 0 is ascending, 1 descending.
    qint32 sortOrder = 0;
    QList<DecodedSetting> settings;
};

// The stream holds a book count, then for each book its id, sort column, sort order and number of
// settings, and after these the settings. All numbers are 32-bit except visible, which is one
// byte. A setting named "fax" takes 19 bytes: 4 for the text's length, 6 for its characters, then
// 4, 1 and 4.
QHash<int, DecodedState> decodeIni(const QByteArray &data)
{
    QHash<int, DecodedState> states;
    QDataStream in(data);
    // Big-endian is QDataStream's default; it is spelled out because the byte order is part of the
    // stored format.
    in.setByteOrder(QDataStream::BigEndian);
    qint32 count = 0;
    in >> count;
    // The status check stops the loop at the first read past the end. A wrong count therefore
    // costs one failed round instead of running up to that number.
    for (qint32 i = 0; i < count && in.status() == QDataStream::Ok; ++i) {
        qint32 bookId = 0;
        DecodedState state;
        qint32 settingCount = 0;
        in >> bookId >> state.sortColumn >> state.sortOrder >> settingCount;
        for (qint32 s = 0; s < settingCount && in.status() == QDataStream::Ok; ++s) {
            DecodedSetting setting;
            // Read as a byte, which is also how QDataStream writes a bool.
            quint8 visible = 0;
            in >> setting.key >> setting.position >> visible >> setting.width;
            setting.visible = visible != 0;
            state.settings << setting;
        }
        // A book id that occurs twice keeps the later state, so the number of keys counts distinct
        // books, not entries.
        states.insert(bookId, state);
    }
    // Leftover bytes are reported as well as missing ones. An empty value also lands here, because
    // even the count cannot be read. The warning does not fail a test by itself; the comparisons
    // on the result do.
    if (in.status() != QDataStream::Ok || !in.atEnd())
        qWarning() << "the ini value did not decode cleanly";
    return states;
}

// The place in this list is the logical column: 0 is first_name, 2 last_name, 5 email_home and 9
// work_phone. Tests use these numbers directly, and form() checks that the window's model has the
// same keys in the same order.
const QStringList columnKeys { "first_name", "middle_name", "last_name", "company", "job_title", "email_home",
    "email_work", "email_other", "display_as", "work_phone", "mobile_phone", "home_phone", "other_phone", "fax",
    "pager", "address", "notes" };

// What a header shows: "key@visual:width" for every visible column in visual order.
QStringList headerLayout(QWidget *window)
{
    // Walks the header from left to right and skips hidden sections. The visual place is given by
    // the position in the list, so "last_name:150" as the first element means that last_name is
    // leftmost.
    QHeaderView *header = table(window)->horizontalHeader();
    QStringList shown;
    for (int visual = 0; visual < header->count(); ++visual) {
        const int logical = header->logicalIndex(visual);
        if (!header->isSectionHidden(logical))
            shown << QStringLiteral("%1:%2").arg(columnKeys.at(logical)).arg(header->sectionSize(logical));
    }
    return shown;
}

// What a book without a stored layout shows: five of the 17 columns, unmoved, 150 wide. The
// email_home width holds as long as the addresses shown fit into it; for a longer one the window
// widens the column, as addressesUseTheTablesRoom() checks.
const QStringList defaultLayout { "first_name:150", "middle_name:150", "last_name:150", "email_home:150",
    "display_as:150" };

} // namespace

// Qt Test runs the private slots in the order they are declared. A _data slot runs once, before
// init() is called for its first row; init() and cleanup() then surround every single row. So each
// row starts with a freshly built set of books and no window, while the prompt, the application
// name and the store connection last for the whole run.
class TestAddressBookWindow : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void form_data();
    void form();
    void treeItemStates_data();
    void treeItemStates();
    void emptySpaceOffersOnlyNewBook();
    void deletingBooks();
    void newBookStandsAfterCollectedUntilRefill();
    void renamingABook();
    void groupItemsAreTreatedAsGroups_data();
    void groupItemsAreTreatedAsGroups();
    void importAndInvite_data();
    void importAndInvite();

    void search_data();
    void search();
    void clearingTheSearchShowsTheBook();
    void sortingIgnoresCase();
    void detailsPaneAndCompose();

    void layoutsSurviveReopening();
    void addressesUseTheTablesRoom_data();
    void addressesUseTheTablesRoom();
    void damagedLayoutGivesDefaults_data();
    void damagedLayoutGivesDefaults();

    void newContact();
    void newContactWithTakenAddress_data();
    void newContactWithTakenAddress();
    void editContact();
    void refusedEditWarnsAndShowsStoredValues();
    void deleteContacts_data();
    void deleteContacts();
    void deleteFromGroupKeepsContacts();
    void moveToMenu();
    void dropOnTree_data();
    void dropOnTree();
    void compose_data();
    void compose();
    void composersAskBeforeTheWindowGoes_data();
    void composersAskBeforeTheWindowGoes();

    void largeBook();
    void screenshots();

private:
    AddressBookWindow *openWindow();

    // Installed for the whole process while the tests run, so it has to live until
    // cleanupTestCase() takes it out again. What it has recorded and how it answers are reset by
    // init().
    WindowPrompt m_prompt;
    // The window deletes itself after closing. The QPointer then turns null, which lets tests wait
    // for the deletion and lets cleanup() delete without checking.
    QPointer<AddressBookWindow> m_window;
    // The ids are set anew by init() for each row, since the books and the group are added again
    // each time.
    int m_homeId = 0;
    int m_collectedId = 0;
    int m_groupId = 0;
    // Copies from the moment the contacts were added. Later changes in the store do not reach
    // them, so tests use their ids and read the current values through manager().
    Contact m_ann;
    Contact m_bob;
    Contact m_carl;
};

// Deletes a window left from an earlier call and opens a new one, which reads the books from the
// store again. Tests that add a book straight to the store call this to get it into the tree.
// Pointers taken from the previous window are dead afterwards and have to be assigned again.
AddressBookWindow *TestAddressBookWindow::openWindow()
{
    delete m_window;
    m_window = new AddressBookWindow;
    m_window->show();
    return m_window;
}

// The prompt is installed before a window exists; a real modal dialog would wait for a user and
// stop the run. The manager is fetched here for the sake of the call itself, its result being
// dropped.
void TestAddressBookWindow::initTestCase()
{
    QCoreApplication::setApplicationName(appName);
    UserPrompt::install(&m_prompt);
    manager();
}

// Builds the scene the tests count on: Home with three contacts and the group Team, and Collected
// with one contact. Counts such as "3 rows" or "2 books" in the tests refer to this, so a contact
// or book added here changes many expectations.
void TestAddressBookWindow::init()
{
    // Comes before the inserts below, so that a trigger left in the store cannot act on them. IF
    // EXISTS lets the statement pass when there is none.
    AddressBookFixture::runOnStore("DROP TRIGGER IF EXISTS refuse_contacts");
    AddressBookFixture::clearBooks();
    // A closing window saves its layouts to the client ini. Without this reset, the column changes
    // of one test would show up in the next.
    setIniValue(QByteArray());
    m_homeId = AddressBookFixture::addBook("Home");
    m_collectedId = AddressBookFixture::addBook("Collected", true);
    // The three differ in what is known of them: Ann has both names and a display name, Bob a
    // first name alone, Carl nothing but his address. Sorting by first name puts Carl first, and
    // compose() gets a different recipient form from each.
    m_ann = addContact(m_homeId, "ann@example.com", "Ann", "Archer", "Ann A.");
    m_bob = addContact(m_homeId, "bob@example.com", "Bob");
    m_carl = addContact(m_homeId, "carl@example.com");
    addContact(m_collectedId, "cora@collected.example", "Cora");
    AddressGroup group;
    group.setAddressBookId(m_homeId);
    group.setGroupName("Team");
    // Bob is left out on purpose of the data: a search with Team current or a drop onto Team can
    // then be told apart from what the group already held.
    group.setContactIds({ m_ann.id(), m_carl.id() });
    QVERIFY(manager()->addAddressGroup(&group));
    m_groupId = group.id();
    m_prompt.boxes.clear();
    m_prompt.lastMenu.clear();
    m_prompt.menuChoice.clear();
    m_prompt.onExec = nullptr;
    // Yes is the default answer; tests that need a No set it after this point. For a composer's
    // unsent text, Yes means Save.
    m_prompt.answerYes = true;
}

// Runs after each row, including one that failed halfway, so no window is left open while init()
// empties the store. If the window has closed and deleted itself, the pointer is null and the
// delete does nothing.
void TestAddressBookWindow::cleanup()
{
    delete m_window;
}

// The prompt is a member of this object and must be taken out before the object goes. The store is
// shut down last, when no window is left to use it.
void TestAddressBookWindow::cleanupTestCase()
{
    UserPrompt::install(nullptr);
    AddressBookFixture::shutDown();
}

// ---- Form, tree and book actions

void TestAddressBookWindow::form_data()
{
    // Each row names an object, one of its properties and the value expected, with an empty object
    // name standing for the window itself. "className" and "pointSize" are not properties of these
    // widgets, so FormCheck has to resolve them on its own.
    FormCheck::addColumns();
    QTest::newRow("object name") << ""
                                 << "objectName" << QVariant("AddressBookWindow");
    QTest::newRow("title") << ""
                           << "windowTitle" << QVariant("Address Books Manager");
    QTest::newRow("size") << ""
                          << "size" << QVariant(QSize(1167, 545));
    const QList<QPair<const char *, const char *>> buttons { { "newBookBtn", "New Book" },
        { "deleteBookBtn", "Delete Book" }, { "newGroupBtn", "New Group" }, { "editGroupBtn", "Edit Group" },
        { "deleteGroupBtn", "Delete Group" }, { "newContactBtn", "New Contact" }, { "editContactBtn", "Edit Contact" },
        { "deleteContactBtn", "Delete Contact" }, { "importBtn", "Import Contacts" },
        { "inviteBtn", "Invite Contacts" }, { "writeBtn", "Compose" } };
    // Two rows for each of the 11 buttons, 22 in all. The row name includes the button's object
    // name, because a failure is reported under the row name.
    for (const auto &button : buttons) {
        QTest::newRow(qPrintable(QStringLiteral("%1 text").arg(button.first)))
            << button.first << "text" << QVariant(button.second);
        QTest::newRow(qPrintable(QStringLiteral("%1 10 points").arg(button.first)))
            << button.first << "pointSize" << QVariant(10);
    }
    // Enum values are passed as int, so both sides of the comparison hold the same type in their
    // QVariant.
    QTest::newRow("text under icon") << "writeBtn"
                                     << "toolButtonStyle" << QVariant(int(Qt::ToolButtonTextUnderIcon));
    QTest::newRow("auto-raise") << "newBookBtn"
                                << "autoRaise" << QVariant(true);
    QTest::newRow("search box class") << "searchEdit"
                                      << "className" << QVariant("LineEdit");
    QTest::newRow("search placeholder") << "searchEdit"
                                        << "placeholderText" << QVariant("Search...");
    QTest::newRow("search box width") << "searchEdit"
                                      << "maximumWidth" << QVariant(200);
    QTest::newRow("search button has no text") << "searchButton"
                                               << "text" << QVariant(QString());
    QTest::newRow("search button is no default") << "searchButton"
                                                 << "autoDefault" << QVariant(false);
    QTest::newRow("tree at most 250 wide") << "booksTreeView"
                                           << "maximumWidth" << QVariant(250);
    QTest::newRow("tree takes drops only") << "booksTreeView"
                                           << "dragDropMode" << QVariant(int(QAbstractItemView::DropOnly));
    QTest::newRow("tree shows no drop indicator") << "booksTreeView"
                                                  << "showDropIndicator" << QVariant(false);
    QTest::newRow("table selects rows") << "contactsTableView"
                                        << "selectionBehavior" << QVariant(int(QAbstractItemView::SelectRows));
    QTest::newRow("table selects many") << "contactsTableView"
                                        << "selectionMode" << QVariant(int(QAbstractItemView::ExtendedSelection));
    QTest::newRow("table drags") << "contactsTableView"
                                 << "dragEnabled" << QVariant(true);
    QTest::newRow("table has no grid") << "contactsTableView"
                                       << "showGrid" << QVariant(false);
    QTest::newRow("table is not edited in place") << "contactsTableView"
                                                  << "editTriggers" << QVariant(int(QAbstractItemView::NoEditTriggers));
    QTest::newRow("details pane") << "textBrowser"
                                  << "className" << QVariant("QTextBrowser");
}

void TestAddressBookWindow::form()
{
    // As the form states it, before the layout fits it to the fonts at hand.
    delete m_window;
    // Built directly and not through openWindow(), which would show it. Once shown, the layout may
    // change sizes, and the size row would no longer compare with the form's own values.
    m_window = new AddressBookWindow;
    AddressBookWindow *window = m_window;
    FormCheck::check(window);
    // Closing has to delete the window: several tests close it and wait for m_window to become
    // null.
    QVERIFY(window->testAttribute(Qt::WA_DeleteOnClose));
    QCOMPARE(tree(window)->model()->headerData(0, Qt::Horizontal).toString(), QString("Address Books"));
    QHeaderView *header = table(window)->horizontalHeader();
    QCOMPARE(header->count(), 17);
    QVERIFY(header->sectionsMovable());
    QVERIFY(!table(window)->verticalHeader()->isVisible());
    QCOMPARE(header->minimumSectionSize(), 20);
    // Ties columnKeys to the window. headerLayout() and the layout tests translate logical columns
    // through that list, so a column inserted in the model has to appear at the same place there.
    for (int i = 0; i < 17; ++i)
        QCOMPARE(table(window)->model()->headerData(i, Qt::Horizontal, Qt::UserRole).toString(), columnKeys.at(i));
    QCOMPARE(table(window)->model()->headerData(9, Qt::Horizontal).toString(), QString("Work Phone Number"));
}

// The enabled buttons are listed in the order in which the test asks for them. In the menu column,
// a disabled entry carries the suffix that WindowPrompt::entries() adds, and an empty double-click
// list means that no dialog may open.
void TestAddressBookWindow::treeItemStates_data()
{
    QTest::addColumn<QString>("item");
    QTest::addColumn<QStringList>("enabled");
    QTest::addColumn<QStringList>("menu");
    QTest::addColumn<QStringList>("doubleClick");

    QTest::newRow("a personal book") << "Home" << QStringList { "deleteBookBtn", "newGroupBtn", "newContactBtn" }
                                     << QStringList { "New Contact", "Rename", "Delete" }
                                     << QStringList { "exec|NewAddressBookDialog" };
    // The collected book accepts new groups, but no new contacts, no renaming and no deleting. Its
    // menu still shows the three entries, all of them disabled.
    QTest::newRow("the collected book") << "Collected" << QStringList { "newGroupBtn" }
                                        << QStringList { "New Contact (disabled)", "Rename (disabled)",
                                               "Delete (disabled)" }
                                        << QStringList();
    QTest::newRow("a group") << "Team" << QStringList { "editGroupBtn", "deleteGroupBtn", "newContactBtn" }
                             << QStringList { "New Contact", "Rename", "Delete" }
                             << QStringList { "exec|GroupPropertiesDialog" };
}

void TestAddressBookWindow::treeItemStates()
{
    QFETCH(QString, item);
    QFETCH(QStringList, enabled);
    QFETCH(QStringList, menu);
    QFETCH(QStringList, doubleClick);

    AddressBookWindow *window = openWindow();
    QCOMPARE(treeTexts(window), (QStringList { "Home", "  Team", "Collected" }));
    // A new window starts on the first book, without a click. Tests that do not select a tree item
    // rely on Home being shown.
    QCOMPARE(tree(window)->currentIndex(), treeIndex(window, "Home"));
    selectTreeItem(window, item);
    QCOMPARE(
        enabledButtons(window, { "deleteBookBtn", "newGroupBtn", "editGroupBtn", "deleteGroupBtn", "newContactBtn" }),
        enabled);

    const QRect rect = tree(window)->visualRect(treeIndex(window, item));
    // The slot is called by name with a point in the viewport's coordinates, which is what
    // visualRect() returns. Nothing is chosen in the menu, so the call just records its entries.
    QMetaObject::invokeMethod(window, "contextMenuOfBooksTree", Q_ARG(QPoint, rect.center()));
    QCOMPARE(m_prompt.lastMenu, menu);

    // Emitted by hand instead of double-clicking with the mouse. The list compared next starts
    // empty for each row, so it also shows that opening the menu brought up no dialog.
    emit tree(window)->doubleClicked(treeIndex(window, item));
    QCOMPARE(m_prompt.boxes, doubleClick);
}

void TestAddressBookWindow::emptySpaceOffersOnlyNewBook()
{
    AddressBookWindow *window = openWindow();
    // Repeated with each kind of item current, since the menu has to follow the point clicked and
    // not the item selected.
    for (const QString &item : { "Home", "Team", "Collected" }) {
        selectTreeItem(window, item);
        const QPoint below(5, tree(window)->viewport()->height() - 5);
        // Makes sure that the point really is below the last row; with a longer tree or a smaller
        // window it could hit an item and the test would check the wrong menu.
        QVERIFY(!tree(window)->indexAt(below).isValid());
        QMetaObject::invokeMethod(window, "contextMenuOfBooksTree", Q_ARG(QPoint, below));
        QCOMPARE(m_prompt.lastMenu, QStringList { "New Book" });
    }
}

void TestAddressBookWindow::deletingBooks()
{
    AddressBookWindow *window = openWindow();
    selectTreeItem(window, "Home");
    // The store holds two books here, but Collected does not count as a personal one, so Home is
    // the last of its kind and the request is turned down with a warning and without a question.
    QTest::mouseClick(child<QToolButton>(window, "deleteBookBtn"), Qt::LeftButton);
    QCOMPARE(m_prompt.boxes,
        QStringList { "warning|NorvaneMailClient|Can't remove Address book. At least one personal address book "
                      "must be present" });
    QCOMPARE(manager()->addressBookList().size(), 2);

    // Written to the store behind the window's back, hence the window is opened again below. With
    // a second personal book, deleting is allowed.
    const int workId = AddressBookFixture::addBook("Work");
    const int daveId = addContact(workId, "dave@example.com").id();
    window = openWindow();
    // The warning from the first part is still in the list and would spoil the comparison with the
    // single question.
    m_prompt.boxes.clear();
    m_prompt.answerYes = false;
    selectTreeItem(window, "Work");
    QTest::mouseClick(child<QToolButton>(window, "deleteBookBtn"), Qt::LeftButton);
    const QString question = "question|NorvaneMailClient|All contacts from the book will be deleted. Do you really "
                             "want to delete the book 'Work'?";
    QCOMPARE(m_prompt.boxes, QStringList { question });
    QCOMPARE(manager()->addressBookList().size(), 3);

    m_prompt.answerYes = true;
    QTest::mouseClick(child<QToolButton>(window, "deleteBookBtn"), Qt::LeftButton);
    QCOMPARE(treeTexts(window), (QStringList { "Home", "  Team", "Collected" }));
    // Deleting a book takes its contacts along. Looking up an id that is gone gives a contact with
    // id 0.
    QVERIFY(!manager()->contact(daveId).id());
    // The next row is shown.
    QVERIFY(tree(window)->selectionModel()->hasSelection());
    // The layout kept in memory for the deleted book has to go too, otherwise it would be a state
    // for a book that no longer exists.
    QVERIFY(!window->m_columnsStates.contains(workId));
}

void TestAddressBookWindow::newBookStandsAfterCollectedUntilRefill()
{
    AddressBookWindow *window = openWindow();
    // One handler serves both dialogs of this test and tells them apart by class name. Each is
    // confirmed through its own OK button, so the dialog's checks on the input run as they would
    // for a user.
    m_prompt.onExec = [](QDialog *dialog) {
        if (QString(dialog->metaObject()->className()) == "NewAddressBookDialog") {
            child<QLineEdit>(dialog, "lineEdit")->setText("Friends");
            child<QPushButton>(dialog, "okBtn")->click();
        } else {
            QTest::keyClicks(child<QLineEdit>(dialog, "groupNameEdit"), "Pals");
            dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
        }
        return dialog->result();
    };
    QTest::mouseClick(child<QToolButton>(window, "newBookBtn"), Qt::LeftButton);
    // The new book is appended as the last row without a refill, which puts it behind Collected
    // for now.
    QCOMPARE(treeTexts(window), (QStringList { "Home", "  Team", "Collected", "Friends" }));
    const int friendsId = treeIndex(window, "Friends").data(AddressBookWindow::IdRole).toInt();
    QVERIFY(friendsId > 0);
    // A layout entry exists as soon as the book is created, so selecting it below finds the
    // default columns.
    QVERIFY(window->m_columnsStates.contains(friendsId));
    selectTreeItem(window, "Friends");
    QCOMPARE(headerLayout(window), defaultLayout);

    QTest::mouseClick(child<QToolButton>(window, "newGroupBtn"), Qt::LeftButton);
    // Adding the group fills the tree anew from the store, which lists personal books before
    // Collected; Friends therefore moves up. The refill also goes back to the first book, which is
    // why Home and its three contacts are shown afterwards.
    QCOMPARE(treeTexts(window), (QStringList { "Home", "  Team", "Friends", "  Pals", "Collected" }));
    QCOMPARE(tree(window)->currentIndex(), treeIndex(window, "Home"));
    QCOMPARE(tableEmails(window).size(), 3);
}

void TestAddressBookWindow::renamingABook()
{
    AddressBookWindow *window = openWindow();
    m_prompt.onExec = [](QDialog *dialog) {
        auto *name = child<QLineEdit>(dialog, "lineEdit");
        // Checks that the dialog opened with the book's present name. With another text it is
        // cancelled, the book keeps its name and the comparisons below fail. The cast gives both
        // returns the type int, as the lambda needs a single return type.
        if (name->text() != "Home")
            return int(QDialog::Rejected);
        name->setText("House");
        child<QPushButton>(dialog, "okBtn")->click();
        return dialog->result();
    };
    emit tree(window)->doubleClicked(treeIndex(window, "Home"));
    QCOMPARE(m_prompt.boxes, QStringList { "exec|NewAddressBookDialog" });
    QCOMPARE(treeTexts(window), (QStringList { "House", "  Team", "Collected" }));
    const AddressBook stored = manager()->addressBook(m_homeId);
    QCOMPARE(stored.name(), QString("House"));
    // Renaming must keep the kind of the book; a rename that stored it as collected would leave no
    // personal book.
    QVERIFY(!stored.isCollected());
}

void TestAddressBookWindow::groupItemsAreTreatedAsGroups_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("Delete in the tree menu") << "menu";
    QTest::newRow("Delete Group button") << "button";
}

void TestAddressBookWindow::groupItemsAreTreatedAsGroups()
{
    QFETCH(QString, how);
    // Deleting a group must leave its members in the book, so the number of contacts before and
    // after has to agree. The book count checked below would drop if the group's row were taken
    // for a book.
    const int contactsBefore = manager()->contactsList().size();
    AddressBookWindow *window = openWindow();
    selectTreeItem(window, "Team");
    if (how == "menu") {
        m_prompt.menuChoice = "Delete";
        const QRect rect = tree(window)->visualRect(treeIndex(window, "Team"));
        QMetaObject::invokeMethod(window, "contextMenuOfBooksTree", Q_ARG(QPoint, rect.center()));
    } else {
        QTest::mouseClick(child<QToolButton>(window, "deleteGroupBtn"), Qt::LeftButton);
    }
    QCOMPARE(m_prompt.boxes, QStringList { "question|Delete group of addresses|Delete selected group of contacts?" });
    QCOMPARE(treeTexts(window), (QStringList { "Home", "Collected" }));
    QCOMPARE(manager()->addressBookList().size(), 2);
    QCOMPARE(manager()->contactsList().size(), contactsBefore);
    QVERIFY(manager()->addressGroupList().isEmpty());
    QVERIFY(tree(window)->selectionModel()->hasSelection());
    QCOMPARE(tableEmails(window).size() > 0, true);

    // Rename on a group item edits the group.
    m_prompt.boxes.clear();
    // The first group is gone by now, so another one is added to the store and a new window opened
    // to show it.
    AddressGroup group;
    group.setAddressBookId(m_homeId);
    group.setGroupName("Again");
    QVERIFY(manager()->addAddressGroup(&group));
    window = openWindow();
    m_prompt.menuChoice = "Rename";
    const QRect rect = tree(window)->visualRect(treeIndex(window, "Again"));
    QMetaObject::invokeMethod(window, "contextMenuOfBooksTree", Q_ARG(QPoint, rect.center()));
    QCOMPARE(m_prompt.boxes, QStringList { "exec|GroupPropertiesDialog" });
}

void TestAddressBookWindow::importAndInvite_data()
{
    QTest::addColumn<int>("importResult");
    QTest::addColumn<QStringList>("dialogs");
    QTest::newRow("a cancelled import invites nobody")
        << int(QDialog::Rejected) << QStringList { "exec|ImportContactsWizard" };
    // The invitation wizard follows directly on an accepted import, in the same click; the handler
    // in the test cancels that second dialog in both rows.
    QTest::newRow("an accepted import offers invitations")
        << int(QDialog::Accepted) << QStringList { "exec|ImportContactsWizard", "exec|InviteContactsWizard" };
}

void TestAddressBookWindow::importAndInvite()
{
    QFETCH(int, importResult);
    QFETCH(QStringList, dialogs);
    AddressBookWindow *window = openWindow();
    // Collected is selected so that a jump back to Home after the refill can be seen. Starting
    // from Home, both outcomes would look the same.
    selectTreeItem(window, "Collected");
    m_prompt.onExec = [importResult](QDialog *dialog) {
        return QString(dialog->metaObject()->className()) == "ImportContactsWizard" ? importResult
                                                                                    : int(QDialog::Rejected);
    };
    QTest::mouseClick(child<QToolButton>(window, "importBtn"), Qt::LeftButton);
    QCOMPARE(m_prompt.boxes, dialogs);
    // An accepted import fills the tree again: the first book is current.
    QCOMPARE(tree(window)->currentIndex(), treeIndex(window, importResult == QDialog::Accepted ? "Home" : "Collected"));

    m_prompt.boxes.clear();
    QTest::mouseClick(child<QToolButton>(window, "inviteBtn"), Qt::LeftButton);
    QCOMPARE(m_prompt.boxes, QStringList { "exec|InviteContactsWizard" });
}

// ---- Table, search, details

void TestAddressBookWindow::search_data()
{
    QTest::addColumn<QString>("item");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("found");
    // In an SQL pattern, % stands for any run of characters and _ for one character. Used that
    // way, "50%_off" would also match the decoy's "50%Xoff"; taken literally, it occurs in one
    // contact's company.
    QTest::newRow("percent and underscore match only themselves") << "Home"
                                                                  << "50%_off" << QStringList { "deal@example.com" };
    // The C++ literal stands for C:\temp with a single backslash, just as the contact's notes hold
    // it.
    QTest::newRow("a backslash matches itself") << "Home"
                                                << "C:\\temp" << QStringList { "deal@example.com" };
    QTest::newRow("letters match in any case") << "Home"
                                               << "ARCHER" << QStringList { "ann@example.com" };
    QTest::newRow("notes and postal address are searched") << "Home"
                                                           << "harbour" << QStringList { "deal@example.com" };
    // Bob is not a member of Team. He can be found only if the search covers the book that the
    // group belongs to.
    QTest::newRow("with a group current the search runs in its book") << "Team"
                                                                      << "bob" << QStringList { "bob@example.com" };
    QTest::newRow("nothing found") << "Home"
                                   << "zebra" << QStringList();
}

void TestAddressBookWindow::search()
{
    QFETCH(QString, item);
    QFETCH(QString, text);
    QFETCH(QStringList, found);
    Contact deal;
    deal.setAddressBookId(m_homeId);
    deal.setEmailHome("deal@example.com");
    deal.setCompany("save 50%_off now");
    deal.setNotes("at the harbour, see C:\\temp");
    QVERIFY(manager()->addContact(&deal));
    // The decoy for the first row: its company fits "50%_off" as a pattern but does not contain
    // that text.
    Contact wildcard;
    wildcard.setAddressBookId(m_homeId);
    wildcard.setEmailHome("wild@example.com");
    wildcard.setCompany("50 percent Xoff and 50%Xoff");
    QVERIFY(manager()->addContact(&wildcard));

    AddressBookWindow *window = openWindow();
    selectTreeItem(window, item);
    QTest::keyClicks(child<QLineEdit>(window, "searchEdit"), text);
    QTest::mouseClick(child<QPushButton>(window, "searchButton"), Qt::LeftButton);
    QCOMPARE(tableEmails(window), found);
    // An empty result is shown as an empty table, without a message box.
    QVERIFY(m_prompt.boxes.isEmpty());
}

void TestAddressBookWindow::clearingTheSearchShowsTheBook()
{
    AddressBookWindow *window = openWindow();
    auto *searchEdit = child<LineEdit>(window, "searchEdit");
    // Typed but not searched: the next reload filters, the clear button before a search changes nothing.
    searchEdit->setText("bob");
    QCOMPARE(tableEmails(window).size(), 3);
    // Just the signal is sent and the text stays in the box. No search has been run yet, so the
    // table is not reloaded; had it been, the text would already have cut it down to Bob.
    emit searchEdit->clearClicked();
    QCOMPARE(tableEmails(window).size(), 3);
    // Going to Collected and back loads Home again, and this load takes the text in the search box
    // into account.
    selectTreeItem(window, "Collected");
    selectTreeItem(window, "Home");
    QCOMPARE(tableEmails(window), QStringList { "bob@example.com" });

    QTest::keyClick(searchEdit, Qt::Key_Return);
    QCOMPARE(tableEmails(window), QStringList { "bob@example.com" });
    searchEdit->clear();
    // Now a filter is in effect, so the same signal brings back the full book. The box is emptied
    // first, since a reload with "bob" still in it would filter again.
    emit searchEdit->clearClicked();
    QCOMPARE(tableEmails(window).size(), 3);
}

void TestAddressBookWindow::sortingIgnoresCase()
{
    // The lower-case name is the test's point. Compared by character code, "anna" would come after
    // "Dave"; ignoring case, it stands between "Ann" and "Bob".
    addContact(m_homeId, "anna@example.com", "anna");
    addContact(m_homeId, "dave@example.com", "Dave");
    AddressBookWindow *window = openWindow();
    // Default: by first name, ascending; carl has none.
    QCOMPARE(tableEmails(window),
        (QStringList {
            "carl@example.com", "ann@example.com", "anna@example.com", "bob@example.com", "dave@example.com" }));
    table(window)->horizontalHeader()->setSortIndicator(0, Qt::DescendingOrder);
    QCOMPARE(tableEmails(window),
        (QStringList {
            "dave@example.com", "bob@example.com", "anna@example.com", "ann@example.com", "carl@example.com" }));
    // A group keeps the store's order whatever the header says.
    selectTreeItem(window, "Team");
    // By address descending, Carl would come before Ann. The unchanged order shows that the header
    // does not sort a group.
    table(window)->horizontalHeader()->setSortIndicator(5, Qt::DescendingOrder);
    QCOMPARE(tableEmails(window), (QStringList { "ann@example.com", "carl@example.com" }));
}

void TestAddressBookWindow::detailsPaneAndCompose()
{
    Contact full;
    full.setAddressBookId(m_homeId);
    full.setFirstName("Zed");
    full.setMiddleName("Q");
    full.setLastName("Zulu");
    full.setCompany("Acme");
    full.setJobTitle("Boss");
    full.setEmailHome("zed@example.com");
    full.setEmailOther("zed@other.example");
    full.setDisplayAs("Shown Name");
    full.setPhoneNumberMobile("555-1");
    full.setFax("555-2");
    // The tags have to appear as typed, which shows that contact data is escaped before it goes
    // into the rich-text pane.
    full.setAddress("1 <b>Road</b>");
    full.setNotes("secret notes");
    QVERIFY(manager()->addContact(&full));
    addContact(m_homeId, QStringLiteral(""), "Nomail");

    AddressBookWindow *window = openWindow();
    selectRows(window, { "zed@example.com" });
    // Fields are listed in a fixed order and empty ones are left out, here the work address and
    // most phone numbers. Display name and notes are filled in above but do not belong to the
    // text, and both addresses carry the same label.
    QCOMPARE(child<QTextBrowser>(window, "textBrowser")->toPlainText(),
        QString("First Name: Zed\nMiddle Name: Q\nLast Name: Zulu\nCompany: Acme\nJob Title: Boss\n"
                "Email: zed@example.com\nEmail: zed@other.example\nMobile Phone: 555-1\nFax: 555-2\n"
                "Address: 1 <b>Road</b>\n"));
    const QStringList contactButtons { "editContactBtn", "deleteContactBtn", "writeBtn" };
    QCOMPARE(enabledButtons(window, contactButtons), contactButtons);

    // The empty string selects the contact without an address. One such contact in the selection
    // is enough to switch Compose off, while Edit and Delete remain available for two rows.
    selectRows(window, { QString(), "zed@example.com" });
    QCOMPARE(enabledButtons(window, contactButtons), (QStringList { "editContactBtn", "deleteContactBtn" }));

    window->setComposeEnabled(false);
    selectRows(window, { "zed@example.com" });
    QCOMPARE(enabledButtons(window, contactButtons), (QStringList { "editContactBtn", "deleteContactBtn" }));
    // Compose comes back at once, with no new selection needed: the window works out the button's
    // state again when the setting changes.
    window->setComposeEnabled(true);
    QCOMPARE(enabledButtons(window, contactButtons), contactButtons);

    selectRows(window, {});
    QCOMPARE(enabledButtons(window, contactButtons), QStringList());
    QVERIFY(child<QTextBrowser>(window, "textBrowser")->toPlainText().isEmpty());

    // The collected book's contacts are not edited.
    selectTreeItem(window, "Collected");
    // No row is selected by the test here. Delete and Compose are on all the same, so showing a
    // book already selects a contact in it.
    QCOMPARE(enabledButtons(window, contactButtons), (QStringList { "deleteContactBtn", "writeBtn" }));
}

// ---- Layouts

void TestAddressBookWindow::layoutsSurviveReopening()
{
    const int workId = AddressBookFixture::addBook("Work");
    addContact(workId, "wes@example.com", "Wes", "West");
    AddressBookWindow *window = openWindow();
    QHeaderView *header = table(window)->horizontalHeader();

    selectTreeItem(window, "Home");
    // moveSection() takes visual places: the third column, last_name, goes to the front and the
    // first two shift right by one.
    header->moveSection(2, 0);
    // resizeSection() takes a logical column, so this is first_name, although it now stands
    // second.
    header->resizeSection(0, 220);
    // An entry of the header's menu switches its column on or off. Email Home is visible by
    // default and is hidden by this; Company further down is hidden by default and becomes
    // visible.
    m_prompt.menuChoice = "Email Home";
    QMetaObject::invokeMethod(window, "contextMenuOfContactsTableHeader", Q_ARG(QPoint, QPoint(1, 1)));
    header->setSortIndicator(2, Qt::DescendingOrder);

    selectTreeItem(window, "Work");
    // The changes made to Home must not carry over: each book has its own columns, widths and
    // sorting, and Work still has the default ones.
    QCOMPARE(headerLayout(window), defaultLayout);
    header->resizeSection(1, 90);
    m_prompt.menuChoice = "Company";
    QMetaObject::invokeMethod(window, "contextMenuOfContactsTableHeader", Q_ARG(QPoint, QPoint(1, 1)));
    QVERIFY(window->close());
    // Deletion on close is deferred to the event loop, so the test has to keep events running
    // until the pointer is cleared.
    QTRY_VERIFY(!m_window);

    const QHash<int, DecodedState> states = decodeIni(iniValue());
    // Home and Work have entries; the third book, Collected, has none.
    QCOMPARE(states.keys().size(), 2);
    QVERIFY(states.contains(m_homeId));
    QVERIFY(states.contains(workId));

    const DecodedState home = states.value(m_homeId);
    QCOMPARE(home.sortColumn, 2);
    QCOMPARE(home.sortOrder, 1);
    QCOMPARE(home.settings.size(), 17);
    // The visual place of each logical column after the move: first_name 1, middle_name 2,
    // last_name 0, the others where they were.
    const QList<int> homePositions { 1, 2, 0, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16 };
    // The settings are stored by logical column, so entry i belongs to columnKeys[i], and hidden
    // columns are stored as well. This order lets other tests fetch a column's entry by its index.
    for (int i = 0; i < 17; ++i) {
        const DecodedSetting &setting = home.settings.at(i);
        QCOMPARE(setting.key, columnKeys.at(i));
        QCOMPARE(setting.position, homePositions.at(i));
        QCOMPARE(setting.visible,
            QStringList({ "first_name", "middle_name", "last_name", "display_as" }).contains(setting.key));
        QCOMPARE(setting.width, i == 0 ? 220 : 150);
    }
    const DecodedState work = states.value(workId);
    QCOMPARE(work.sortColumn, 0);
    QCOMPARE(work.sortOrder, 0);
    QCOMPARE(work.settings.size(), 17);
    for (int i = 0; i < 17; ++i) {
        const DecodedSetting &setting = work.settings.at(i);
        QCOMPARE(setting.key, columnKeys.at(i));
        // Nothing was moved in Work, so the visual place equals the logical one throughout.
        QCOMPARE(setting.position, i);
        QCOMPARE(setting.visible,
            QStringList({ "first_name", "middle_name", "last_name", "company", "email_home", "display_as" })
                .contains(setting.key));
        QCOMPARE(setting.width, i == 1 ? 90 : 150);
    }

    window = openWindow();
    header = table(window)->horizontalHeader();
    selectTreeItem(window, "Home");
    // The reopened window has to show what the stored numbers say: last_name in front, first_name
    // 220 wide and no email_home.
    QCOMPARE(
        headerLayout(window), (QStringList { "last_name:150", "first_name:220", "middle_name:150", "display_as:150" }));
    QCOMPARE(header->sortIndicatorSection(), 2);
    QCOMPARE(header->sortIndicatorOrder(), Qt::DescendingOrder);
    selectTreeItem(window, "Work");
    QCOMPARE(headerLayout(window),
        (QStringList {
            "first_name:150", "middle_name:90", "last_name:150", "company:150", "email_home:150", "display_as:150" }));
    QCOMPARE(header->sortIndicatorSection(), 0);
}

void TestAddressBookWindow::addressesUseTheTablesRoom_data()
{
    QTest::addColumn<QSize>("windowSize");
    QTest::newRow("the window's own size") << QSize(1167, 545);
    QTest::newRow("a laptop screen") << QSize(1366, 740);
}

// An address is not cut while room is left right of the last column; the
// room is the window's: the book's layout keeps its widths, and a narrower
// window takes the room back.
void TestAddressBookWindow::addressesUseTheTablesRoom()
{
    QFETCH(QSize, windowSize);
    // The address is longer than a 150-pixel column can show, which gives the window a reason to
    // widen it.
    addContact(m_homeId, "dana.whitfield@harbour.com", "Christopher", "Whitfield");
    AddressBookWindow *window = openWindow();
    window->resize(windowSize);
    selectTreeItem(window, "Home");
    QTableView *view = table(window);
    QHeaderView *header = view->horizontalHeader();
    const int emailHome = columnKeys.indexOf("email_home");
    // Measured again at each call, because the wait below evaluates its condition repeatedly while
    // the layout may still change.
    const auto widest = [view, emailHome] { return FormCheck::widestCell(view, emailHome); };
    // The room is handed out after the resize and not within it, so the width is polled.
    QTRY_VERIFY2(header->sectionSize(emailHome) >= widest(),
        qPrintable(QStringLiteral("%1 px for an address of %2 px").arg(header->sectionSize(emailHome)).arg(widest())));
    // The columns together must still fit the viewport: the address gets spare room, and no
    // horizontal scrolling may result from it.
    QVERIFY(header->length() <= view->viewport()->width());
    QVERIFY(!FormCheck::screenshot(window, QStringLiteral("address-book-%1").arg(windowSize.width())).isEmpty());

    // A moved column stores the layout's widths, not the room.
    header->moveSection(header->visualIndex(2), 0);
    // Narrower: back to the layout's width.
    window->resize(700, windowSize.height());
    // 150 is the width in the book's layout. Seeing it return shows that the wider value was
    // temporary, even though a column was moved while it applied.
    QTRY_COMPARE(header->sectionSize(emailHome), 150);
    // Wider again, painted at once as a window system does before the fit
    // hands out the room: the fit's columns are painted where they are.
    window->resize(windowSize);
    // Delivers the pending layout requests and nothing else from the queue. The child widgets get
    // their new sizes, but the fit may still be to come, and the repaint on the next line falls
    // just in between.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    view->viewport()->repaint();
    QTRY_VERIFY(header->sectionSize(emailHome) >= widest());
    // Compares what is on the screen with a fresh painting. Columns shifted after the early
    // repaint without being drawn again would show up here as a difference.
    QVERIFY(FormCheck::screenShowsWhatIsPainted(view->viewport()));
    window->resize(700, windowSize.height());
    QTRY_COMPARE(header->sectionSize(emailHome), 150);
    QVERIFY(window->close());
    QTRY_VERIFY(!m_window);
    const DecodedState home = decodeIni(iniValue()).value(m_homeId);
    QCOMPARE(home.settings.value(emailHome).key, QStringLiteral("email_home"));
    // The stored width is the layout's 150 and not the widened value. Entry 2 is last_name, whose
    // move to the front was kept.
    QCOMPARE(home.settings.value(emailHome).width, 150);
    QCOMPARE(home.settings.value(2).position, 0);
}

void TestAddressBookWindow::damagedLayoutGivesDefaults_data()
{
    QTest::addColumn<QByteArray>("value");
    // Builds the bytes of a damaged value through a writer function. QDataStream starts out
    // big-endian, which agrees with the stored format.
    const auto stream = [](const std::function<void(QDataStream &)> &write) {
        QByteArray data;
        QDataStream out(&data, QIODevice::WriteOnly);
        write(out);
        return data;
    };
    // Writes one book's state with the given number of settings, using the book id that m_homeId
    // holds when the rows are made. Key and position stay readable beyond 17 settings through
    // "extra" and the modulo, so such a state is wrong in its count alone. The width of 40 differs
    // from the default 150, so a state accepted in part would be noticed.
    const auto homeState = [this](QDataStream &out, qint32 settings) {
        out << qint32(m_homeId) << qint32(0) << qint32(0) << settings;
        for (qint32 i = 0; i < settings; ++i)
            out << columnKeys.value(i, "extra") << qint32(i % 17) << true << qint32(40);
    };
    QTest::newRow("text that is no stream") << QByteArray("garbage in the ini");
    // The complete value would be 541 bytes: 4 for the count, 16 for the book's numbers and 521
    // for the 17 settings. Cutting at 120 leaves the first three settings whole, ending at byte
    // 119, and a single byte of the fourth.
    QTest::newRow("a cut-off state") << stream([&](QDataStream &out) {
        out << qint32(1);
        homeState(out, 17);
    }).left(120);
    // The test passes 2 as the number of books, so three entries are too many even though each can
    // be read.
    QTest::newRow("more entries than stored books") << stream([&](QDataStream &out) {
        out << qint32(3);
        for (int i = 0; i < 3; ++i)
            homeState(out, 1);
    });
    // The count is the largest a qint32 can hold and nothing follows it. A reader that reserved
    // memory by this number before checking it would fail here.
    QTest::newRow("a huge entry count") << stream([](QDataStream &out) { out << qint32(0x7fffffff); });
    QTest::newRow("more settings than columns") << stream([&](QDataStream &out) {
        out << qint32(1);
        homeState(out, 18);
    });
    QTest::newRow("a huge setting count") << stream([&](QDataStream &out) {
        out << qint32(1) << qint32(m_homeId) << qint32(0) << qint32(0) << qint32(0x40000000);
    });
    // The state is complete and readable; just the position is wrong, since 400 lies far outside
    // the 17 columns.
    QTest::newRow("a position outside the table") << stream([&](QDataStream &out) {
        out << qint32(1) << qint32(m_homeId) << qint32(0) << qint32(0) << qint32(1);
        out << QString("first_name") << qint32(400) << true << qint32(40);
    });
}

void TestAddressBookWindow::damagedLayoutGivesDefaults()
{
    QFETCH(QByteArray, value);
    setIniValue(value);
    // Starts as true, so the later check proves that the decoder itself reported the failure. The
    // 2 is the number of books init() stores.
    bool ok = true;
    QVERIFY(AddressBookWindow::decodeColumnsStates(value, 2, &ok).isEmpty());
    QVERIFY(!ok);

    AddressBookWindow *window = openWindow();
    // A damaged value is dropped as a whole: none of the 40-pixel widths may appear, sorting is
    // back on the first column and the contacts are shown as usual.
    QCOMPARE(headerLayout(window), defaultLayout);
    QCOMPARE(table(window)->horizontalHeader()->sortIndicatorSection(), 0);
    QCOMPARE(tableEmails(window).size(), 3);
}

// ---- Contact actions

void TestAddressBookWindow::newContact()
{
    AddressBookWindow *window = openWindow();
    m_prompt.onExec = [](QDialog *dialog) {
        return acceptContactDialog(
            dialog, { { "lineEditEmailHome", "dan@example.com" }, { "lineEditFirstName", "Dan" } });
    };
    QTest::mouseClick(child<QToolButton>(window, "newContactBtn"), Qt::LeftButton);
    QCOMPARE(m_prompt.boxes, QStringList { "exec|ContactPropertiesDialog" });
    const Contact dan = manager()->contactByEmailHome("dan@example.com");
    QVERIFY(dan.id() > 0);
    // The test selected nothing, so the contact goes to the book shown on opening.
    QCOMPARE(dan.addressBookId(), m_homeId);
    QVERIFY(tableEmails(window).contains("dan@example.com"));

    // While a group is current the new contact joins it.
    selectTreeItem(window, "Team");
    m_prompt.onExec = [](QDialog *dialog) {
        return acceptContactDialog(dialog, { { "lineEditEmailHome", "eve@example.com" } });
    };
    QTest::mouseClick(child<QToolButton>(window, "newContactBtn"), Qt::LeftButton);
    const Contact eve = manager()->contactByEmailHome("eve@example.com");
    QCOMPARE(eve.addressBookId(), m_homeId);
    // Eve was added last and has the highest id, which puts her at the end of the sorted list. The
    // group's book receives the contact and the group gets it as a member.
    QCOMPARE(groupMembers(m_groupId), (QList<int> { m_ann.id(), m_carl.id(), eve.id() }));
    QCOMPARE(tableEmails(window), (QStringList { "ann@example.com", "carl@example.com", "eve@example.com" }));
}

void TestAddressBookWindow::newContactWithTakenAddress_data()
{
    QTest::addColumn<QString>("email");
    QTest::addColumn<bool>("yes");
    // In the first two rows the entered data is merged into the contact that already has the
    // address. The last row answers No and expects that contact to stay as it was.
    QTest::newRow("an address of the same book, merged on Yes") << "bob@example.com" << true;
    QTest::newRow("an address of the collected book, merged on Yes") << "cora@collected.example" << true;
    QTest::newRow("No stores nothing") << "bob@example.com" << false;
}

void TestAddressBookWindow::newContactWithTakenAddress()
{
    QFETCH(QString, email);
    QFETCH(bool, yes);
    const Contact before = manager()->contactByEmailHome(email);
    const int contactsBefore = manager()->contactsList().size();
    AddressBookWindow *window = openWindow();
    m_prompt.answerYes = yes;
    QStringList shownOnEdit;
    m_prompt.onExec = [&](QDialog *dialog) {
        // Tells the two dialogs apart by the log. At the first one, the list holds just its own
        // entry; the question then makes it 2, and the dialog that opens after Yes is entry 3.
        if (m_prompt.boxes.size() == 1)
            return acceptContactDialog(
                dialog, { { "lineEditEmailHome", email }, { "lineEditCompany", "Acme" }, { "lineEditFirstName", "" } });
        shownOnEdit << child<QLineEdit>(dialog, "lineEditFirstName")->text()
                    << child<QLineEdit>(dialog, "lineEditCompany")->text()
                    << child<QLineEdit>(dialog, "lineEditEmailHome")->text();
        return acceptContactDialog(dialog, {});
    };
    QTest::mouseClick(child<QToolButton>(window, "newContactBtn"), Qt::LeftButton);
    // value(1) gives an empty string if no question came, so the comparison fails cleanly instead
    // of reading outside the list.
    QCOMPARE(m_prompt.boxes.value(1),
        QString("question|Contact already exists|Contact with this email address already exists. You can't add new "
                "contact with same email address. Do you want to update existing contact?"));
    QCOMPARE(manager()->contactsList().size(), contactsBefore);
    const Contact after = manager()->contact(before.id());
    if (yes) {
        // Shows how the merge treats its fields: the first name was left empty in the new contact
        // and keeps its stored value, while the company was entered and takes over. The merged
        // values are offered in the dialog before they are saved.
        QCOMPARE(shownOnEdit, (QStringList { before.firstName(), "Acme", email }));
        QCOMPARE(after.company(), QString("Acme"));
        QCOMPARE(after.firstName(), before.firstName());
        // For the contact from Collected, the book it ends up in is left open by this test.
        if (before.addressBookId() == m_homeId)
            QCOMPARE(after.addressBookId(), m_homeId);
    } else {
        QCOMPARE(m_prompt.boxes.size(), 2);
        QCOMPARE(after.company(), QString());
    }
}

void TestAddressBookWindow::editContact()
{
    AddressBookWindow *window = openWindow();
    selectRows(window, { "bob@example.com" });
    m_prompt.onExec = [](QDialog *dialog) {
        return acceptContactDialog(dialog, { { "lineEditFirstName", "Robert" } });
    };
    QTest::mouseClick(child<QToolButton>(window, "editContactBtn"), Qt::LeftButton);
    QCOMPARE(manager()->contact(m_bob.id()).firstName(), QString("Robert"));
    QCOMPARE(table(window)->model()->index(rowOf(window, "bob@example.com"), 0).data().toString(), QString("Robert"));
    // The edited contact is still selected after the reload, so the pane shows its new first name.
    QVERIFY(child<QTextBrowser>(window, "textBrowser")->toPlainText().startsWith("First Name: Robert\n"));

    // Nothing is edited in the collected book, whichever way it is asked.
    selectTreeItem(window, "Collected");
    m_prompt.boxes.clear();
    // Calls the slot itself, past the disabled button, and the double-click does the same from the
    // table. Both ways have to check the book on their own.
    QMetaObject::invokeMethod(window, "showContactPropertiesDialog");
    emit table(window)->doubleClicked(table(window)->model()->index(0, 0));
    QVERIFY(m_prompt.boxes.isEmpty());
}

void TestAddressBookWindow::refusedEditWarnsAndShowsStoredValues()
{
    AddressBookWindow *window = openWindow();
    selectRows(window, { "bob@example.com" });
    // Gives Bob the address that Ann already has in the same book. The store refuses it, and the
    // new first name entered along with it must not be stored either.
    m_prompt.onExec = [](QDialog *dialog) {
        return acceptContactDialog(
            dialog, { { "lineEditEmailHome", "ann@example.com" }, { "lineEditFirstName", "Impostor" } });
    };
    QTest::mouseClick(child<QToolButton>(window, "editContactBtn"), Qt::LeftButton);
    QCOMPARE(m_prompt.boxes.size(), 2);
    QVERIFY(m_prompt.boxes.at(1).startsWith("warning|NorvaneMailClient|Can't save the contact."));
    QCOMPARE(manager()->contact(m_bob.id()).firstName(), QString("Bob"));
    // The table has to be back on the stored values: Ann's address once, Bob's still there and the
    // rejected name in no row.
    QCOMPARE(tableEmails(window).count("ann@example.com"), 1);
    QVERIFY(tableEmails(window).contains("bob@example.com"));
    for (int row = 0; row < table(window)->model()->rowCount(); ++row)
        QVERIFY(table(window)->model()->index(row, 0).data().toString() != "Impostor");
}

void TestAddressBookWindow::deleteContacts_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("yes");
    QTest::newRow("Delete Contact button") << "button" << true;
    QTest::newRow("Delete key") << "key" << true;
    QTest::newRow("Delete in the table menu") << "menu" << true;
    QTest::newRow("No keeps the contacts") << "button" << false;
}

void TestAddressBookWindow::deleteContacts()
{
    QFETCH(QString, how);
    QFETCH(bool, yes);
    // Together with Team, this puts Ann into two groups and Bob into one, so deleting has to clear
    // memberships in more than one group.
    AddressGroup other;
    other.setAddressBookId(m_homeId);
    other.setGroupName("Other");
    other.setContactIds({ m_ann.id(), m_bob.id() });
    QVERIFY(manager()->addAddressGroup(&other));

    AddressBookWindow *window = openWindow();
    selectRows(window, { "ann@example.com", "bob@example.com" });
    m_prompt.answerYes = yes;
    if (how == "button") {
        QTest::mouseClick(child<QToolButton>(window, "deleteContactBtn"), Qt::LeftButton);
    } else if (how == "key") {
        // Other keys do nothing.
        QTest::keyClick(table(window), Qt::Key_Down);
        QTest::keyClick(table(window), Qt::Key_A);
        // An arrow key would normally move the selection of a table view. Both rows are still
        // selected, so the Delete key below acts on the rows chosen above.
        QCOMPARE(table(window)->selectionModel()->selectedRows().size(), 2);
        QVERIFY(m_prompt.boxes.isEmpty());
        QTest::keyClick(table(window), Qt::Key_Delete);
    } else {
        m_prompt.menuChoice = "Delete";
        // Row 0 is Carl, who is not selected. Calling the slot directly leaves the selection
        // alone, and Ann and Bob are the ones deleted: the menu acts on the selection, not on the
        // row under the pointer.
        const QRect rect = table(window)->visualRect(table(window)->model()->index(0, 0));
        QMetaObject::invokeMethod(window, "contextMenuOfContactsTable", Q_ARG(QPoint, rect.center()));
    }
    QCOMPARE(
        m_prompt.boxes, QStringList { "question|Delete Contacts|Are you sure you want to delete selected contacts?" });
    if (!yes) {
        QCOMPARE(tableEmails(window).size(), 3);
        QCOMPARE(groupMembers(other.id()).size(), 2);
        return;
    }
    QCOMPARE(tableEmails(window), QStringList { "carl@example.com" });
    QVERIFY(!manager()->contact(m_ann.id()).id());
    QVERIFY(!manager()->contact(m_bob.id()).id());
    QCOMPARE(groupMembers(m_groupId), QList<int> { m_carl.id() });
    // An empty list and not { -1 }: the group has lost its members but still exists.
    QCOMPARE(groupMembers(other.id()), QList<int>());
}

void TestAddressBookWindow::deleteFromGroupKeepsContacts()
{
    AddressGroup other;
    other.setAddressBookId(m_homeId);
    other.setGroupName("Other");
    other.setContactIds({ m_ann.id() });
    QVERIFY(manager()->addAddressGroup(&other));
    AddressBookWindow *window = openWindow();
    selectTreeItem(window, "Team");
    selectRows(window, { "ann@example.com" });
    // With a group shown, the same key takes the contact out of that group alone. Nothing is lost
    // from the book, and no question is asked.
    QTest::keyClick(table(window), Qt::Key_Delete);
    QVERIFY(m_prompt.boxes.isEmpty());
    QCOMPARE(tableEmails(window), QStringList { "carl@example.com" });
    QCOMPARE(groupMembers(m_groupId), QList<int> { m_carl.id() });
    QCOMPARE(groupMembers(other.id()), QList<int> { m_ann.id() });
    QCOMPARE(manager()->contact(m_ann.id()).addressBookId(), m_homeId);
}

void TestAddressBookWindow::moveToMenu()
{
    AddressBookWindow *window = openWindow();
    // The point is kept and used again after the window is reopened and other items are selected;
    // it relies on the first row being at the same place each time.
    const QPoint onRow = table(window)->visualRect(table(window)->model()->index(0, 0)).center();
    QMetaObject::invokeMethod(window, "contextMenuOfContactsTable", Q_ARG(QPoint, onRow));
    // Without a second personal book there is nowhere to move to, so the submenu is missing.
    // Collected exists here and is not offered.
    QCOMPARE(m_prompt.lastMenu, (QStringList { "New", "Compose", "Edit", "Delete" }));

    const int workId = AddressBookFixture::addBook("Work");
    window = openWindow();
    QMetaObject::invokeMethod(window, "contextMenuOfContactsTable", Q_ARG(QPoint, onRow));
    QCOMPARE(m_prompt.lastMenu, (QStringList { "New", "Compose", "Edit", "Delete", "Move to [Work]" }));

    // A group offers the books other than its own.
    selectTreeItem(window, "Team");
    QMetaObject::invokeMethod(window, "contextMenuOfContactsTable", Q_ARG(QPoint, onRow));
    QCOMPARE(m_prompt.lastMenu.last(), QString("Move to [Work]"));

    selectTreeItem(window, "Home");
    // Both selected contacts have to move, not just the one under the pointer.
    selectRows(window, { "bob@example.com", "carl@example.com" });
    m_prompt.menuChoice = "Move to/Work";
    QMetaObject::invokeMethod(window, "contextMenuOfContactsTable", Q_ARG(QPoint, onRow));
    QCOMPARE(tableEmails(window), QStringList { "ann@example.com" });
    QCOMPARE(manager()->contact(m_bob.id()).addressBookId(), workId);
    QCOMPARE(manager()->contact(m_carl.id()).addressBookId(), workId);

    // The collected book's menu offers no Edit.
    selectTreeItem(window, "Collected");
    m_prompt.menuChoice.clear();
    QMetaObject::invokeMethod(window, "contextMenuOfContactsTable", Q_ARG(QPoint, onRow));
    // Cut to the first four entries, as the check is about Edit; what may follow them is not
    // looked at.
    QCOMPARE(m_prompt.lastMenu.mid(0, 4), (QStringList { "New", "Compose", "Edit (disabled)", "Delete" }));
    // No menu away from the rows.
    m_prompt.lastMenu.clear();
    QMetaObject::invokeMethod(
        window, "contextMenuOfContactsTable", Q_ARG(QPoint, QPoint(5, table(window)->viewport()->height() - 5)));
    QVERIFY(m_prompt.lastMenu.isEmpty());
}

void TestAddressBookWindow::dropOnTree_data()
{
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("target");
    // The book in which Bob is expected after the drop. In the three rows where he stays in Home,
    // the last column tells whether the drop made him a member of Team.
    QTest::addColumn<QString>("bobBook");
    QTest::addColumn<bool>("bobInTeam");
    QTest::newRow("onto another book moves") << "Home"
                                             << "Work"
                                             << "Work" << false;
    QTest::newRow("onto the collected book changes nothing") << "Home"
                                                             << "Collected"
                                                             << "Home" << false;
    QTest::newRow("onto the book shown changes nothing") << "Home"
                                                         << "Home"
                                                         << "Home" << false;
    QTest::newRow("onto a group adds to it") << "Home"
                                             << "Team"
                                             << "Home" << true;
}

void TestAddressBookWindow::dropOnTree()
{
    QFETCH(QString, shown);
    QFETCH(QString, target);
    QFETCH(QString, bobBook);
    QFETCH(bool, bobInTeam);
    // Work is added while this table is built, before the window opens, so it is in the tree as a
    // drop target.
    const QHash<QString, int> books { { "Home", m_homeId }, { "Work", AddressBookFixture::addBook("Work") },
        { "Collected", m_collectedId } };
    AddressBookWindow *window = openWindow();
    selectTreeItem(window, shown);
    selectRows(window, { "bob@example.com" });
    const QPoint at = tree(window)->visualRect(treeIndex(window, target)).center();
    QMimeData mime;

    // A drop that does not come from the contacts table is swallowed and does nothing.
    QDropEvent foreign(at, Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
    // The event has no source widget. Returning true from the filter ends its handling there, so
    // the tree view's own drop code does not see it.
    QVERIFY(window->eventFilter(tree(window)->viewport(), &foreign));
    QCOMPARE(manager()->contact(m_bob.id()).addressBookId(), m_homeId);

    QDropEvent drop(at, Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
    // Calls the handler directly, past the filter's check of the source. The mime data is empty,
    // so the contacts to move have to come from the table's selection.
    window->handleContactsDropEvent(&drop);
    QCOMPARE(manager()->contact(m_bob.id()).addressBookId(), books.value(bobBook));
    QCOMPARE(groupMembers(m_groupId).contains(m_bob.id()), bobInTeam);
    // A drop onto a group adds to the members; Ann has to be there still.
    QCOMPARE(groupMembers(m_groupId).contains(m_ann.id()), true);
}

void TestAddressBookWindow::compose_data()
{
    QTest::addColumn<QStringList>("selected");
    QTest::addColumn<QString>("to");
    QTest::newRow("one contact with a display name") << QStringList { "ann@example.com" } << "Ann A. <ann@example.com>";
    // Bob has no display name and no last name, which leaves two blanks before his address; Carl
    // has no name at all and appears as a bare address. The recipients follow the order of
    // selection: Carl is the first row of the table but comes last here.
    QTest::newRow("a display name, a first name and a bare address") << QStringList { "ann@example.com",
        "bob@example.com", "carl@example.com" } << "Ann A. <ann@example.com>, Bob  <bob@example.com>, carl@example.com";
}

void TestAddressBookWindow::compose()
{
    QFETCH(QStringList, selected);
    QFETCH(QString, to);
    AddressBookWindow *window = openWindow();
    selectRows(window, selected);
    QTest::mouseClick(child<QToolButton>(window, "writeBtn"), Qt::LeftButton);
    // The composer is a child of the window, so it is found this way and would be deleted along
    // with it.
    const QList<SendMailForm *> forms = window->findChildren<SendMailForm *>();
    QCOMPARE(forms.size(), 1);
    QPointer<SendMailForm> form = forms.first();
    QVERIFY(form->isVisible());
    QCOMPARE(child<QLineEdit>(form, "lineEditTo")->text(), to);
    // Closing the address book closes its composers through their own
    // close, which asks about the unsent text first.
    m_prompt.boxes.clear();
    // No means Discard for a composer's unsent text, so it closes without storing a draft.
    m_prompt.answerYes = false;
    window->close();
    QTRY_VERIFY(!form);
    QCOMPARE(m_prompt.boxes,
        QStringList { "box|" + appName + "|The message hasn't been sent. Do you want to save it as a draft?" });
}

void TestAddressBookWindow::composersAskBeforeTheWindowGoes_data()
{
    QTest::addColumn<bool>("escape");
    QTest::newRow("closing the window") << false;
    QTest::newRow("Escape on the window") << true;
}

void TestAddressBookWindow::composersAskBeforeTheWindowGoes()
{
    // A composer opened here with unsent text is asked whether to keep it as
    // a draft before the window (its parent) goes; Escape saves the column
    // layouts as closing does.
    QFETCH(bool, escape);
    // Static, so that the lambda below can use it without capturing it. It also keeps its value
    // from the first row to the second.
    static int account = 0;
    // The profile may already be there from the row before; adding it again would make a second
    // account with the same address.
    for (const Profile &profile : manager()->profilesList()) {
        if (profile.email() == "writer@example.org")
            account = profile.id();
    }
    if (!account) {
        Profile profile;
        profile.setProfileName("Writer");
        profile.setEmail("writer@example.org");
        profile.setType(2);
        QVERIFY(manager()->addProfile(&profile));
        account = profile.id();
    }
    // Drafts marked as completely removed are left out, so the one deleted at the end of the first
    // row does not count in the second.
    const auto keptDrafts = [] {
        QList<Email> kept;
        for (const Email &email : manager()->emailsList(account, DraftEmail)) {
            if (!email.isCompletelyRemoved())
                kept << email;
        }
        return kept;
    };
    QCOMPARE(keptDrafts().size(), 0);

    AddressBookWindow *window = openWindow();
    selectTreeItem(window, "Home");
    // A width unlike the default 150, so that the value found in the ini at the end must come from
    // this window.
    table(window)->horizontalHeader()->resizeSection(0, 210);
    selectRows(window, { "ann@example.com" });
    QTest::mouseClick(child<QToolButton>(window, "writeBtn"), Qt::LeftButton);
    const QList<SendMailForm *> forms = window->findChildren<SendMailForm *>();
    QCOMPARE(forms.size(), 1);
    QPointer<SendMailForm> form = forms.first();
    QTest::keyClicks(child<QLineEdit>(form, "lineEditSubject"), "Plans for Friday");
    // The composer asks because it counts as modified; without this the test could pass or fail
    // for another reason.
    QVERIFY(form->isWindowModified());
    m_prompt.boxes.clear();

    if (escape) {
        // The composer was opened last and may be the active window; Escape is meant for the
        // address book.
        window->activateWindow();
        QTest::keyClick(window, Qt::Key_Escape);
    } else {
        QVERIFY(window->close());
    }
    QTRY_VERIFY(!m_window);
    QTRY_VERIFY(!form);
    // The question appears once, although the composer is both closed and then deleted with its
    // parent. init() left the answer at Yes, so the text is saved.
    QCOMPARE(m_prompt.boxes,
        QStringList { "box|" + appName + "|The message hasn't been sent. Do you want to save it as a draft?" });

    // The unsent text was kept as a draft of the account, to Ann.
    const QList<Email> drafts = keptDrafts();
    QCOMPARE(drafts.size(), 1);
    const Email draft = drafts.first();
    QCOMPARE(draft.subject(), QString("Plans for Friday"));
    QStringList to;
    for (const Address &address : manager()->addressesList(draft.id()))
        to << address.address();
    QCOMPARE(to, QStringList { "ann@example.com" });
    // Leaves no draft behind, as the next row begins by checking that there are none.
    QVERIFY(manager()->removeEmail(draft.id()));

    // The layouts went to the client ini either way.
    const QHash<int, DecodedState> states = decodeIni(iniValue());
    QVERIFY(states.contains(m_homeId));
    QCOMPARE(states.value(m_homeId).settings.value(0).width, 210);
}

// ---- Size and pictures

void TestAddressBookWindow::largeBook()
{
    const int bigId = AddressBookFixture::addBook("Big");
    QList<Contact> contacts;
    for (int i = 0; i < 10000; ++i) {
        Contact contact;
        contact.setAddressBookId(bigId);
        contact.setEmailHome(QStringLiteral("person%1@example.com").arg(i));
        // Even numbers give "Name0" to "Name9998", odd ones "name20001" to "name29999" in lower
        // case. With case ignored, the digits are compared as text, so "Name9998" is the greatest;
        // by character code, "name29999" would be.
        contact.setFirstName(i % 2 ? QStringLiteral("name%1").arg(20000 + i) : QStringLiteral("Name%1").arg(i));
        contact.setLastName(QStringLiteral("Last%1").arg(i % 97));
        contacts << contact;
    }
    QVERIFY(manager()->addContacts(contacts));
    AddressBookWindow *window = openWindow();
    QElapsedTimer timer;

    timer.start();
    selectTreeItem(window, "Big");
    // Taken before the row count is checked, so the time covers the selection and the loading it
    // sets off, and not the test's own work.
    const qint64 load = timer.elapsed();
    QCOMPARE(table(window)->model()->rowCount(), 10000);

    timer.restart();
    table(window)->horizontalHeader()->setSortIndicator(0, Qt::DescendingOrder);
    const qint64 sort = timer.elapsed();
    QCOMPARE(table(window)->model()->rowCount(), 10000);
    QCOMPARE(table(window)->model()->index(0, 0).data().toString(), QString("Name9998"));

    timer.restart();
    // Typed in capitals to include the case-insensitive comparison in the timing. The time also
    // covers entering the text.
    QTest::keyClicks(child<QLineEdit>(window, "searchEdit"), "PERSON1");
    QTest::mouseClick(child<QPushButton>(window, "searchButton"), Qt::LeftButton);
    const qint64 search = timer.elapsed();
    // person1, person10..19, person100..199, person1000..1999
    QCOMPARE(table(window)->model()->rowCount(), 1111);

    qInfo("10000 contacts: load %lld ms, sort %lld ms, search %lld ms", load, sort, search);
    // The limits are wide and meant to catch work that grows out of proportion with the number of
    // rows; the exact times are printed above for reading.
    QVERIFY2(load < 2000, qPrintable(QString::number(load)));
    QVERIFY2(sort < 2000, qPrintable(QString::number(sort)));
    QVERIFY2(search < 2000, qPrintable(QString::number(search)));
}

void TestAddressBookWindow::screenshots()
{
    Contact dana;
    dana.setAddressBookId(m_homeId);
    dana.setFirstName("Dana");
    dana.setLastName("Dale");
    dana.setEmailHome("dana@example.com");
    dana.setCompany("Harbour Works");
    dana.setPhoneNumberMobile("+1 555 0100");
    QVERIFY(manager()->addContact(&dana));
    AddressBookWindow *window = openWindow();
    selectRows(window, { "dana@example.com" });
    QTest::qWait(50); // the table hands out its room
    // The picture counts as taken if the returned value is not empty; what it shows is not
    // compared with anything.
    QVERIFY(!FormCheck::screenshot(window, "address-book").isEmpty());
    selectTreeItem(window, "Team");
    QVERIFY(!FormCheck::screenshot(window, "address-book-group").isEmpty());
}

// Supplies main() with the application object that the widgets need. The moc include after it is
// required because the class with Q_OBJECT is declared in a .cpp file.
QTEST_MAIN(TestAddressBookWindow)
#include "tst_addressbookwindow.moc"
