#include "WysiwygEditor.h"
#include "ui_WysiwygEditor.h"

#include "NetworkAccessManager.h"
#include "Pictures.h"
#include "Speller.h"
#include "StartFolders.h"
#include "TranslucentWidget.h"
#include "UserPrompt.h"
#include "Utils.h"
#include "WebViewZoom.h"
#include "WysiwygEditor_p.h"
#include "WysiwygEventFilter.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QRegularExpression>
#include <QTimer>
#include <QWebFrame>
#include <QWebHitTestResult>
#include <QWebPage>
#include <QtDebug>

namespace {

const char fontSizeProperty[] = "font_size";
const char fontColorProperty[] = "fontColor";
const char bkgColorProperty[] = "bkgColor";

const char selectNodeScript[]
    = "function placeCaretAfterNode(node) {if (typeof window.getSelection != \"undefined\") {var range = "
      "document.createRange();range.setStartBefore(node);range.setEndAfter(node);var selection = "
      "window.getSelection();selection.removeAllRanges();selection.addRange(range);}} placeCaretAfterNode(this);";

QIcon swatch(const QColor &color)
{
    QPixmap pixmap(16, 16);
    pixmap.fill(color);
    return QIcon(pixmap);
}

// The colour of an "rgb(r, g, b)" answer; each component is fallback when
// the text has another form (a transparent background answers rgba()).
QColor colorFromRgbText(const QString &text, int fallback)
{
    static const QRegularExpression rgb(QStringLiteral("rgb\\((\\d{1,3}), (\\d{1,3}), (\\d{1,3})\\)"));
    const QRegularExpressionMatch match = rgb.match(text);
    if (!match.hasMatch())
        return QColor(fallback, fallback, fallback);
    return QColor(match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt());
}

} // namespace

QString jsStringLiteral(const QString &text)
{
    const QByteArray json = QJsonDocument(QJsonArray { text }).toJson(QJsonDocument::Compact);
    QString literal = QString::fromUtf8(json.mid(1, json.size() - 2));
    literal.replace(QChar(0x2028), QLatin1String("\\u2028"));
    literal.replace(QChar(0x2029), QLatin1String("\\u2029"));
    return literal;
}

QString escapeHtmlText(const QString &text)
{
    QString result;
    result.reserve(text.size());
    for (const QChar c : text) {
        if (c == QLatin1Char('&'))
            result += QLatin1String("&amp;");
        else if (c == QLatin1Char('<'))
            result += QLatin1String("&lt;");
        else if (c == QLatin1Char('>'))
            result += QLatin1String("&gt;");
        else
            result += c;
    }
    return result;
}

QUrl userInputToUrl(const QString &input)
{
    const QString trimmed = input.trimmed();
    static const QRegularExpression scheme(QStringLiteral("^[a-zA-Z]+\\:.*"));
    const bool hasScheme = scheme.match(trimmed).hasMatch();
    if (hasScheme) {
        const QUrl url(trimmed, QUrl::TolerantMode);
        if (url.isValid())
            return url;
    }
    if (!trimmed.isEmpty() && QFileInfo::exists(trimmed))
        return QUrl::fromLocalFile(QFileInfo(trimmed).absoluteFilePath());
    if (!hasScheme && trimmed.contains(QLatin1Char('.'))) {
        const QString first = trimmed.section(QLatin1Char('.'), 0, 0).toLower();
        const QString prefix = first == QLatin1String("ftp") ? QStringLiteral("ftp") : QStringLiteral("http");
        const QUrl url(prefix + QStringLiteral("://") + trimmed, QUrl::TolerantMode);
        if (url.isValid())
            return url;
    }
    return QUrl(input, QUrl::TolerantMode);
}

