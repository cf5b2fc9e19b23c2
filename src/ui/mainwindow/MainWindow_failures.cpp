// What lasts of an account's failures (its receiving or sending runs fail,
// its HomeBridge cannot be reached): the account's node is marked and names
// them, and the status bar keeps the newest one beside the passing texts,
// until the account's next success of that kind takes it away.
#include "MainWindow.h"
#include "ui_MainWindow.h"

#include "DisplayTexts.h"
#include "Progress.h"

#include <QLabel>
#include <QPainter>
#include <QStandardItem>
#include <QStatusBar>

#include <algorithm>

namespace {

// The connection state's icon (or the envelope) as the node shows it.
constexpr int AccountIconRole = Qt::UserRole + 30;

QIcon markedIcon(const QIcon &base)
{
    const QIcon mark(QStringLiteral(":/res/images/account-failing.png"));
    QIcon marked;
    for (const int side : { 16, 20, 24, 32 }) {
        QPixmap pixmap = base.pixmap(side);
        if (pixmap.isNull()) {
            pixmap = QPixmap(side, side);
            pixmap.fill(Qt::transparent);
        }
        QPainter painter(&pixmap);
        const int markSide = side * 3 / 5;
        painter.drawPixmap(side - markSide, side - markSide, mark.pixmap(markSide));
        painter.end();
        marked.addPixmap(pixmap);
    }
    return marked;
}

} // namespace

void MainWindow::setupFailureLabel()
{
    failureLabel = new QLabel(this);
    failureLabel->setObjectName(QStringLiteral("accountFailureLabel"));
    failureLabel->setTextFormat(Qt::PlainText);
    QPalette palette = failureLabel->palette();
    palette.setColor(QPalette::WindowText, QColor(0xa4, 0x00, 0x00));
    failureLabel->setPalette(palette);
    ui->statusBar->addPermanentWidget(failureLabel);
    failureLabel->hide();
    // Its text is cut to the bar's width.
    ui->statusBar->installEventFilter(this);
}

void MainWindow::setAccountIcon(QStandardItem *item, const QIcon &icon)
{
    item->setData(icon, AccountIconRole);
    const bool failing = std::any_of(std::begin(accountFailures), std::end(accountFailures),
        [item](const QHash<int, AccountFailure> &failures) { return failures.contains(item->data(IdRole).toInt()); });
    item->setIcon(failing ? markedIcon(icon) : icon);
}

void MainWindow::runFailed(int direction, QObject *progress, const QString &text)
{
    if (auto *account = qobject_cast<Progress *>(progress))
        accountFailed(account->profileId(), direction, text);
}

void MainWindow::runEnded(int direction, QObject *progress)
{
    auto *account = qobject_cast<Progress *>(progress);
    if (!account)
        return;
    const auto failure = accountFailures[direction].find(account->profileId());
    if (failure == accountFailures[direction].end())
        return;
    // The run that failed ends; the next one that ends without failing is
    // the success that takes the failure away.
    if (failure->inThisRun) {
        failure->inThisRun = false;
        return;
    }
    accountRecovered(account->profileId(), direction);
}

void MainWindow::accountFailed(int profileId, int kind, const QString &text)
{
    accountFailures[kind].insert(profileId, { oneLineText(text), true, ++failureSerial });
    showAccountFailures(profileId);
}

void MainWindow::accountRecovered(int profileId, int kind)
{
    if (accountFailures[kind].remove(profileId) > 0)
        showAccountFailures(profileId);
}

void MainWindow::showAccountFailures(int profileId)
{
    if (QStandardItem *item = accountItemById(profileId)) {
        QStringList texts;
        for (const QHash<int, AccountFailure> &failures : accountFailures) {
            if (failures.contains(profileId))
                texts << failures.value(profileId).text;
        }
        item->setToolTip(texts.isEmpty() ? QString() : plainLinesAsRichText(texts));
        setAccountIcon(item, item->data(AccountIconRole).value<QIcon>());
    }
    updateFailureLabel();
}

void MainWindow::updateFailureLabel()
{
    // The newest failure of any account; all of them, the newest first, in
    // the tooltip.
    QList<const AccountFailure *> all;
    for (const QHash<int, AccountFailure> &failures : accountFailures) {
        for (const AccountFailure &failure : failures)
            all << &failure;
    }
    if (all.isEmpty()) {
        failureLabel->clear();
        failureLabel->setToolTip(QString());
        failureLabel->hide();
        return;
    }
    std::sort(
        all.begin(), all.end(), [](const AccountFailure *a, const AccountFailure *b) { return a->serial > b->serial; });
    QStringList texts;
    for (const AccountFailure *failure : qAsConst(all))
        texts << failure->text;
    // Half of the bar at most: the passing texts keep their room.
    failureLabel->setText(
        failureLabel->fontMetrics().elidedText(texts.first(), Qt::ElideRight, ui->statusBar->width() / 2));
    failureLabel->setToolTip(plainLinesAsRichText(texts));
    failureLabel->show();
}

void MainWindow::forgetAccountFailures(int profileId)
{
    for (QHash<int, AccountFailure> &failures : accountFailures)
        failures.remove(profileId);
    showAccountFailures(profileId);
}
