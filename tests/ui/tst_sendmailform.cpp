// The composer window against a real store: its form, the recipient checks
// and the Send button, the reply, reply-to-all and forward modes with the
// quoted block, the store lock, signatures, attachments, importance, busy
// mode and closing.
#include "AttachmentFiles.h"
#include "CompleterLineEdit.h"
#include "ComposerFixture.h"
#include "CustomCompleter.h"
#include "DisplayTexts.h"
#include "FileNames.h"
#include "FormCheck.h"
#include "NetworkAccessManager.h"
#include "WysiwygEditor.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QSettings>
#include <QStandardItemModel>
#include <QStringListModel>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <QWebElement>
#include <QtPlugin>

// Registers the statically linked QtWebKit plugin with this executable. A static plugin that no
// code imports is not found at run time.
Q_IMPORT_PLUGIN(QtWebKitPlugin)

struct SendMailFormTestAccess
{
    // These helpers hand out the form's own objects, not copies: the pointers are valid only as
    // long as the form lives, and a model fetched once shows later additions and removals too.
    static WysiwygEditor *editor(SendMailForm &f) { return f.editor; }
    static QStandardItemModel *attachments(SendMailForm &f) { return f.attachmentsModel; }
    static void removeRow(SendMailForm &f, int row) { f.removeAttachmentRow(row); }
    static bool locked(SendMailForm &f) { return f.lockedByComposer; }
};
using Access = SendMailFormTestAccess;

// Records the text colours a field is given, by entry text.
class FormatRecorder : public QObject
{
public:
    // The field is not owned and has to outlive the recorder. Only formats set after this point
    // are seen, so the recorder is created before the text under test is set.
    explicit FormatRecorder(QLineEdit *field)
        : m_field(field)
    {
        field->installEventFilter(this);
    }
    bool eventFilter(QObject *, QEvent *event) override
    {
        // QLineEdit has no public call for coloured text. Formats can reach it as attributes of an
        // input method event, and that is where they are picked up.
        if (event->type() == QEvent::InputMethod) {
            // Each input method event replaces the list, so after several changes it describes the
            // last one only.
            colours.clear();
            const auto *im = static_cast<QInputMethodEvent *>(event);
            for (const QInputMethodEvent::Attribute &a : im->attributes()) {
                const QString entry = m_field->text().mid(a.start + m_field->cursorPosition(), a.length);
                const QColor colour = a.value.value<QTextFormat>().toCharFormat().foreground().color();
                // Whatever is not exactly red is recorded as black, so the rows can tell valid
                // from invalid entries but no other shades.
                colours << QStringLiteral("%1=%2").arg(entry, colour == Qt::red ? "red" : "black");
            }
        }
        // The event goes on to the field; recording must not swallow the formats.
        return false;
    }
    // One "entry=colour" string per attribute, in the order in which the attributes arrive.
    QStringList colours;

private:
    QLineEdit *m_field;
};

// All cases share the store that initTestCase builds. Messages, signatures and profile changes
// made by one case stay for those after it, so a case compares drafts by difference and gives its
// messages ids of their own. Qt Test runs the slots in the order in which they are declared.
class tst_SendMailForm : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void newMessageForm();
    void recipientChecks_data();
    void recipientChecks();
    void completionWords();
    void clickLeavesTheCompletion_data();
    void clickLeavesTheCompletion();
    void replyModes_data();
    void replyModes();
    void everyMessageStartsInOneSize_data();
    void everyMessageStartsInOneSize();
    void quotedHeaderIsText();
    void plainTextIsQuotedAsText();
    void replyToABlockedMessageFetchesNothing();
    void quotedBodyIsCleaned_data();
    void quotedBodyIsCleaned();
    void storeLockOfAReply();
    void signatures();
    void attachmentRows();
    void selectFilesStartsInAUserFolder_data();
    void selectFilesStartsInAUserFolder();
    void importanceButtonsExcludeEachOther();
    void ctrlEnterNeedsSend();
    void busyModeRefusesClosing();
    void closingAsksAndKeepsGeometry();
    void draftQuestionOffersCancel_data();
    void draftQuestionOffersCancel();
    void screenshot();

private:
    // Answers the questions of the window without opening a box: asked collects them, while
    // answerYes and files supply the replies. init() puts it back to its defaults.
    ComposerPrompt m_prompt;
};

using namespace ComposerFixture;

void tst_SendMailForm::initTestCase()
{
    // The store has to be filled first: the data functions already read ids() when they build
    // their rows, and Qt Test calls them after this function.
    build();
    UserPrompt::install(&m_prompt);
}

void tst_SendMailForm::cleanupTestCase()
{
    // The installed prompt is a member of this object, so its address is withdrawn before the
    // object goes.
    UserPrompt::install(nullptr);
    AddressBookFixture::shutDown();
}

// Runs before every data row too, not just once per function, so the answers of one row do not
// reach the next.
void tst_SendMailForm::init()
{
    m_prompt.asked.clear();
    m_prompt.answers.clear();
    m_prompt.answerYes = true;
    m_prompt.files.clear();
    m_prompt.onExec = nullptr;
}

void tst_SendMailForm::newMessageForm()
{
    SendMailForm form;
    form.fillProfiles(ids().carol);
    form.show();
    QCOMPARE(form.objectName(), QStringLiteral("SendMailForm"));
    // "[*]" is Qt's place for the mark of a modified window. windowTitle() returns it as it was
    // set, whether or not the mark shows.
    QCOMPARE(form.windowTitle(), QStringLiteral("Send Message[*]"));
    QVERIFY(form.acceptDrops());
    auto *from = child<QComboBox>(&form, "comboBoxFrom");
    // The list offers both accounts of the store, and the id given to fillProfiles only decides
    // which one is selected.
    QCOMPARE(from->count(), 2);
    QCOMPARE(from->currentText(), QStringLiteral("carol@y.org"));
    QCOMPARE(from->currentData().toInt(), ids().carol);
    QVERIFY(!child<QToolButton>(&form, "sendButton")->isEnabled());
    QCOMPARE(child<QToolButton>(&form, "sendButton")->toolTip(), QStringLiteral("Send Message (Ctrl+Enter)"));
    QVERIFY(!child<QToolButton>(&form, "saveToDraftButton")->isEnabled());
    QVERIFY(!child<QTreeView>(&form, "treeViewAttachments")->isVisible());
    QCOMPARE(child<QLineEdit>(&form, "lineEditSubject")->maxLength(), 900);
    QCOMPARE(form.getEmailId(), 0);
    // Filling the sender list changes a combo box, but that is not an edit by the user; otherwise
    // closing an untouched window would ask about a draft.
    QVERIFY(!form.isWindowModified());
}