void WysiwygEditor::arrangeToolbar()
{
    const QList<QWidget *> groups { ui->groupBox_5, ui->groupBox_3, ui->groupBox, ui->groupBox_2, ui->groupBox_4 };
    QGridLayout *grid = ui->gridLayout;
    const QMargins outer = ui->gridLayout_2->contentsMargins();
    const QMargins inner = grid->contentsMargins();
    const int room = width() - outer.left() - outer.right() - inner.left() - inner.right();
    const int spacing = grid->horizontalSpacing();
    // The row of each group, filled from the left.
    QVector<int> rows;
    int row = 0;
    int used = 0;
    for (QWidget *group : groups) {
        const int wanted = group->sizeHint().width();
        if (used > 0 && used + spacing + wanted > room) {
            ++row;
            used = 0;
        }
        used += (used > 0 ? spacing : 0) + wanted;
        rows << row;
    }
    if (rows == m_toolbarRows)
        return;
    m_toolbarRows = rows;
    while (QLayoutItem *item = grid->takeAt(0)) {
        if (QLayout *line = item->layout()) {
            while (QLayoutItem *inside = line->takeAt(0))
                delete inside;
        }
        delete item;
    }
    QHBoxLayout *line = nullptr;
    for (int i = 0; i < groups.size(); ++i) {
        if (!line || (i > 0 && rows.at(i) != rows.at(i - 1))) {
            if (line)
                line->addStretch();
            line = new QHBoxLayout;
            line->setSpacing(spacing);
            grid->addLayout(line, rows.at(i), 0);
        }
        line->addWidget(groups.at(i));
    }
    line->addStretch();
}

WysiwygEditor::WysiwygEditor(QWidget *parent)
    : QWidget(parent)
    , ui(new Ui::WysiwygEditor)
{
    initPictures();
    ui->setupUi(this);
    // The toolbar's rows are built by arrangeToolbar.
    for (QWidget *group : { ui->groupBox_5, ui->groupBox_3, ui->groupBox, ui->groupBox_2, ui->groupBox_4 })
        ui->gridLayout->removeWidget(group);
    ui->gridLayout->removeItem(ui->horizontalSpacer);
    delete ui->horizontalSpacer;
    ui->horizontalSpacer = nullptr;
    arrangeToolbar();
    QWebView *view = ui->webView;
    view->installEventFilter(this);
    Utils::applyZoomFactor(view);

    auto *filter = new WysiwygEventFilter(this);
    connect(filter, &WysiwygEventFilter::webViewDoubleClicked, this, &WysiwygEditor::onWebViewDoubleClicked);
    connect(filter, &WysiwygEventFilter::webViewMousePressed, this, &WysiwygEditor::onWebViewMousePressed);
    connect(filter, &WysiwygEventFilter::webViewMouseMoved, this, &WysiwygEditor::onWebViewMouseMoved);
    connect(filter, &WysiwygEventFilter::paste, this, &WysiwygEditor::processClipboard);
    connect(filter, &WysiwygEventFilter::newWord, this, &WysiwygEditor::processNewWord);
    view->installEventFilter(filter); // after the editor: it runs first

    QWebPage *page = view->page();
    page->setContentEditable(true);
    page->setLinkDelegationPolicy(QWebPage::DelegateAllLinks);
    connect(view, &QWebView::linkClicked, this, &WysiwygEditor::openLink);
    view->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(view, &QWidget::customContextMenuRequested, this, &WysiwygEditor::onCustomMenuRequested);
    connect(page, &QWebPage::selectionChanged, this, &WysiwygEditor::focusChanged);
    connect(page, &QWebPage::scrollRequested, this, &WysiwygEditor::onScrollRequested);
    connect(page, &QWebPage::contentsChanged, this, &WysiwygEditor::textChanged);
    connect(page->action(QWebPage::Paste), &QAction::triggered, this, &WysiwygEditor::processClipboard);

    setHtml(QStringLiteral("<body style=\"background: white;\"></body>"), QUrl::fromLocalFile(Utils::filesDir()));
    view->setFocus();

    setupFontControls();

    const QList<QPair<QToolButton *, QWebPage::WebAction>> editButtons {
        { ui->toolButtonUndo, QWebPage::Undo },
        { ui->toolButtonRedo, QWebPage::Redo },
        { ui->toolButtonCut, QWebPage::Cut },
        { ui->toolButtonCopy, QWebPage::Copy },
        { ui->toolButtonPaste, QWebPage::Paste },
    };
    for (const auto &pair : editButtons) {
        QAction *action = page->action(pair.second);
        connect(pair.first, &QToolButton::clicked, action, &QAction::trigger);
        connect(action, &QAction::changed, this, &WysiwygEditor::adjustActions);
    }
    const QList<QPair<QToolButton *, void (WysiwygEditor::*)()>> formatButtons {
        { ui->toolButtonBold, &WysiwygEditor::formatBold },
        { ui->toolButtonItalic, &WysiwygEditor::formatItalic },
        { ui->toolButtonUnderline, &WysiwygEditor::formatUnderline },
        { ui->toolButtonAlignLeft, &WysiwygEditor::formatAlignLeft },
        { ui->toolButtonAlignCenter, &WysiwygEditor::formatAlignCenter },
        { ui->toolButtonAlignRight, &WysiwygEditor::formatAlignRight },
        { ui->toolButtonAlignJustify, &WysiwygEditor::formatAlignJustify },
        { ui->toolButtonImage, &WysiwygEditor::insertImage },
        { ui->toolButtonHyperlink, &WysiwygEditor::createLink },
        { ui->toolButtonListBullet, &WysiwygEditor::formatBulletedList },
        { ui->toolButtonListNumber, &WysiwygEditor::formatNumberedList },
    };
    for (const auto &pair : formatButtons) {
        connect(pair.first, &QToolButton::clicked, this, pair.second);
        connect(pair.first, &QToolButton::clicked, view, QOverload<>::of(&QWidget::setFocus));
    }

    installDictionaries(Utils::dictionariesDir());
}

