/*
 * Puts the rich text editor in a visible window for tests and steers it with JavaScript. A test
 * builds an EditorWindow, loads a body, sets a selection or caret by CSS selector, acts on the
 * editor and reads the body back as HTML. Questions asked meanwhile go to the prompt member, which
 * logs each as a "kind|..." line and returns the answer set beforehand. Loading is asynchronous,
 * so selections come after load() has returned true.
 */
#pragma once

#include "UserPrompt.h"
#include "WysiwygEditor.h"

#include <QApplication>
#include <QDialog>
#include <QSignalSpy>
#include <QWebElement>
#include <QWebFrame>
#include <QWebPage>
#include <QWebView>
#include <QtTest>

#include <functional>

// Answers the editor's questions from a script and records them.
class EditorPrompt : public UserPrompt
{
public:
    void warning(QWidget *, const QString &title, const QString &text) override
    {
        asked << QStringLiteral("warning|%1|%2").arg(title, text);
    }
    void information(QWidget *, const QString &title, const QString &text) override
    {
        asked << QStringLiteral("information|%1|%2").arg(title, text);
    }
    bool question(QWidget *, const QString &title, const QString &text) override
    {
        asked << QStringLiteral("question|%1|%2").arg(title, text);
        // Fixed answer: no field scripts it, so a path that needs a yes cannot be reached through
        // this prompt.
        return false;
    }
    bool textInput(QWidget *, const QString &title, const QString &label, bool, QString *text) override
    {
        asked << QStringLiteral("input|%1|%2").arg(title, label);
        // The caller's string is written only for an accepted input; a cancelled one leaves it as
        // it was.
        if (inputGiven && text)
            *text = inputText;
        return inputGiven;
    }
    QMessageBox::StandardButton messageBox(QWidget *, QMessageBox::Icon, const QString &title, const QString &text,
        QMessageBox::StandardButtons, QMessageBox::StandardButton, QMessageBox::StandardButton) override
    {
        asked << QStringLiteral("box|%1|%2").arg(title, text);
        return button;
    }
    QStringList openFileNames(QWidget *, const QString &caption, const QString &, const QString &) override
    {
        asked << QStringLiteral("files|%1").arg(caption);
        return files;
    }
    QColor color(const QColor &initial, QWidget *, const QString &title) override
    {
        asked << QStringLiteral("color|%1|%2").arg(title, initial.name());
        // Left unset, chosenColor is an invalid QColor, which is also what QColorDialog returns
        // when cancelled.
        return chosenColor;
    }
    int exec(QDialog *dialog) override
    {
        asked << QStringLiteral("exec|%1").arg(dialog->windowTitle());
        // The dialog is not run. onExec gets it as built, may fill in its widgets, and its return
        // value becomes the result code.
        return onExec ? onExec(dialog) : QDialog::Rejected;
    }

    QStringList asked;
    bool inputGiven = true;
    QString inputText;
    QMessageBox::StandardButton button = QMessageBox::Cancel;
    QStringList files;
    QColor chosenColor;
    std::function<int(QDialog *)> onExec;
};

// An editor shown in an active test window, with the prompt installed.
struct EditorWindow
{
    EditorWindow()
    {
        // Installed before the editor is shown, so that questions raised while showing it are
        // recorded too.
        UserPrompt::install(&prompt);
        editor.resize(900, 500);
        editor.show();
        editor.activateWindow();
        // Keyboard focus takes effect only in the active window, so activation comes before
        // setEditorFocus().
        QApplication::setActiveWindow(&editor);
        editor.setEditorFocus();
    }
    // Members are destroyed after this body, so the pointer is withdrawn while prompt still
    // exists.
    ~EditorWindow() { UserPrompt::install(nullptr); }

    QWebView *view() const { return editor.webView(); }
    QWebFrame *frame() const { return editor.webView()->page()->mainFrame(); }
    QWebElement body() const { return frame()->findFirstElement(QStringLiteral("body")); }
    QWebElement find(const QString &selector) const { return frame()->findFirstElement(selector); }

    // Loads html as the body (base URL: the stored-files folder of the editor)
    // and waits for it.
    bool load(const QString &bodyHtml)
    {
        // The spy is in place before setHtml(), as the load may finish inside that call. wait()
        // reports only signals still to come, hence the isEmpty() test first: without it a
        // finished load would cost five seconds and count as failed.
        QSignalSpy loaded(view(), &QWebView::loadFinished);
        editor.setHtml(QStringLiteral("<body style=\"background: white; font-size: 15px;\">%1</body>").arg(bodyHtml),
            QUrl::fromLocalFile(QDir::currentPath() + QLatin1Char('/')));
        if (loaded.isEmpty() && !loaded.wait(5000))
            return false;
        editor.setEditorFocus();
        return true;
    }
    // Selects the contents of the element matched by selector.
    void select(const QString &selector)
    {
        // "this" is the matched element. With no match the script does not run and the old
        // selection stays.
        find(selector).evaluateJavaScript(QStringLiteral("var r=document.createRange();r.selectNodeContents(this);"
                                                         "var s=window.getSelection();s.removeAllRanges();"
                                                         "s.addRange(r);"));
    }
    // Puts the caret at offset in the first text node of the element.
    void caret(const QString &selector, int offset)
    {
        // Follows first children down to a leaf: in "<p><b>ab</b>c</p>", offset 1 on p lands
        // between a and b, and c is out of reach. An offset past the end of the text throws in
        // setStart(), before the old selection is removed.
        find(selector).evaluateJavaScript(QStringLiteral("var n=this;while(n.firstChild)n=n.firstChild;"
                                                         "var r=document.createRange();r.setStart(n,%1);"
                                                         "r.collapse(true);var s=window.getSelection();"
                                                         "s.removeAllRanges();s.addRange(r);")
                                              .arg(offset));
    }
    void caretAtEnd()
    {
        // collapse(false) keeps the end of the range, so the caret sits after the last child of
        // the body, not inside its last text.
        body().evaluateJavaScript(QStringLiteral("var r=document.createRange();r.selectNodeContents(this);"
                                                 "r.collapse(false);var s=window.getSelection();"
                                                 "s.removeAllRanges();s.addRange(r);"));
    }
    QString bodyHtml() const { return body().toInnerXml(); }

    // Declared before editor, so it is built first and destroyed last.
    EditorPrompt prompt;
    WysiwygEditor editor;
};