void tst_SendMailForm::recipientChecks_data()
{
    QTest::addColumn<QString>("to");
    QTest::addColumn<QString>("cc");
    QTest::addColumn<QString>("bcc");
    // Send needs at least one recipient in any of the three fields, and no invalid entry in any of
    // them.
    QTest::addColumn<bool>("sendEnabled");
    QTest::addColumn<QStringList>("toColours");

    QTest::newRow("a name alone is red and disables Send") << "bob"
                                                           << ""
                                                           << "" << false << QStringList { "bob=red" };
    QTest::newRow("named and bare addresses are black and enable Send")
        << "Bob <bob@x.org>, a@b.c"
        << ""
        << "" << true << QStringList { "Bob <bob@x.org>=black", "a@b.c=black" };
    // A comma inside quotes does not separate entries. Cut at every comma, this text would give
    // two invalid pieces instead of one address.
    QTest::newRow("a quoted name with a comma is one valid entry")
        << "\"Stone, Ann\" <ann@x.org>"
        << ""
        << "" << true << QStringList { "\"Stone, Ann\" <ann@x.org>=black" };
    QTest::newRow("one bad entry among good ones")
        << "a@b.c, nobody, c@d.e"
        << ""
        << "" << false << QStringList { "a@b.c=black", "nobody=red", "c@d.e=black" };
    // The colours describe To alone. The bad Cc entry shows only in the state of Send, which
    // proves that the fields are judged together.
    QTest::newRow("an invalid Cc disables Send") << "a@b.c"
                                                 << "x"
                                                 << "" << false << QStringList { "a@b.c=black" };
    QTest::newRow("Bcc alone enables Send") << ""
                                            << ""
                                            << "a@b.c" << true << QStringList {};
    QTest::newRow("all fields empty disable Send") << ""
                                                   << ""
                                                   << "" << false << QStringList {};
}

void tst_SendMailForm::recipientChecks()
{
    QFETCH(QString, to);
    QFETCH(QString, cc);
    QFETCH(QString, bcc);
    QFETCH(bool, sendEnabled);
    QFETCH(QStringList, toColours);

    SendMailForm form;
    form.fillProfiles(ids().alice);
    auto *toField = child<QLineEdit>(&form, "lineEditTo");
    FormatRecorder recorder(toField);
    // To is set last because the recorder keeps only the latest formats of that field, and the
    // Send state has to reflect all three.
    child<QLineEdit>(&form, "lineEditBcc")->setText(bcc);
    child<QLineEdit>(&form, "lineEditCc")->setText(cc);
    // Setting an empty text on an empty field changes nothing and sends no signal. Without this
    // step the row with all fields empty would make no edit, and the check for a modified window
    // below would fail.
    toField->setText("x@y.z"); // a change of To validates To first
    toField->setText(to);
    QCOMPARE(child<QToolButton>(&form, "sendButton")->isEnabled(), sendEnabled);
    // An empty To has no entries and so no colours worth comparing.
    if (!to.isEmpty())
        QCOMPARE(recorder.colours, toColours);
    QVERIFY(form.isWindowModified());
    QVERIFY(child<QToolButton>(&form, "saveToDraftButton")->isEnabled());
    QCOMPARE(toField->text(), to); // colours only
}

void tst_SendMailForm::completionWords()
{
    SendMailForm form;
    auto *to = child<CompleterLineEdit>(&form, "lineEditTo");
    auto *completer = qobject_cast<CustomCompleter *>(to->completer());
    QVERIFY(completer);
    QCOMPARE(completer->caseSensitivity(), Qt::CaseInsensitive);
    QCOMPARE(completer->modelSorting(), QCompleter::CaseInsensitivelySortedModel);
    // Each field has its own completer, so the proposals for one do not replace those of another.
    QVERIFY(child<CompleterLineEdit>(&form, "lineEditCc")->completer() != completer);

    auto proposals = [&](const QString &entry) {
        completer->update(entry);
        // This is the whole source model, not QCompleter's filtered completionModel(), so the
        // comparisons show exactly what update() put there for the entry.
        return qobject_cast<QStringListModel *>(completer->model())->stringList();
    };
    // Every address of a contact, with its name; groups with members only.
    QCOMPARE(proposals("bob"), (QStringList { "Bob Stone <bob@x.org>", "Bob Stone <bob@work.org>" }));
    QCOMPARE(proposals("dana"), QStringList { "Dana Quist <dana@y.org>" });
    QCOMPARE(proposals("user+tag@x.org"), QStringList { "user+tag@x.org" });
    // A name with a comma is proposed in quotes, so that it stays one entry in the field. An
    // opening quote already typed has to match it.
    QCOMPARE(proposals("\"Stone"), QStringList { "\"Stone, Ann\" <ann@x.org>" });
    QCOMPARE(proposals("Te"), QStringList { "Team" });
    QCOMPARE(proposals("Nob"), QStringList {});

    to->setText("a@b.c, Te");
    to->insertCompletion("Team");
    QCOMPARE(to->text(), QStringLiteral("a@b.c, Bob Stone <bob@x.org>, Dana Quist <dana@y.org>, "));
}