WysiwygEditor::~WysiwygEditor()
{
    // The page outlives the form here (the view is a child widget) and its
    // actions change while it goes: nothing of it may reach this editor.
    QWebPage *page = ui->webView->page();
    page->disconnect(this);
    for (QAction *action : page->findChildren<QAction *>())
        action->disconnect(this);
    delete ui;
}

void WysiwygEditor::setupFontControls()
{
    QWebView *view = ui->webView;
    connect(ui->comboFont, QOverload<const QString &>::of(&QComboBox::currentIndexChanged), this,
        &WysiwygEditor::formatFontName);
    connect(ui->comboFont, QOverload<const QString &>::of(&QComboBox::currentIndexChanged), view,
        QOverload<>::of(&QWidget::setFocus));

    static const char *const sizes[]
        = { "8", "9", "10", "11", "12", "14", "16", "18", "20", "22", "24", "26", "28", "36", "48", "72" };
    for (const char *size : sizes)
        ui->comboFontSize->addItem(QLatin1String(size));
    ui->comboFontSize->setCompleter(nullptr);
    ui->comboFontSize->setValidator(new QIntValidator(1, 1638, ui->comboFontSize));
    ui->comboFontSize->setCurrentIndex(3);
    connect(ui->comboFontSize, QOverload<const QString &>::of(&QComboBox::currentIndexChanged), this,
        &WysiwygEditor::formatFontSize);
    connect(ui->comboFontSize, QOverload<int>::of(&QComboBox::currentIndexChanged), view,
        QOverload<>::of(&QWidget::setFocus));

    ui->toolButtonColor->setIcon(swatch(Qt::black));
    ui->toolButtonColor->setProperty(fontColorProperty, QColor(Qt::black));
    connect(ui->toolButtonColor, &QToolButton::clicked, this, &WysiwygEditor::formatTextColor);
    connect(ui->toolButtonColor, &QToolButton::clicked, view, QOverload<>::of(&QWidget::setFocus));

    ui->toolButtonBackground->setIcon(swatch(Qt::white));
    ui->toolButtonBackground->setProperty(bkgColorProperty, QColor(Qt::white));
    connect(ui->toolButtonBackground, &QToolButton::clicked, this, &WysiwygEditor::formatBkgColor);
    connect(ui->toolButtonBackground, &QToolButton::clicked, view, QOverload<>::of(&QWidget::setFocus));
}

