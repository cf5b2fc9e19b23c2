#include "UserPrompt.h"

#include "NamedLogger.h"

#include "DisplayTexts.h"

#include <QAtomicPointer>
#include <QColorDialog>
#include <QDialog>
#include <QGuiApplication>
#include <QInputDialog>
#include <QMenu>
#include <QPrintDialog>
#include <QRect>
#include <QRegularExpression>
#include <QScreen>
#include <QTextBlock>
#include <QTextDocument>

namespace {

class MessageBoxPrompt : public UserPrompt
{
public:
    // All of them through messageBox(), which keeps each to the screen.
    void warning(QWidget *parent, const QString &title, const QString &text) override
    {
        messageBox(parent, QMessageBox::Warning, title, text, QMessageBox::Ok);
    }
    void information(QWidget *parent, const QString &title, const QString &text) override
    {
        messageBox(parent, QMessageBox::Information, title, text, QMessageBox::Ok);
    }
    bool question(QWidget *parent, const QString &title, const QString &text) override
    {
        return messageBox(parent, QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No)
            == QMessageBox::Yes;
    }
};

// The most of a box's text that stands in the box when the whole text does
// not fit: its first paragraph, in one line of at most this many characters.
constexpr int kLeadChars = 300;
// The longest word it keeps.
constexpr int kLeadWordChars = 40;

// QMessageBox wraps a long text at half the screen's width, but at most at
// 500 pixels, less its icon and margins: the narrowest the text gets, and so
// the tallest.
int narrowestTextWidth(const QRect &room)
{
    return qMax(100, qMin(room.width() / 2, 500) - 100);
}

// The height the text takes at that width, wrapped as the box wraps it
// (a word longer than the line is broken anywhere).
qreal textHeight(const QMessageBox *box, const QString &text, bool rich, int width)
{
    QTextDocument document;
    document.setDefaultFont(box->font());
    QTextOption option = document.defaultTextOption();
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    document.setDefaultTextOption(option);
    if (rich)
        document.setHtml(text);
    else
        document.setPlainText(text);
    document.setTextWidth(width);
    return document.size().height();
}

NamedLogger logger("UserPrompt");

class CancellingPrompt : public UserPrompt
{
public:
    void warning(QWidget *, const QString &title, const QString &text) override { taken("warning", title, text); }
    void information(QWidget *, const QString &title, const QString &text) override
    {
        taken("information", title, text);
    }
    bool question(QWidget *, const QString &title, const QString &text) override
    {
        taken("question", title, text);
        return false;
    }
    bool textInput(QWidget *, const QString &title, const QString &label, bool, QString *) override
    {
        taken("input", title, label);
        return false;
    }
    QMessageBox::StandardButton messageBox(QWidget *, QMessageBox::Icon, const QString &title, const QString &text,
        QMessageBox::StandardButtons buttons, QMessageBox::StandardButton, QMessageBox::StandardButton escape) override
    {
        taken("box", title, text);
        if (escape != QMessageBox::NoButton)
            return escape;
        return buttons.testFlag(QMessageBox::No) ? QMessageBox::No : QMessageBox::NoButton;
    }
    QString saveFileName(QWidget *, const QString &caption, const QString &, const QString &) override
    {
        taken("file", caption, QString());
        return QString();
    }
    QString openFileName(QWidget *, const QString &caption, const QString &, const QString &) override
    {
        taken("file", caption, QString());
        return QString();
    }
    QStringList openFileNames(QWidget *, const QString &caption, const QString &, const QString &) override
    {
        taken("file", caption, QString());
        return QStringList();
    }
    QString existingDirectory(QWidget *, const QString &caption, const QString &, QFileDialog::Options) override
    {
        taken("folder", caption, QString());
        return QString();
    }
    QColor color(const QColor &, QWidget *, const QString &title) override
    {
        taken("colour", title, QString());
        return QColor();
    }
    bool printDialog(QPrinter *, QWidget *) override
    {
        taken("print", QString(), QString());
        return false;
    }
    int exec(QDialog *dialog) override
    {
        taken("dialog", dialog ? QString::fromLatin1(dialog->metaObject()->className()) : QString(), QString());
        return QDialog::Rejected;
    }
    QAction *execMenu(QMenu *, const QPoint &) override
    {
        taken("menu", QString(), QString());
        return nullptr;
    }

private:
    static void taken(const char *kind, const QString &title, const QString &text)
    {
        logger.info() << "Prompt answered with Cancel:" << kind << qPrintable(title) << qPrintable(text);
    }
};

QAtomicPointer<UserPrompt> s_installed;

} // namespace

UserPrompt::~UserPrompt() = default;

bool UserPrompt::textInput(QWidget *parent, const QString &title, const QString &label, bool password, QString *text)
{
    bool ok = false;
    const QString answer = QInputDialog::getText(
        parent, title, label, password ? QLineEdit::Password : QLineEdit::Normal, QString(), &ok);
    if (ok && text)
        *text = answer;
    return ok;
}