void tst_SendMailForm::clickLeavesTheCompletion_data()
{
    QTest::addColumn<QString>("field");
    QTest::newRow("into Subject") << "lineEditSubject";
    QTest::newRow("into Cc, a field with a completion of its own") << "lineEditCc";
}

// The completion popup under To holds the mouse while it is open: a click
// into another field closes it and lands in that field, so that what is
// typed next goes there and not into To. The click and the keys go to the
// window as the window system hands them over.
void tst_SendMailForm::clickLeavesTheCompletion()
{
    QFETCH(QString, field);
    SendMailForm form;
    form.fillProfiles(ids().alice);
    // Keyboard focus is only given out inside an active window; without this the wait for To to
    // get the focus would time out.
    QVERIFY(FormCheck::activate(&form));
    QVERIFY(waitForPage(&form));
    auto *to = child<CompleterLineEdit>(&form, "lineEditTo");
    auto *target = child<QLineEdit>(&form, qPrintable(field));
    to->setFocus();
    QTRY_VERIFY(to->hasFocus());
    QWindow *window = form.windowHandle();
    QTest::keyClick(window, Qt::Key_B);
    QTest::keyClick(window, Qt::Key_O);
    QAbstractItemView *popup = to->completer()->popup();
    QTRY_VERIFY(popup->isVisible());
    // The popup is open, yet both letters arrived in To: keys typed during completion still go to
    // the field.
    QCOMPARE(to->text(), QStringLiteral("bo"));

    // A place of the field that the popup does not cover (it may hang over Cc).
    const QRect covered(popup->mapToGlobal(QPoint(0, 0)), popup->size());
    // The null point means that no free place was found. Neither place tried below is (0, 0) in a
    // field of usual size.
    QPoint at;
    // The middle is tried first, then a place near the right end. In a field of 400 by 24 pixels
    // the second one is (392, 12).
    for (const QPoint &place : { target->rect().center(), QPoint(target->width() - 8, target->height() / 2) }) {
        if (!covered.contains(target->mapToGlobal(place))) {
            at = place;
            break;
        }
    }
    QVERIFY2(!at.isNull(), "the popup covers the field");
    // Sent to the window and not to the field: a click handed straight to the widget would go
    // round the open popup, and the test would pass even if the popup swallowed real clicks.
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, target->mapTo(&form, at));
    // Closing the popup and moving the focus may take some turns of the event loop. The keys are
    // sent only after both, or they could still land in To.
    QTRY_VERIFY(!popup->isVisible());
    QTRY_VERIFY(target->hasFocus());
    for (Qt::Key key : { Qt::Key_P, Qt::Key_L, Qt::Key_A, Qt::Key_N })
        QTest::keyClick(window, key);
    QCOMPARE(target->text(), QStringLiteral("plan"));
    QCOMPARE(to->text(), QStringLiteral("bo"));
    // Two precautions that keep the typed text from becoming a draft in the shared store: an
    // unmodified window asks nothing, and if a question came it would be answered with no.
    form.setWindowModified(false);
    m_prompt.answerYes = false;
}

void tst_SendMailForm::replyModes_data()
{
    QTest::addColumn<int>("message");
    // The number handed to setReplyEmail: 0 is a reply, 1 a reply to all, 2 a forward.
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("subject");
    QTest::addColumn<QString>("to");
    QTest::addColumn<QString>("cc");
    QTest::addColumn<int>("attachmentRows");
    QTest::addColumn<QString>("focus");

    QTest::newRow("reply goes to the sender") << ids().incoming << 0 << "RE: Plan <b>&amp;</b> more"
                                              << "Eve <eve@z.org>"
                                              << "" << 0 << "QWebView";
    QTest::newRow("reply to all puts the sender first and leaves out our own address")
        << ids().incoming << 1 << "RE: Plan <b>&amp;</b> more"
        << "Eve <eve@z.org>, c@z.org"
        << "d@z.org" << 0 << "QWebView";
    // The prefix is added without looking for one already there, so "RE: Plan" becomes "RE: RE:
    // Plan".
    QTest::newRow("RE: is prefixed again") << ids().conversationReply << 0 << "RE: RE: Plan"
                                           << "c@z.org"
                                           << "" << 0 << "QWebView";
    // The focus follows what is still to be filled in: a forward lacks a recipient and starts in
    // To, while the replies start in the message body.
    QTest::newRow("forward has empty recipients and the stored attachments") << ids().withFiles << 2 << "FWD: Files"
                                                                             << ""
                                                                             << "" << 2 << "lineEditTo";
}