void WysiwygEditor::installDictionaries(const QString &folder)
{
    Q_INIT_RESOURCE(dictionaries);
    for (const QString &lang : { QStringLiteral("en_US"), QStringLiteral("ru_RU") }) {
        const QString aff = folder + lang + QStringLiteral(".aff");
        const QString dic = folder + lang + QStringLiteral(".dic");
        const QString shippedAff = QStringLiteral(":/res/") + lang + QStringLiteral(".aff");
        const QString shippedDic = QStringLiteral(":/res/") + lang + QStringLiteral(".dic");
        if (!QFileInfo::exists(aff)) {
            qDebug("from: %s to %s", qUtf8Printable(shippedAff), qUtf8Printable(aff));
            qDebug("from: %s to %s", qUtf8Printable(shippedDic), qUtf8Printable(dic));
            QFile::copy(shippedAff, aff);
            QFile::copy(shippedDic, dic);
        } else if (QFileInfo(dic).size() != QFileInfo(shippedDic).size()) {
            QFile::remove(aff);
            QFile::copy(shippedAff, aff);
            QFile::remove(dic);
            QFile::copy(shippedDic, dic);
        } else {
            continue;
        }
        // Resource files are read-only; the installed copies are the user's.
        for (const QString &file : { aff, dic })
            QFile::setPermissions(file, QFile::permissions(file) | QFile::WriteOwner);
    }
}

// ---- Public operations

void WysiwygEditor::setHtml(const QString &html, const QUrl &baseUrl, const QString &script)
{
    ui->webView->setHtml(html, baseUrl);
    // A new message, a reply, a forward and a draft start in one size: the
    // size box's "11" (15 px), unless the text's own body sets another.
    evaluateJavaScript(
        QStringLiteral("if (document.body && !document.body.style.fontSize) document.body.style.fontSize = '15px';"));
    if (!script.isEmpty())
        ui->webView->page()->mainFrame()->evaluateJavaScript(script);
}

QString WysiwygEditor::toHtml() const
{
    return ui->webView->page()->mainFrame()->toHtml();
}

QString WysiwygEditor::toPlainText() const
{
    return ui->webView->page()->mainFrame()->toPlainText();
}

QVariant WysiwygEditor::evaluateJavaScript(const QString &script)
{
    return ui->webView->page()->mainFrame()->evaluateJavaScript(script);
}

void WysiwygEditor::insertSignature(const QString &html)
{
    QWebFrame *frame = ui->webView->page()->mainFrame();
    const QWebElementCollection blocks = frame->findAllElements(QStringLiteral("div.sig"));
    if (blocks.count() == 0) {
        const QString block = QStringLiteral("<br><div class=sig>--<br>%1</div><br>").arg(html);
        frame->evaluateJavaScript(QStringLiteral("document.body.innerHTML += %1").arg(jsStringLiteral(block)));
        return;
    }
    QWebElement last = blocks.last();
    last.replace(QStringLiteral("<div class=sig>--<br>%1</div>").arg(html));
}

void WysiwygEditor::removeSignature()
{
    QWebElement block = ui->webView->page()->mainFrame()->findFirstElement(QStringLiteral("div.sig"));
    if (!block.isNull())
        block.removeFromDocument();
}

QStringList WysiwygEditor::imageSources() const
{
    QStringList sources;
    const QWebElementCollection images = ui->webView->page()->mainFrame()->findAllElements(QStringLiteral("img"));
    for (const QWebElement &image : images) {
        const QString src = image.attribute(QStringLiteral("src"));
        if (!sources.contains(src))
            sources << src;
    }
    return sources;
}

void WysiwygEditor::removeImageSources(const QStringList &sources)
{
    const QWebElementCollection images = ui->webView->page()->mainFrame()->findAllElements(QStringLiteral("img"));
    for (QWebElement image : images) {
        if (sources.contains(image.attribute(QStringLiteral("src"))))
            image.removeFromDocument();
    }
}

bool WysiwygEditor::isModified() const
{
    return ui->webView->isModified();
}

void WysiwygEditor::setEditorFocus()
{
    ui->webView->setFocus(Qt::OtherFocusReason);
}

QWebView *WysiwygEditor::webView() const
{
    return ui->webView;
}

// ---- Commands