QMessageBox::StandardButton UserPrompt::messageBox(QWidget *parent, QMessageBox::Icon icon, const QString &title,
    const QString &text, QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton,
    QMessageBox::StandardButton escapeButton)
{
    QMessageBox box(icon, title, text, buttons, parent);
    if (defaultButton != QMessageBox::NoButton)
        box.setDefaultButton(defaultButton);
    if (escapeButton != QMessageBox::NoButton)
        box.setEscapeButton(escapeButton);
    keepOnScreen(&box);
    const int answer = box.exec();
    // exec() answers the escape button's value when the box is closed; a box
    // without one answers -1 or the like, which is no button.
    if (buttons.testFlag(QMessageBox::StandardButton(answer)))
        return QMessageBox::StandardButton(answer);
    return escapeButton;
}

QString UserPrompt::saveFileName(QWidget *parent, const QString &caption, const QString &path, const QString &filter)
{
    return QFileDialog::getSaveFileName(parent, caption, path, filter);
}

QString UserPrompt::openFileName(QWidget *parent, const QString &caption, const QString &dir, const QString &filter)
{
    return QFileDialog::getOpenFileName(parent, caption, dir, filter);
}

QStringList UserPrompt::openFileNames(
    QWidget *parent, const QString &caption, const QString &dir, const QString &filter)
{
    return QFileDialog::getOpenFileNames(parent, caption, dir, filter);
}

QString UserPrompt::existingDirectory(
    QWidget *parent, const QString &caption, const QString &dir, QFileDialog::Options options)
{
    return QFileDialog::getExistingDirectory(parent, caption, dir, options);
}

QColor UserPrompt::color(const QColor &initial, QWidget *parent, const QString &title)
{
    return QColorDialog::getColor(initial, parent, title);
}

bool UserPrompt::printDialog(QPrinter *printer, QWidget *parent)
{
    QPrintDialog dialog(printer, parent);
    return dialog.exec() == QDialog::Accepted;
}

int UserPrompt::exec(QDialog *dialog)
{
    if (auto *box = qobject_cast<QMessageBox *>(dialog))
        keepOnScreen(box);
    return dialog ? dialog->exec() : int(QDialog::Rejected);
}

void UserPrompt::keepOnScreen(QMessageBox *box, const QRect &room)
{
    if (!box || room.isEmpty())
        return;
    const QString text = box->text();
    const bool rich
        = box->textFormat() == Qt::RichText || (box->textFormat() == Qt::AutoText && Qt::mightBeRichText(text));
    // The rest of the box (title bar, margins, buttons, and the details
    // when they are shown) takes the other half.
    if (textHeight(box, text, rich, narrowestTextWidth(room)) <= room.height() / 2)
        return;
    // The first paragraph: up to an empty line, or a rich text's first block.
    QString whole = text;
    QString first;
    if (rich) {
        QTextDocument document;
        document.setHtml(text);
        whole = document.toPlainText();
        first = document.begin().text();
    } else {
        static const QRegularExpression paragraphEnd(QStringLiteral("\\n\\s*\\n"));
        first = whole.section(paragraphEnd, 0, 0);
    }
    QString lead = oneLineText(first, kLeadChars);
    // A word wider than the box would widen it to the screen's edge and
    // beyond: the lead ends within the first such word.
    static const QRegularExpression longWord(QStringLiteral("\\S{%1}").arg(kLeadWordChars + 1));
    const QRegularExpressionMatch word = longWord.match(lead);
    if (word.hasMatch())
        lead = lead.left(word.capturedStart() + kLeadWordChars) + QChar(0x2026);
    box->setTextFormat(Qt::PlainText);
    box->setText(lead);
    const QString details = box->detailedText();
    box->setDetailedText(details.isEmpty() ? whole : whole + QStringLiteral("\n\n") + details);
}

void UserPrompt::keepOnScreen(QMessageBox *box)
{
    if (!box)
        return;
    QWidget *parent = box->parentWidget();
    QScreen *screen = parent ? parent->screen() : box->screen();
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (screen)
        keepOnScreen(box, screen->availableGeometry());
}

QAction *UserPrompt::execMenu(QMenu *menu, const QPoint &globalPos)
{
    return menu ? menu->exec(globalPos) : nullptr;
}

UserPrompt *UserPrompt::standard()
{
    static MessageBoxPrompt prompt;
    return &prompt;
}

UserPrompt *UserPrompt::cancelling()
{
    static CancellingPrompt prompt;
    return &prompt;
}

UserPrompt *UserPrompt::instance()
{
    UserPrompt *prompt = s_installed.loadAcquire();
    return prompt ? prompt : standard();
}

void UserPrompt::install(UserPrompt *prompt)
{
    s_installed.storeRelease(prompt);
}