void tst_SendMailForm::replyModes()
{
    QFETCH(int, message);
    QFETCH(int, type);
    QFETCH(QString, subject);
    QFETCH(QString, to);
    QFETCH(QString, cc);
    QFETCH(int, attachmentRows);
    QFETCH(QString, focus);

    SendMailForm form;
    form.show();
    // The window has to be active before the mode is set, because QApplication::focusWidget()
    // returns null while no window of the program is active.
    QApplication::setActiveWindow(&form);
    QVERIFY(QTest::qWaitForWindowActive(&form));
    form.setReplyEmail(message, type);
    QVERIFY(waitForPage(&form));
    QCOMPARE(form.getEmailId(), message);
    QCOMPARE(child<QComboBox>(&form, "comboBoxFrom")->currentText(), QStringLiteral("alice@x.org"));
    QCOMPARE(child<QLineEdit>(&form, "lineEditSubject")->text(), subject);
    QCOMPARE(child<QLineEdit>(&form, "lineEditTo")->text(), to);
    QCOMPARE(child<QLineEdit>(&form, "lineEditCc")->text(), cc);
    QCOMPARE(child<QLineEdit>(&form, "lineEditBcc")->text(), QString());
    QStandardItemModel *rows = Access::attachments(form);
    QCOMPARE(rows->rowCount(), attachmentRows);
    QStringList shown;
    for (int i = 0; i < rows->rowCount(); ++i) {
        // Forwarded files carry the stored mark, a real id and the path of an existing file. Rows
        // for files added by hand have neither mark nor id, as attachmentRows() checks.
        QVERIFY(rows->item(i)->data(AttachmentStoredRole).toBool());
        QVERIFY(rows->item(i)->data(AttachmentIdRole).toInt() > 0);
        QVERIFY(QFile::exists(rows->item(i)->data(AttachmentPathRole).toString()));
        shown << rows->item(i)->text();
    }
    // The forwarded files with the sizes of their contents.
    shown.sort();
    // The list was sorted, so the order in which the store returns the files does not matter.
    if (attachmentRows > 0)
        QCOMPARE(shown, QStringList({ "notes.txt (5.00 bytes)", "report.pdf (8.00 bytes)" }));
    QCOMPARE(child<QTreeView>(&form, "treeViewAttachments")->isVisible(), attachmentRows > 0);
    // Recipients, subject, quote and attachments filled in by the mode are not edits. A reply left
    // untouched can therefore be closed without a question.
    QVERIFY(!form.isWindowModified());
    // The subject holds text: Save as draft is offered, Send when there is a recipient.
    QVERIFY(child<QToolButton>(&form, "saveToDraftButton")->isEnabled());
    QCOMPARE(child<QToolButton>(&form, "sendButton")->isEnabled(), !to.isEmpty());
    QWidget *focused = QApplication::focusWidget();
    QVERIFY(focused);
    // A row may name either an object or a class: the To field is known by its object name, the
    // editor's view by its class QWebView.
    QVERIFY2(focused->objectName() == focus || focused->metaObject()->className() == focus,
        focused->metaObject()->className());

    // The quoted block: hidden first, with its toggler.
    QWebFrame *frame = webView(&form)->page()->mainFrame();
    // Exactly one toggler: the page may be prepared only once, or the quote would get a second
    // switch.
    QCOMPARE(frame->findAllElements("div.reply-toggler").count(), 1);
    QWebElement block = frame->findFirstElement("div.reply-message-block");
    // Reads the style set on the element itself and not the computed one, because that is the
    // property that hides and shows the block.
    QCOMPARE(block.styleProperty("display", QWebElement::InlineStyle), QStringLiteral("none"));
    QVERIFY(!block.findFirst("blockquote").isNull());
    form.close();
}

void tst_SendMailForm::everyMessageStartsInOneSize_data()
{
    QTest::addColumn<int>("type"); // -1 a new message, else the reply type
    QTest::newRow("a new message") << -1;
    QTest::newRow("a reply") << 0;
    QTest::newRow("a reply to all") << 1;
    QTest::newRow("a forward") << 2;
}

// A new message and a reply start in the size the size box shows at start.
void tst_SendMailForm::everyMessageStartsInOneSize()
{
    QFETCH(int, type);
    SendMailForm form;
    // A new message is left as the constructor made it, so the start size must not depend on a
    // mode or on a chosen account.
    if (type >= 0)
        form.setReplyEmail(ids().incoming, type);
    QVERIFY(waitForPage(&form));
    QCOMPARE(child<QComboBox>(&form, "comboFontSize")->currentText(), QStringLiteral("11"));
    QWebFrame *frame = webView(&form)->page()->mainFrame();
    // The box shows points and the page computes pixels. At 96 pixels and 72 points to the inch,
    // 11 points are 11 * 96 / 72 = 14.67 pixels, which rounds to 15.
    QCOMPARE(frame->evaluateJavaScript(QStringLiteral("window.getComputedStyle(document.body).fontSize")).toString(),
        QStringLiteral("15px"));
    form.close();
}

void tst_SendMailForm::quotedHeaderIsText()
{
    SendMailForm form;
    form.setReplyEmail(ids().incoming, 0);
    QVERIFY(waitForPage(&form));
    QWebFrame *frame = webView(&form)->page()->mainFrame();
    QWebElement quote = frame->findFirstElement("blockquote");
    // From, Sent, To and Subject labels are the only bold text of the header:
    // the subject's "<b>" shows as text.
    QCOMPARE(quote.findAll("b").count(), 4 + 0);
    // toPlainText() undoes one level of escaping. To read "<b>&amp;</b>" here, the page has to
    // hold "&lt;b&gt;&amp;amp;&lt;/b&gt;"; escaping the brackets alone would turn "&amp;" into
    // "&".
    const QString text = quote.toPlainText();
    QVERIFY2(text.contains("Subject: Plan <b>&amp;</b> more"), qPrintable(text));
    QVERIFY2(text.contains("From: Eve <eve@z.org>"), qPrintable(text));
    // Dated as the preview's head and the viewer date the message.
    const QString sent = messageHeadDateText(QDateTime(QDate(2026, 3, 4), QTime(10, 20), Qt::UTC), QDateTime());
    QVERIFY2(text.contains("Sent: " + sent), qPrintable(text));
    // The header repeats all recipients of the message, our own address included, although a reply
    // to all leaves that one out of its fields.
    QVERIFY(text.contains("To: alice@x.org, c@z.org"));
    QVERIFY(text.contains("Hello Alice"));
    form.close();
}

void tst_SendMailForm::plainTextIsQuotedAsText()
{
    SendMailForm form;
    form.setReplyEmail(ids().plain, 0);
    QVERIFY(waitForPage(&form));
    const QString html = bodyHtml(&form);
    // Brackets of a plain message must be escaped before the line ends become <br>; the other way
    // round, the breaks themselves would show as text.
    QVERIFY2(html.contains("a &lt; b &gt; c<br>next line<br>last"), qPrintable(html));
    const QString text = webView(&form)->page()->mainFrame()->findFirstElement("blockquote").toPlainText();
    // The header carries one of two date labels. This message gets "Received: ", the one in
    // quotedHeaderIsText() gets "Sent: ".
    QVERIFY2(text.contains("Received: "), qPrintable(text));
    QVERIFY(!text.contains("Sent: "));
    form.close();
}