void WysiwygEditor::execCommand(const QString &command, const QString &value)
{
    evaluateJavaScript(
        QStringLiteral("document.execCommand(%1, false, %2)").arg(jsStringLiteral(command), jsStringLiteral(value)));
}

void WysiwygEditor::execCommand(const QString &command)
{
    evaluateJavaScript(QStringLiteral("document.execCommand(%1, false, null)").arg(jsStringLiteral(command)));
}

bool WysiwygEditor::queryCommandState(const QString &command)
{
    const QString result
        = evaluateJavaScript(QStringLiteral("document.queryCommandState(%1)").arg(jsStringLiteral(command))).toString();
    return result.simplified().toLower() == QLatin1String("true");
}

QVariant WysiwygEditor::queryCommandValue(const QString &command)
{
    return evaluateJavaScript(QStringLiteral("document.queryCommandValue(%1)").arg(jsStringLiteral(command)));
}

void WysiwygEditor::formatFontName(const QString &family)
{
    execCommand(QStringLiteral("fontName"), family);
}

void WysiwygEditor::formatFontSize(const QString &points)
{
    if (points.isEmpty())
        return;
    const int pixels = qRound(points.toDouble() / 0.75);
    ui->webView->setProperty(fontSizeProperty, pixels);
    QWebPage *page = ui->webView->page();
    const bool blocked = page->blockSignals(true);
    evaluateJavaScript(QStringLiteral("document.execCommand(\"fontSize\", false, \"7\");"));
    page->blockSignals(blocked);
    applyFontSize(pixels);
}

void WysiwygEditor::applyFontSize(int pixels)
{
    QWebPage *page = ui->webView->page();
    const bool blocked = page->blockSignals(true);
    evaluateJavaScript(QStringLiteral("function formatFontSize() {  var fontElements = "
                                      "document.getElementsByTagName('font');  for (var i = 0, len = "
                                      "fontElements.length; i < len; ++i) {    if (fontElements[i].size == '7') {    "
                                      "  fontElements[i].removeAttribute('size');      fontElements[i].style.fontSize "
                                      "= \"%1px\";    }  }};formatFontSize();")
                           .arg(pixels));
    page->blockSignals(blocked);
}

void WysiwygEditor::formatTextColor()
{
    const QColor initial = ui->toolButtonColor->property(fontColorProperty).value<QColor>();
    const QColor color = UserPrompt::instance()->color(initial, this, tr("Select Text Color"));
    if (!color.isValid())
        return;
    QWebPage *page = ui->webView->page();
    const bool blocked = page->blockSignals(true);
    execCommand(QStringLiteral("foreColor"), color.name());
    page->blockSignals(blocked);
    ui->toolButtonColor->setIcon(swatch(color));
    ui->toolButtonColor->setProperty(fontColorProperty, color);
}

void WysiwygEditor::formatBkgColor()
{
    const QColor initial = ui->toolButtonBackground->property(bkgColorProperty).value<QColor>();
    const QColor color = UserPrompt::instance()->color(initial, this, tr("Select Background Color"));
    if (!color.isValid())
        return;
    QWebPage *page = ui->webView->page();
    const bool blocked = page->blockSignals(true);
    execCommand(QStringLiteral("hiliteColor"), color.name());
    ui->toolButtonBackground->setIcon(swatch(color));
    ui->toolButtonBackground->setProperty(bkgColorProperty, color);
    page->blockSignals(blocked);
}

void WysiwygEditor::formatBold()
{
    execCommand(QStringLiteral("bold"));
}

void WysiwygEditor::formatItalic()
{
    execCommand(QStringLiteral("italic"));
}

void WysiwygEditor::formatUnderline()
{
    execCommand(QStringLiteral("underline"));
}

void WysiwygEditor::formatAlignLeft()
{
    ui->toolButtonAlignCenter->setChecked(false);
    ui->toolButtonAlignRight->setChecked(false);
    ui->toolButtonAlignJustify->setChecked(false);
    execCommand(QStringLiteral("justifyLeft"));
}

void WysiwygEditor::formatAlignCenter()
{
    ui->toolButtonAlignLeft->setChecked(false);
    ui->toolButtonAlignRight->setChecked(false);
    ui->toolButtonAlignJustify->setChecked(false);
    execCommand(QStringLiteral("justifyCenter"));
}

