#pragma once

#include <QPointer>
#include <QVariant>
#include <QVector>
#include <QWebElement>
#include <QWidget>

class QMenu;
class QMimeData;
class QUrl;
class QWebView;
class TranslucentWidget;

namespace Ui {
class WysiwygEditor;
}

// What a user typed as a link target, as a URL: text with a scheme stays,
// an existing file becomes a file URL, a host name gets "http" ("ftp" when
// its first label is "ftp").
QUrl userInputToUrl(const QString &input);

// The rich-text editor of the composer and the signature manager: a toolbar
// above a content-editable web view. Every command is a document.execCommand
// call; the toolbar reads its states back from the page at each selection
// change. Values reach the page's scripts only as string literals.
class WysiwygEditor : public QWidget
{
    Q_OBJECT
public:
    explicit WysiwygEditor(QWidget *parent = nullptr);
    ~WysiwygEditor() override;

    void setHtml(const QString &html, const QUrl &baseUrl, const QString &script = QString());
    QString toHtml() const;
    QString toPlainText() const;
    QVariant evaluateJavaScript(const QString &script);
    // Appends the signature block ("div.sig") or replaces the last one.
    void insertSignature(const QString &html);
    // Removes the first signature block.
    void removeSignature();
    // The "src" of every picture, in document order, each value once.
    QStringList imageSources() const;
    // The sources of the pictures the user inserted with Insert Image, and of
    // the copies made of pictures the user pasted.
    QStringList insertedImageSources() const { return insertedImages; }
    // Removes every picture whose src is one of these.
    void removeImageSources(const QStringList &sources);
    bool isModified() const;
    void setEditorFocus();
    QWebView *webView() const;

    // Copies the shipped en_US and ru_RU dictionaries into folder (ending in
    // "/") when they are missing there or the installed .dic differs in size.
    static void installDictionaries(const QString &folder);

signals:
    void textChanged();
    void backtabPressed();

public slots:
    void formatFontName(const QString &family);
    void formatFontSize(const QString &points);
    void formatTextColor();
    void formatBkgColor();
    void formatBold();
    void formatItalic();
    void formatUnderline();
    void formatAlignLeft();
    void formatAlignCenter();
    void formatAlignRight();
    void formatAlignJustify();
    void formatNumberedList();
    void formatBulletedList();
    void insertImage();
    void createLink();
    void openLink(const QUrl &url);
    void adjustActions();
    void focusChanged();
    void onCustomMenuRequested(const QPoint &pos);
    void onCopyLinkTriggered();
    void onWebViewDoubleClicked(const QPoint &pos);
    void onWebViewMousePressed(const QPoint &pos);
    void onWebViewMouseMoved(const QPoint &pos);
    void handleResizeFinished();
    void onScrollRequested(int dx, int dy, const QRect &rectToScroll);
    void timeout();
    void removeImage();
    void showTranslucentWidget();
    void updateTranslucentWidget();
    void processClipboard();
    void processNewWord(int key);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    // The format groups of the toolbar stand in one row while the editor is
    // wide enough for them and wrap onto more rows when it is not, so that
    // no control is squeezed below its own size.
    void arrangeToolbar();

    void execCommand(const QString &command, const QString &value);
    void execCommand(const QString &command);
    bool queryCommandState(const QString &command);
    QVariant queryCommandValue(const QString &command);
    void applyFontSize(int pixels);
    void setCopyLinkUrl(const QUrl &url);
    void copyPastedPictureData(const QMimeData *mimeData);
    void setupFontControls();
    bool isOnScrollBar(const QPoint &pos) const;
    QWebElement imageAt(const QPoint &pos) const;

    Ui::WysiwygEditor *ui;
    QWebElement selectedImage;
    TranslucentWidget *translucentWidget = nullptr;
    QPoint overlayScroll; // the scroll position the overlay was placed at
    QPointer<QMenu> contextMenu;
    QStringList insertedImages;
    // The pictures a paste has looked at: a later paste naming the same
    // source leaves them as they are.
    QList<QWebElement> pastedImagesSeen;
    QVector<int> m_toolbarRows; // the toolbar row of each format group
};