void tst_SendMailForm::replyToABlockedMessageFetchesNothing()
{
    // The image address points to this machine, so even a request that was let through would not
    // leave it.
    const int id = addMessage(ids().alice, "h@z.org", "Remote",
        "<p>look <img src=\"http://127.0.0.1:45678/track.png\"></p>", "look", "m9@z.org");
    // Has to be stored before the reply is made, since the form takes the blocking from the
    // message it quotes.
    QVERIFY(Manager::instance()->setEmailRemoteContentState(id, true));
    SendMailForm form;
    auto *access = qobject_cast<NetworkAccessManager *>(webView(&form)->page()->networkAccessManager());
    QVERIFY(access);
    // The spy is set up before setReplyEmail: the image is refused while the page loads, and a
    // later spy could miss the signal.
    QSignalSpy blocked(access, &NetworkAccessManager::contentBlocked);
    form.setReplyEmail(id, 0);
    QVERIFY(waitForPage(&form));
    QVERIFY(access->isRemoteContentBlocked());
    QTRY_VERIFY(blocked.count() >= 1);

    // The counterpart: a message without the mark leaves the remote content open, so the blocking
    // above comes from the message and is not the normal state of every form.
    const int open = addMessage(ids().alice, "h@z.org", "Open", "<p>x</p>", "x", "m10@z.org");
    SendMailForm other;
    other.setReplyEmail(open, 0);
    QVERIFY(!qobject_cast<NetworkAccessManager *>(webView(&other)->page()->networkAccessManager())
                 ->isRemoteContentBlocked());
}

void tst_SendMailForm::quotedBodyIsCleaned_data()
{
    QTest::addColumn<int>("type");
    QTest::newRow("reply") << 0;
    QTest::newRow("reply to all") << 1;
    QTest::newRow("forward") << 2;
}

// A received body is stored as it came: every quoting form cleans it.
void tst_SendMailForm::quotedBodyIsCleaned()
{
    QFETCH(int, type);
    // Three ways to run a script: an element, a handler on an image that cannot load, and a link.
    // Each would set the title to "ran". The rows share one store, so the type goes into the
    // message id to keep the ids different.
    const int id = addMessage(ids().alice, "h@z.org", "Scripted",
        "<p>hi</p><script>document.title='ran';</script><img src=\"none.png\" onerror=\"document.title='ran'\">"
        "<a href=\"javascript:document.title='ran'\">link</a>",
        "hi", QStringLiteral("m12-%1@z.org").arg(type));
    SendMailForm form;
    form.setReplyEmail(id, type);
    QVERIFY(waitForPage(&form));
    // The error handler of an image fires only after loading has failed. That something does not
    // happen cannot be waited for with a condition, so a fixed time is given.
    QTest::qWait(100);
    QWebFrame *frame = webView(&form)->page()->mainFrame();
    QVERIFY(frame->title() != QLatin1String("ran"));
    const QString html = bodyHtml(&form);
    QVERIFY2(!html.contains("<script", Qt::CaseInsensitive), qPrintable(html));
    QVERIFY(!html.contains("onerror", Qt::CaseInsensitive));
    QVERIFY(!html.contains("javascript:", Qt::CaseInsensitive));
    // The link's text has to survive: cleaning removes what can run, not the content around it.
    QVERIFY(html.contains("link"));
    form.close();
}

void tst_SendMailForm::storeLockOfAReply()
{
    {
        SendMailForm form;
        form.setReplyEmail(ids().incoming, 1);
        // Opening the reply locks the message in the store, and the form remembers that the lock
        // is its own. That memory decides later whether closing may take the lock away.
        QVERIFY(Manager::instance()->email(ids().incoming).isLocked());
        QVERIFY(Access::locked(form));
        QSignalSpy closing(&form, &SendMailForm::closeRequested);
        QVERIFY(form.close());
        QCOMPARE(closing.count(), 1);
        QVERIFY(m_prompt.asked.isEmpty()); // not modified: no question
    }
    // The message is read from the store again after the form has closed and been destroyed, so
    // this sees the stored state and not a copy.
    QVERIFY(!Manager::instance()->email(ids().incoming).isLocked());

    // A message locked elsewhere stays locked, and this window leaves it so.
    Email other = Manager::instance()->email(ids().incoming);
    // Plays another holder of the lock: it is written straight to the store before the form opens.
    other.setIsLocked(true);
    QVERIFY(Manager::instance()->editEmail(other));
    {
        SendMailForm form;
        form.setReplyEmail(ids().incoming, 0);
        // The form did not set this lock and so must not count it as its own, or closing it would
        // free a message that another holder still uses.
        QVERIFY(!Access::locked(form));
        form.close();
    }
    QVERIFY(Manager::instance()->email(ids().incoming).isLocked());
    // The message belongs to the shared store, so the lock set by hand is taken off again.
    other.setIsLocked(false);
    QVERIFY(Manager::instance()->editEmail(other));
}