void WysiwygEditor::formatAlignRight()
{
    ui->toolButtonAlignLeft->setChecked(false);
    ui->toolButtonAlignCenter->setChecked(false);
    ui->toolButtonAlignJustify->setChecked(false);
    execCommand(QStringLiteral("justifyRight"));
}

void WysiwygEditor::formatAlignJustify()
{
    ui->toolButtonAlignLeft->setChecked(false);
    ui->toolButtonAlignCenter->setChecked(false);
    ui->toolButtonAlignRight->setChecked(false);
    execCommand(QStringLiteral("justifyFull"));
}

void WysiwygEditor::formatNumberedList()
{
    ui->toolButtonListBullet->setChecked(false);
    execCommand(QStringLiteral("insertOrderedList"));
}

void WysiwygEditor::formatBulletedList()
{
    ui->toolButtonListNumber->setChecked(false);
    execCommand(QStringLiteral("insertUnorderedList"));
}

// ---- Read-back

void WysiwygEditor::adjustActions()
{
    ui->webView->setFocus();
    QWebPage *page = ui->webView->page();
    ui->toolButtonUndo->setEnabled(page->action(QWebPage::Undo)->isEnabled());
    ui->toolButtonRedo->setEnabled(page->action(QWebPage::Redo)->isEnabled());
    ui->toolButtonCut->setEnabled(page->action(QWebPage::Cut)->isEnabled());
    ui->toolButtonCopy->setEnabled(page->action(QWebPage::Copy)->isEnabled());
    ui->toolButtonPaste->setEnabled(page->action(QWebPage::Paste)->isEnabled());
    const QList<std::tuple<QToolButton *, QString, QWebPage::WebAction>> toggles {
        { ui->toolButtonBold, QStringLiteral("bold"), QWebPage::ToggleBold },
        { ui->toolButtonItalic, QStringLiteral("italic"), QWebPage::ToggleItalic },
        { ui->toolButtonUnderline, QStringLiteral("underline"), QWebPage::ToggleUnderline },
    };
    for (const auto &toggle : toggles) {
        const bool state = queryCommandState(std::get<1>(toggle));
        std::get<0>(toggle)->setChecked(state);
        page->action(std::get<2>(toggle))->setChecked(state);
    }
}

