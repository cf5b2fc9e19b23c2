// WysiwygEditor: selecting a picture with the mouse and resizing it with the
// overlay's grip or with the size dialog.
#include "WysiwygEditor.h"
#include "ui_WysiwygEditor.h"

#include "ResizeImageDialog.h"
#include "TranslucentWidget.h"
#include "UserPrompt.h"

#include <QTimer>
#include <QWebFrame>
#include <QWebPage>

namespace {

// Runs with "this" bound to the picture's element. The range spans the picture itself, so the
// page's selection holds exactly that picture.
const char selectNodeScript[]
    = "function placeCaretAfterNode(node) {if (typeof window.getSelection != \"undefined\") {var range = "
      "document.createRange();range.setStartBefore(node);range.setEndAfter(node);var selection = "
      "window.getSelection();selection.removeAllRanges();selection.addRange(range);}} placeCaretAfterNode(this);";

const char clearSelectionScript[]
    = "function clearSelection() {if (window.getSelection) window.getSelection().removeAllRanges();else if "
      "(document.selection) document.selection.empty();} clearSelection();";

const char caretAfterNodeScript[]
    = "function placeCaretAfterNode(node) {if (typeof window.getSelection != \"undefined\") {var range = "
      "document.createRange();range.setStartAfter(node);range.collapse(true);var selection = "
      "window.getSelection();selection.removeAllRanges();selection.addRange(range);}} placeCaretAfterNode(this);";

} // namespace

// Widget positions count from the visible corner, element geometry from the document's: with the
// page scrolled down 300, a press at y 50 is tested at y 350. Where pictures overlap, the first in
// document order wins; no hit gives a null element.
QWebElement WysiwygEditor::imageAt(const QPoint &pos) const
{
    QWebFrame *frame = ui->webView->page()->mainFrame();
    const QPoint documentPos = pos + frame->scrollPosition();
    const QWebElementCollection images = frame->findAllElements(QStringLiteral("img"));
    for (const QWebElement &image : images) {
        if (image.geometry().contains(documentPos))
            return image;
    }
    return QWebElement();
}

void WysiwygEditor::onWebViewMousePressed(const QPoint &pos)
{
    // Using a scroll bar keeps the current overlay and selection.
    if (isOnScrollBar(pos))
        return;
    // Hiding must come first: showTranslucentWidget() places the overlay only when it is hidden,
    // so a still visible one would stay on the previous picture.
    if (translucentWidget && translucentWidget->isVisible())
        translucentWidget->hide();
    const QWebElement image = imageAt(pos);
    if (image.isNull())
        return;
    selectedImage = image;
    selectedImage.evaluateJavaScript(QLatin1String(selectNodeScript));
    showTranslucentWidget();
}

void WysiwygEditor::showTranslucentWidget()
{
    if (!translucentWidget) {
        // Created on first use as a child of the web view, which owns it and whose coordinates its
        // geometry uses.
        translucentWidget = new TranslucentWidget(ui->webView);
        connect(translucentWidget, &TranslucentWidget::resizeFinished, this, &WysiwygEditor::handleResizeFinished);
    }
    if (!translucentWidget->isVisible()) {
        updateTranslucentWidget();
        translucentWidget->show();
    }
}

void WysiwygEditor::updateTranslucentWidget()
{
    if (!translucentWidget)
        return;
    // The reverse of the shift in imageAt(): a picture at document y 350 with scroll 300 gets its
    // overlay at y 50.
    overlayScroll = ui->webView->page()->mainFrame()->scrollPosition();
    translucentWidget->setGeometry(selectedImage.geometry().translated(-overlayScroll));
}

// The page is zoomed to the screen's resolution: the overlay and the
// element's geometry are in view pixels, the attributes in CSS pixels.
void WysiwygEditor::handleResizeFinished()
{
    const qreal zoom = ui->webView->zoomFactor();
    // At zoom 1.5 an overlay 300 wide writes width 200.
    selectedImage.setAttribute(QStringLiteral("width"), QString::number(qRound(translucentWidget->width() / zoom)));
    selectedImage.setAttribute(QStringLiteral("height"), QString::number(qRound(translucentWidget->height() / zoom)));
    // The delay lets the page lay out the new size before the overlay is fitted to it again.
    QTimer::singleShot(100, this, &WysiwygEditor::updateTranslucentWidget);
}

void WysiwygEditor::onScrollRequested(int, int, const QRect &)
{
    // The overlay is a widget above the page and does not scroll with it.
    if (translucentWidget && translucentWidget->isVisible())
        updateTranslucentWidget();
}

void WysiwygEditor::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    arrangeToolbar();
    // A new width can reflow the text and move the picture.
    if (translucentWidget && translucentWidget->isVisible())
        updateTranslucentWidget();
}

void WysiwygEditor::onWebViewDoubleClicked(const QPoint &pos)
{
    if (translucentWidget && translucentWidget->isVisible())
        translucentWidget->hide();
    QWebElement target = imageAt(pos);
    if (target.isNull())
        return;
    ResizeImageDialog dialog(nullptr);
    const qreal zoom = ui->webView->zoomFactor();
    // The dialog works in CSS pixels, so its results go into the attributes unscaled.
    dialog.setImageSize(qRound(target.geometry().width() / zoom), qRound(target.geometry().height() / zoom));
    if (UserPrompt::instance()->exec(&dialog) != QDialog::Accepted)
        return;
    target.setAttribute(QStringLiteral("width"), QString::number(dialog.imageWidth()));
    target.setAttribute(QStringLiteral("height"), QString::number(dialog.imageHeight()));
    // Leaves a caret behind the picture instead of a selection, so that typing does not replace
    // it.
    target.evaluateJavaScript(QLatin1String(clearSelectionScript));
    target.evaluateJavaScript(QLatin1String(caretAfterNodeScript));
}