void tst_SendMailForm::signatures()
{
    Signature fresh;
    fresh.setName("Fresh");
    fresh.setHtml("<p>Fresh sig</p>");
    // The signature is passed by pointer and gets its id from the store here; the ids used below
    // are valid only after this call.
    QVERIFY(Manager::instance()->addSignature(&fresh));
    Signature reply;
    reply.setName("Reply");
    reply.setHtml("<p>Reply sig</p>");
    QVERIFY(Manager::instance()->addSignature(&reply));
    Profile carol = Manager::instance()->profile(ids().carol);
    carol.setSignatureIdNewMessages(fresh.id());
    carol.setSignatureIdRepliesForwards(reply.id());
    QVERIFY(Manager::instance()->editProfile(carol));

    SendMailForm form;
    form.fillProfiles(ids().alice);
    WysiwygEditor *editor = Access::editor(form);
    // Alice has no signature for new messages. Without this check the later wait for the text to
    // vanish would prove little.
    QVERIFY(!editor->toPlainText().contains("Fresh sig"));
    // Choosing the other sender puts its signature for new messages in.
    auto *from = child<QComboBox>(&form, "comboBoxFrom");
    // The account is looked up by the id kept as item data, so neither order nor display text of
    // the list matters.
    from->setCurrentIndex(from->findData(ids().carol));
    QTRY_VERIFY(editor->toPlainText().contains("Fresh sig"));
    from->setCurrentIndex(from->findData(ids().alice));
    QTRY_VERIFY(!editor->toPlainText().contains("Fresh sig"));

    // The menu: one entry per signature, then "Signatures...".
    form.createSignaturesMenu();
    auto *button = child<QToolButton>(&form, "signatureButton");
    QStringList entries;
    // Separators are recorded as well, so that an index in entries is also the index of the
    // action; the lookup further down relies on that.
    for (QAction *action : button->menu()->actions())
        entries << (action->isSeparator() ? QStringLiteral("-")
                                          : QStringLiteral("%1=%2").arg(action->text()).arg(action->data().toInt()));
    // Only the last four entries are compared, so signatures added to the store earlier would not
    // disturb the check. The final entry carries the number 0 instead of a signature id.
    QCOMPARE(entries.mid(entries.size() - 4),
        (QStringList { QStringLiteral("Fresh=%1").arg(fresh.id()), QStringLiteral("Reply=%1").arg(reply.id()), "-",
            "Signatures...=0" }));
    // The action is passed to the handler directly, because opening the menu would wait for a
    // user.
    form.processSignatureMenuAction(
        button->menu()->actions().at(entries.indexOf(QStringLiteral("Reply=%1").arg(reply.id()))));
    QTRY_VERIFY(editor->toPlainText().contains("Reply sig"));
    // "Signatures..." runs the manager for the current account.
    form.processSignatureMenuAction(button->menu()->actions().last());
    // The list is compared as a whole, so choosing a signature before must not have asked
    // anything.
    QCOMPARE(m_prompt.asked, QStringList { "exec|Signature Manager" });

    // A reply from carol's account quotes with carol's reply signature.
    const int toCarol = addMessage(ids().carol, "i@z.org", "For carol", "<p>hi</p>", "hi", "m11@z.org");
    SendMailForm replying;
    // No account is chosen here: the form takes carol from the account the message belongs to, and
    // with it the signature for replies and not the one for new messages.
    replying.setReplyEmail(toCarol, 0);
    QVERIFY(waitForPage(&replying));
    QVERIFY(bodyHtml(&replying).contains("<div class=\"sig\">--<br><p>Reply sig</p></div>"));
    replying.close();
}

void tst_SendMailForm::attachmentRows()
{
    SendMailForm form;
    form.fillProfiles(ids().alice);
    const QString file = writeFile(QDir::currentPath() + "/files/doc one.txt", "doc");
    // These paths are what the prompt returns when the window asks for files.
    m_prompt.files = QStringList { file };
    child<QToolButton>(&form, "addAttachmentButton")->click();
    QCOMPARE(m_prompt.asked, QStringList { "files|Select Files|All Files (*.*)" });
    QStandardItemModel *rows = Access::attachments(form);
    QCOMPARE(rows->rowCount(), 1);
    // The list shows each file with its size, as the viewer does.
    QCOMPARE(rows->item(0)->text(), QStringLiteral("doc one.txt (3.00 bytes)"));
    QCOMPARE(rows->item(0)->data(AttachmentNameRole).toString(), QStringLiteral("doc one.txt"));
    QCOMPARE(rows->item(0)->data(AttachmentPathRole).toString(), file);
    // A file picked from disk is known by its path only; it has no id in the store and is not
    // marked as stored.
    QVERIFY(!rows->item(0)->data(AttachmentStoredRole).toBool());
    QVERIFY(!rows->item(0)->data(AttachmentIdRole).isValid());
    QVERIFY(form.isWindowModified());
    QVERIFY(child<QToolButton>(&form, "saveToDraftButton")->isEnabled());

    // Files dropped from a file manager.
    QMimeData data;
    // 1536 bytes are 1.5 times 1024, hence "1.50 KB" below.
    const QString other = writeFile(QDir::currentPath() + "/files/b.bin", QByteArray(1536, 'b'));
    data.setUrls({ QUrl::fromLocalFile(file), QUrl::fromLocalFile(other) });
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    // As in a real drag, the entering comes first: a window that does not accept it would never be
    // offered the drop.
    QApplication::sendEvent(&form, &enter);
    QVERIFY(enter.isAccepted());
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&form, &drop);
    // One row from the button and two from the drop make three. The first file is in the list
    // twice, because a path that is already there is not filtered out.
    QCOMPARE(rows->rowCount(), 3);
    QCOMPARE(rows->item(2)->text(), QStringLiteral("b.bin (1.50 KB)"));

    // Deleting a row does not mark the window modified.
    form.setWindowModified(false);
    // Each removal moves the remaining rows up, so taking row 0 three times empties the list.
    Access::removeRow(form, 0);
    Access::removeRow(form, 0);
    Access::removeRow(form, 0);
    QVERIFY(!form.isWindowModified());
    // The form was never shown, so isVisible() would be false in any case. isVisibleTo() tells
    // whether the list itself was hidden when its last row went.
    QVERIFY(!child<QTreeView>(&form, "treeViewAttachments")->isVisibleTo(&form));
}

void tst_SendMailForm::selectFilesStartsInAUserFolder_data()
{
    QTest::addColumn<QStringList>("existing");
    QTest::addColumn<QString>("expected");
    // Both folders exist in this row, so it also fixes the order: Downloads wins over Documents.
    QTest::newRow("Downloads") << QStringList { "Downloads", "Documents" } << "/Downloads";
    QTest::newRow("no Downloads: Documents") << QStringList { "Documents" } << "/Documents";
    QTest::newRow("neither: home") << QStringList() << "";
}