void WysiwygEditor::focusChanged()
{
    QWebPage *page = ui->webView->page();
    const bool blocked = page->blockSignals(true);
    if (translucentWidget && translucentWidget->isVisible())
        translucentWidget->hide();

    ui->toolButtonListNumber->setChecked(queryCommandState(QStringLiteral("insertOrderedList")));
    ui->toolButtonListBullet->setChecked(queryCommandState(QStringLiteral("insertUnorderedList")));
    ui->toolButtonBold->setChecked(queryCommandState(QStringLiteral("bold")));
    ui->toolButtonItalic->setChecked(queryCommandState(QStringLiteral("italic")));
    ui->toolButtonUnderline->setChecked(queryCommandState(QStringLiteral("underline")));
    ui->toolButtonAlignLeft->setChecked(queryCommandState(QStringLiteral("justifyLeft")));
    ui->toolButtonAlignCenter->setChecked(queryCommandState(QStringLiteral("justifyCenter")));
    ui->toolButtonAlignRight->setChecked(queryCommandState(QStringLiteral("justifyRight")));
    ui->toolButtonAlignJustify->setChecked(queryCommandState(QStringLiteral("justifyFull")));

    const QColor background = colorFromRgbText(queryCommandValue(QStringLiteral("backColor")).toString(), 255);
    if (background.isValid()) {
        ui->toolButtonBackground->setIcon(swatch(background));
        ui->toolButtonBackground->setProperty(bkgColorProperty, background);
    }
    const QColor text = colorFromRgbText(queryCommandValue(QStringLiteral("foreColor")).toString(), -1);
    if (text.isValid()) {
        ui->toolButtonColor->setIcon(swatch(text));
        ui->toolButtonColor->setProperty(fontColorProperty, text);
    }

    QString family = queryCommandValue(QStringLiteral("fontName")).toString();
    if (family.startsWith(QLatin1Char('\'')))
        family = family.mid(1, family.size() - 2);
    const int index = ui->comboFont->findText(family, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (index >= 0) {
        const bool fontBlocked = ui->comboFont->blockSignals(true);
        ui->comboFont->setCurrentIndex(index);
        ui->comboFont->blockSignals(fontBlocked);
    }

    const QVariant pending = ui->webView->property(fontSizeProperty);
    if (pending.isValid())
        applyFontSize(pending.toInt());

    const QString points = evaluateJavaScript(
        QStringLiteral("function getSize() {  var selection = window.getSelection();  var elem = "
                       "selection.getRangeAt(0).startContainer;  if (elem.nodeType == 3) {    elem = "
                       "elem.parentNode;  }  var style = window.getComputedStyle(elem, "
                       "null).getPropertyValue('font-size');  var fontSize = parseFloat(style);  var size = "
                       "Math.round(fontSize * 0.75);  return size;};getSize();"))
                               .toString();
    // Without a selection (a page just loaded) the script answers nothing:
    // the box keeps its size rather than going blank.
    bool isNumber = false;
    points.toInt(&isNumber);
    if (isNumber && points != ui->comboFontSize->currentText()) {
        const bool sizeBlocked = ui->comboFontSize->blockSignals(true);
        ui->comboFontSize->setCurrentText(points);
        ui->comboFontSize->blockSignals(sizeBlocked);
    }
    page->blockSignals(blocked);
}

// ---- Links

void WysiwygEditor::createLink()
{
    QString answer;
    if (!UserPrompt::instance()->textInput(this, tr("Create link"), tr("Enter URL"), false, &answer)
        || answer.isEmpty())
        return;
    const QUrl url = userInputToUrl(answer);
    if (!url.isValid())
        return;
    execCommand(QStringLiteral("createLink"), url.toString());
    ui->webView->page()->triggerAction(QWebPage::MoveToNextWord);
}

void WysiwygEditor::openLink(const QUrl &url)
{
    const QMessageBox::StandardButton answer = UserPrompt::instance()->messageBox(this, QMessageBox::Question,
        tr("Open link"), tr("Open %1 ?").arg(url.toString()), QMessageBox::Open | QMessageBox::Cancel);
    if (answer == QMessageBox::Open)
        QDesktopServices::openUrl(url);
}

void WysiwygEditor::setCopyLinkUrl(const QUrl &url)
{
    ui->webView->page()->action(QWebPage::CopyLinkToClipboard)->setData(url);
}

void WysiwygEditor::onCopyLinkTriggered()
{
    const QUrl url = ui->webView->page()->action(QWebPage::CopyLinkToClipboard)->data().toUrl();
    QApplication::clipboard()->setText(url.toString());
    ui->webView->stop();
}

// ---- Images from files

void WysiwygEditor::insertImage()
{
    const QString filter = tr("Common Graphics (*.png *.jpg *.jpeg *.gif);;")
        + tr("Portable Network Graphics (PNG) (*.png);;") + tr("JPEG (*.jpg *.jpeg);;")
        + tr("Graphics Interchange Format (*.gif);;");
    const QStringList files = UserPrompt::instance()->openFileNames(
        this, tr("Open image(s)..."), startFolder(StartFolder::Downloads), filter);
    if (files.isEmpty())
        return;
    auto *access = qobject_cast<NetworkAccessManager *>(ui->webView->page()->networkAccessManager());
    for (const QString &file : files) {
        if (!QFileInfo::exists(file))
            continue;
        const QString source = QUrl::fromLocalFile(file).toString();
        // The page shows it, and its owner may store it: the user chose it.
        if (access)
            access->allowLocalFile(file);
        if (!insertedImages.contains(source))
            insertedImages << source;
        execCommand(QStringLiteral("insertImage"), source);
    }
    QTimer::singleShot(300, this, &WysiwygEditor::timeout);
}

void WysiwygEditor::timeout()
{
    QWebView *view = ui->webView;
    const QRect caret = view->page()->inputMethodQuery(Qt::ImCursorRectangle).toRect();
    QWebFrame *frame = view->page()->mainFrame();
    frame->setScrollPosition(QPoint(0, frame->scrollPosition().y() + caret.top()));
}

// ---- Context menu

void WysiwygEditor::onCustomMenuRequested(const QPoint &pos)
{
    QWebFrame *frame = ui->webView->page()->mainFrame();
    const QPoint documentPos = pos + frame->scrollPosition();
    QWebElement candidate = frame->findFirstElement(QStringLiteral("body"));
    const QWebElementCollection all = candidate.findAll(QStringLiteral("*"));
    for (const QWebElement &element : all) {
        if (element.geometry().contains(documentPos) && element.firstChild().isNull()) {
            candidate = element;
            break;
        }
    }

    QWebPage *page = ui->webView->page();
    QAction *copyLink = page->action(QWebPage::CopyLinkToClipboard);
    if (contextMenu) {
        disconnect(copyLink, &QAction::triggered, this, &WysiwygEditor::onCopyLinkTriggered);
        contextMenu->deleteLater();
        contextMenu = nullptr;
    }
    contextMenu = page->createStandardContextMenu();
    if (!contextMenu)
        contextMenu = new QMenu(this);
    connect(copyLink, &QAction::triggered, this, &WysiwygEditor::onCopyLinkTriggered);
    page->action(QWebPage::OpenLinkInNewWindow)->setVisible(false);
    for (const QAction *action : contextMenu->actions())
        qDebug("action text: %s", qUtf8Printable(action->text()));

    if (candidate.tagName().toLower() == QLatin1String("img")) {
        candidate.evaluateJavaScript(QLatin1String(selectNodeScript));
        contextMenu->addSeparator();
        contextMenu->addAction(tr("Remove Image"), this, &WysiwygEditor::removeImage);
    }

    if (Speller *speller = Speller::instance()) {
        if (speller->isEnabled() && !candidate.isNull()
            && candidate.attribute(QStringLiteral("type")) != QLatin1String("password"))
            speller->populateContextMenu(contextMenu, candidate);
        speller->appendSpellingActions(contextMenu);
    }
    contextMenu->exec(ui->webView->mapToGlobal(pos));
}

void WysiwygEditor::removeImage()
{
    QApplication::postEvent(ui->webView, new QKeyEvent(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier));
}

// ---- Event filter (runs after WysiwygEventFilter)

bool WysiwygEditor::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == ui->webView) {
        if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Backtab) {
            emit backtabPressed();
            return true;
        }
        // This WebKit scrolls the view without scrollRequested(): a repaint
        // after a scroll brings the box back onto its picture.
        if (event->type() == QEvent::Paint && translucentWidget && translucentWidget->isVisible()) {
            // Only a scroll: while the grip is dragged the box differs from
            // the picture on purpose.
            if (ui->webView->page()->mainFrame()->scrollPosition() != overlayScroll)
                QMetaObject::invokeMethod(this, &WysiwygEditor::updateTranslucentWidget, Qt::QueuedConnection);
        }
        if (event->type() == QEvent::ContextMenu) {
            const auto *menuEvent = static_cast<QContextMenuEvent *>(event);
            const QWebHitTestResult hit = ui->webView->page()->mainFrame()->hitTestContent(menuEvent->pos());
            if (!hit.linkUrl().isEmpty())
                setCopyLinkUrl(hit.linkUrl());
        }
    }
    return QWidget::eventFilter(watched, event);
}

void WysiwygEditor::onWebViewMouseMoved(const QPoint &pos)
{
    if (isOnScrollBar(pos)) {
        if (!QApplication::overrideCursor())
            QApplication::setOverrideCursor(Qt::ArrowCursor);
    } else if (QApplication::overrideCursor()) {
        QApplication::restoreOverrideCursor();
    }
}

bool WysiwygEditor::isOnScrollBar(const QPoint &pos) const
{
    const QWebFrame *frame = ui->webView->page()->mainFrame();
    return frame->scrollBarGeometry(Qt::Vertical).contains(pos)
        || frame->scrollBarGeometry(Qt::Horizontal).contains(pos);
}