void tst_SendMailForm::selectFilesStartsInAUserFolder()
{
    // Never the working folder: installed, that is where the program lies.
    QFETCH(QStringList, existing);
    QFETCH(QString, expected);
    const QString home = QDir::homePath();
    for (const QString &folder : { "Downloads", "Documents" })
        QDir(home + "/" + folder).removeRecursively();
    for (const QString &folder : existing)
        QVERIFY(QDir(home).mkdir(folder));
    SendMailForm form;
    form.fillProfiles(ids().alice);
    // A value no folder can match: if the window never asked for files, the comparison fails
    // instead of meeting an old path. init() does not reset this field.
    m_prompt.filesDir = "unasked";
    child<QToolButton>(&form, "addAttachmentButton")->click();
    // Removed before the comparison, because a failing QCOMPARE leaves the function at once and
    // the folders would stay behind.
    for (const QString &folder : existing)
        QDir(home + "/" + folder).removeRecursively();
    QCOMPARE(m_prompt.filesDir, home + expected);
    QVERIFY(m_prompt.filesDir != QDir::currentPath());
}

void tst_SendMailForm::importanceButtonsExcludeEachOther()
{
    SendMailForm form;
    auto *high = child<QToolButton>(&form, "importanceHighButton");
    auto *low = child<QToolButton>(&form, "importanceLowButton");
    QVERIFY(high->isCheckable() && low->isCheckable());
    QVERIFY(!high->isChecked() && !low->isChecked());
    high->click();
    QVERIFY(high->isChecked());
    low->click();
    QVERIFY(low->isChecked() && !high->isChecked());
    // Clicking the pressed button releases it, which gives back normal importance. A plain
    // exclusive button group would not allow this, as it keeps one button checked.
    low->click();
    QVERIFY(!low->isChecked() && !high->isChecked());
}

void tst_SendMailForm::ctrlEnterNeedsSend()
{
    SendMailForm form;
    form.fillProfiles(ids().alice);
    QSignalSpy sent(&form, &SendMailForm::messageSent);
    // There is no recipient, so Send is disabled and the shortcut must do nothing. Return is the
    // main key and Enter the one on the keypad; Qt reports them as different keys.
    QTest::keyRelease(&form, Qt::Key_Return, Qt::ControlModifier);
    QTest::keyRelease(&form, Qt::Key_Enter, Qt::ControlModifier);
    QCOMPARE(sent.count(), 0);
    QVERIFY(m_prompt.asked.isEmpty()); // not even the empty-body question
}

void tst_SendMailForm::busyModeRefusesClosing()
{
    SendMailForm form;
    form.fillProfiles(ids().alice);
    form.show();
    // With a valid recipient both buttons would normally be enabled, so finding them disabled
    // below is due to the busy mode alone.
    child<QLineEdit>(&form, "lineEditTo")->setText("a@b.c");
    form.disableUiElements();
    QVERIFY(!(form.windowFlags() & Qt::WindowCloseButtonHint));
    QVERIFY(!child<QToolButton>(&form, "sendButton")->isEnabled());
    QVERIFY(!child<QToolButton>(&form, "saveToDraftButton")->isEnabled());
    m_prompt.files = QStringList { QDir::currentPath() + "/files/doc one.txt" };
    // Adding a file normally enables Save as draft. While the form is busy that must not bring the
    // button back.
    form.addAttachmentsToTree();
    QVERIFY(!child<QToolButton>(&form, "saveToDraftButton")->isEnabled());
    QSignalSpy closing(&form, &SendMailForm::closeRequested);
    // close() returns false when the window ignores the close event. closeRequested must not be
    // sent either, or its receiver would act on a window that is still open.
    QVERIFY(!form.close());
    QVERIFY(form.isVisible());
    QCOMPARE(closing.count(), 0);
    form.enableUiElements();
    QVERIFY(form.windowFlags() & Qt::WindowCloseButtonHint);
    QVERIFY(child<QToolButton>(&form, "sendButton")->isEnabled());
    // Qt hides a window when its flags change. The form has to show itself again after the close
    // button is taken away and after it is given back.
    QVERIFY(form.isVisible());
    // The recipient set above left the window modified, so this close asks; the answer no lets it
    // close without a draft.
    m_prompt.answerYes = false;
    QVERIFY(form.close());
}

void tst_SendMailForm::closingAsksAndKeepsGeometry()
{
    QRect geometry;
    {
        SendMailForm form;
        form.fillProfiles(ids().alice);
        form.setGeometry(40, 50, 700, 500);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        // Read back only after the window is on screen, since the window system may place or size
        // it differently from what was requested.
        geometry = form.geometry();
        child<QLineEdit>(&form, "lineEditSubject")->setText("unsent");
        // setText() sends textChanged but not textEdited, which QLineEdit keeps for typing. It is
        // sent by hand so that the change counts as the user's.
        Q_EMIT child<QLineEdit>(&form, "lineEditSubject")->textEdited("unsent");
        QVERIFY(form.isWindowModified());
        const int drafts = Manager::instance()->emailsList(ids().alice, DraftEmail).size();
        // No means closing without saving, not staying open: close() still succeeds and the number
        // of drafts is unchanged.
        m_prompt.answerYes = false;
        QSignalSpy closing(&form, &SendMailForm::closeRequested);
        QVERIFY(form.close());
        QCOMPARE(m_prompt.asked,
            QStringList { QStringLiteral("box|%1|The message hasn't been sent. Do you want to save it as a draft?")
                              .arg(QCoreApplication::applicationName()) });
        QCOMPARE(closing.count(), 1);
        QCOMPARE(Manager::instance()->emailsList(ids().alice, DraftEmail).size(), drafts);
    }
    // Read after the block above has closed and destroyed the first form, so its geometry has been
    // written by now.
    QSettings ini(clientIniFilePath(), QSettings::IniFormat);
    QVERIFY(ini.contains("ComposeGeometry"));
    SendMailForm again;
    // Only the size is compared; the position is up to the window system.
    QCOMPARE(again.size(), geometry.size());
}

void tst_SendMailForm::draftQuestionOffersCancel_data()
{
    // press names the answer, stays tells whether the composer survives it, and newDrafts is the
    // number of drafts it adds to the store.
    QTest::addColumn<QString>("press");
    QTest::addColumn<bool>("stays");
    QTest::addColumn<int>("newDrafts");
    QTest::newRow("Escape keeps the composer") << "Escape" << true << 0;
    QTest::newRow("Cancel keeps the composer") << "Cancel" << true << 0;
    QTest::newRow("Discard closes without a draft") << "Discard" << false << 0;
    QTest::newRow("Save keeps a draft") << "Save" << false << 1;
}

void tst_SendMailForm::draftQuestionOffersCancel()
{
    // The real box, answered by key or button as a user would.
    QFETCH(QString, press);
    QFETCH(bool, stays);
    QFETCH(int, newDrafts);
    const int drafts = Manager::instance()->emailsList(ids().alice, DraftEmail).size();
    // The form lives on the heap because WA_DeleteOnClose deletes it. The QPointer turns null at
    // that moment, which is how the end of the test sees that the window is really gone.
    QPointer<SendMailForm> form = new SendMailForm;
    form->setAttribute(Qt::WA_DeleteOnClose);
    form->fillProfiles(ids().alice);
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form));
    child<QLineEdit>(form, "lineEditTo")->setText("bob@x.org");
    child<QLineEdit>(form, "lineEditSubject")->setText("Half written");
    Q_EMIT child<QLineEdit>(form, "lineEditSubject")->textEdited("Half written");
    QVERIFY(form->isWindowModified());

    QMessageBox::StandardButtons buttons;
    bool escapeIsCancel = false;
    QString text;
    // close() does not return while the box is open, so the answer has to be queued beforehand.
    // The timer fires in the event loop that the box runs.
    QTimer::singleShot(0, [&]() {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        // Without a box the text stays empty and the comparison after close() fails.
        if (!box)
            return;
        text = box->text();
        buttons = box->standardButtons();
        // Escape triggers the box's escape button. It has to be Cancel, because Discard in that
        // place would throw the message away on a stray key.
        escapeIsCancel = box->escapeButton() == box->button(QMessageBox::Cancel);
        if (press == "Escape") {
            FormCheck::screenshot(box, "composer-draft-question");
            QTest::keyClick(box, Qt::Key_Escape);
        } else
            box->button(press == "Cancel"   ? QMessageBox::Cancel
                       : press == "Discard" ? QMessageBox::Discard
                                            : QMessageBox::Save)
                ->click();
    });
    // Without an installed prompt the window shows its real box. The recording prompt is back
    // before the first check, because a failing check leaves the function and the following cases
    // need it.
    UserPrompt::install(nullptr);
    const bool closed = form->close();
    UserPrompt::install(&m_prompt);
    QCOMPARE(text, QStringLiteral("The message hasn't been sent. Do you want to save it as a draft?"));
    QCOMPARE(buttons, QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel);
    QVERIFY(escapeIsCancel);
    QCOMPARE(closed, !stays);
    // Refusing to close must lose nothing: texts and modified mark are as before. The second close
    // is answered by the recording prompt, with no, so it adds no draft.
    if (stays) {
        QVERIFY(form->isVisible());
        QCOMPARE(child<QLineEdit>(form, "lineEditSubject")->text(), QStringLiteral("Half written"));
        QCOMPARE(child<QLineEdit>(form, "lineEditTo")->text(), QStringLiteral("bob@x.org"));
        QVERIFY(form->isWindowModified());
        m_prompt.answerYes = false;
        QVERIFY(form->close());
    }
    // Deletion on close is deferred to the event loop, so the pointer may turn null only some time
    // after close() returns.
    QTRY_VERIFY(form.isNull());
    // Compared with the number taken at the start, since earlier cases may have left drafts in the
    // shared store.
    QCOMPARE(Manager::instance()->emailsList(ids().alice, DraftEmail).size(), drafts + newDrafts);
}

void tst_SendMailForm::screenshot()
{
    // The id is assigned when the signature is added, so it is read after that call.
    const int sig = [] {
        Signature s;
        s.setName("Regards");
        s.setHtml("<p>Kind regards,<br>Alice</p>");
        Manager::instance()->addSignature(&s);
        return s.id();
    }();
    Profile alice = Manager::instance()->profile(ids().alice);
    // This changes alice's profile for good. The case is declared last and therefore runs last, so
    // no other case meets the signature.
    alice.setSignatureIdRepliesForwards(sig);
    QVERIFY(Manager::instance()->editProfile(alice));
    const int message = addMessage(ids().alice, "Eve <eve@z.org>", "Quarterly figures",
        "<p>Hello Alice,</p><p>the figures are attached.</p>", "", "m20@z.org");
    addAddress(message, "alice@x.org", QString(), Address::To);
    m_prompt.files = QStringList { writeFile(QDir::currentPath() + "/files/figures.ods", "ODS") };

    SendMailForm form;
    form.resize(806, 603);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    form.setReplyEmail(message, 0);
    // Takes the file from the prompt's list, as the button for attachments does. It is an edit, so
    // the window is modified from here on.
    form.addAttachmentsToTree();
    QVERIFY(waitForPage(&form));
    // Show the quoted block as the toggler would.
    webView(&form)->page()->mainFrame()->evaluateJavaScript(
        "document.getElementsByClassName('reply-message-block')[0].style.display='block';");
    // Changing a style sends no signal to wait for; the page gets some time to lay out and paint
    // before the picture is taken.
    QTest::qWait(200);
    // The variable has to be set by whoever starts the test. Unset it reads as empty, and the path
    // would then begin at the root of the file system.
    const QString folder = qEnvironmentVariable("NMC_BINARY_DIR") + "/artefacts/screenshots";
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(form.grab().save(folder + "/composer.png"));
    // The added file makes closing ask about a draft; no keeps the sample message from leaving
    // one.
    m_prompt.answerYes = false;
    form.close();
}

QTEST_MAIN(tst_SendMailForm)
#include "tst_sendmailform.moc"
