// The way from Send to the outbox. Accounts of type 4 and 5 first fetch the
// public key of every service recipient from the registry (a busy dialog
// meanwhile), ask what to do about service recipients without a key, and
// store the message as one outbox message per recipient group: service users
// with keys (the only one carrying keys), and the others (type 5 keeps
// outside addresses and keyless service users apart). Other accounts store
// one message at once.
#include "SendMailForm.h"

#include "HomeBridgeData.h"
#include "Manager.h"
#include "NamedLogger.h"
#include "RegistryAccessManager.h"
#include "RegistryReply.h"
#include "RegistryReplyParser.h"
#include "RegistryRequest.h"
#include "StoreWriteNotice.h"
#include "UserPrompt.h"
#include "Utils.h"
#include "WysiwygEditor.h"
#include "ui_SendMailForm.h"

#include <QCoreApplication>
#include <QFile>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QRegularExpression>
#include <QSslKey>

static NamedLogger logger("SendMailForm");

using NorvaneMail::RegistryReply;
using NorvaneMail::RegistryReplyStatus;

namespace {

bool isRsaPublicKey(const QByteArray &pem)
{
    return !pem.isEmpty() && !QSslKey(pem, QSsl::Rsa, QSsl::Pem, QSsl::PublicKey).isNull();
}

// A question whose Yes and No buttons carry texts of their own; true for Yes.
bool askWithButtons(const QString &text, const QString &yesText, const QString &noText)
{
    QMessageBox box(
        QMessageBox::Question, QCoreApplication::applicationName(), text, QMessageBox::Yes | QMessageBox::No);
    box.setObjectName(QStringLiteral("recipientsWithoutKeyQuestion"));
    box.button(QMessageBox::Yes)->setText(yesText);
    box.button(QMessageBox::No)->setText(noText);
    return UserPrompt::instance()->exec(&box) == QMessageBox::Yes;
}

} // namespace

bool SendMailForm::confirmEmptyBody()
{
    if (!editor->toPlainText().simplified().isEmpty())
        return true;
    return UserPrompt::instance()->question(
        this, tr("Empty message"), tr("You are going to send message with empty body.\nSend anyway?"));
}

void SendMailForm::onSendBtnClicked()
{
    // A look-up still running belongs to the send under way: a second press
    // neither restarts it nor asks anything (its busy dialog has Cancel).
    if (isLookingUp())
        return;
    if (!confirmEmptyBody())
        return;
    // A new attempt starts from nothing: no reply of an earlier one counts.
    cancelLookUp();
    unencryptedAgreed = false;

    bool ok = false;
    const Profile profile = Manager::instance()->profileByEmail(ui->comboBoxFrom->currentText(), &ok);
    const bool keyed = ok && (profile.type() == 4 || profile.type() == 5);
    if (ok && !keyed) {
        saveMail(OutboxEmail);
        return;
    }
    showLookUpDialog();

    QStringList addresses;
    for (QLineEdit *field : { static_cast<QLineEdit *>(ui->lineEditTo), static_cast<QLineEdit *>(ui->lineEditCc),
             static_cast<QLineEdit *>(ui->lineEditBcc) }) {
        for (const QString &entry : splitRecipients(field->text())) {
            if (!containsAddress(entry))
                continue;
            const QString address = Utils::extractEmailAddress(entry);
            if (!addresses.contains(address))
                addresses << address;
        }
    }

    // Telling service addresses from others may wait on the registry until
    // its time-out: a thread of its own waits, which Cancel stops and which
    // neither the user's other jobs nor quitting wait for.
    const bool sentrel = keyed && profile.type() == 5;
    const int round = lookUpRound;
    auto *lookUp = new RecipientLookUp(addresses);
    recipientLookUp = lookUp;
    classifying = true;
    // The answer travels with the signal: the thread object deletes itself
    // once it finished and may be gone before a queued handler runs.
    connect(lookUp, &AccountTypeLookUp::answered, this,
        [this, round, sentrel](const QHash<QString, int> &types, bool asked) {
            if (round != lookUpRound || !classifying)
                return;
            classifying = false;
            recipientLookUp = nullptr;
            recipientsClassified(RecipientLookUp::classify(types, asked), sentrel);
        });
    // The answer is posted before finished(): a look-up of this send that
    // ended without one was stopped from outside (the program's end), and
    // the send has nothing to go on. Its busy dialog ends, with a word.
    connect(lookUp, &QThread::finished, this, [this, round] {
        if (round != lookUpRound || !classifying)
            return;
        logger.warn(this) << "the recipient look-up ended without an answer; nothing is sent";
        cancelLookUp();
        UserPrompt::instance()->warning(this, QCoreApplication::applicationName(),
            tr("The recipients could not be looked up, so nothing was sent. Please try again."));
    });
    lookUp->start();
}

void SendMailForm::showLookUpDialog()
{
    auto *progress = new QProgressDialog(this);
    progress->setObjectName(QStringLiteral("publicKeysProgress"));
    progress->setLabelText(tr("Please wait until public keys are retrieved..."));
    progress->setRange(0, 0);
    progress->setWindowModality(Qt::WindowModal);
    progress->setWindowFlags(progress->windowFlags() & ~Qt::WindowCloseButtonHint);
    progress->setCancelButtonText(tr("Cancel"));
    progress->setMinimumDuration(0);
    progress->show();
    connect(progress, &QProgressDialog::canceled, this, [this, progress] {
        logger.info(this) << "key look-up cancelled; nothing is sent";
        cancelLookUp();
        progress->deleteLater();
    });
    // Closing the dialog reports canceled() as well: the end of the look-up
    // takes the Cancel handling away first.
    connect(this, &SendMailForm::receivedKeysFinished, progress, [progress] {
        progress->disconnect();
        progress->close();
        progress->deleteLater();
    });
}

bool SendMailForm::isLookingUp() const
{
    return classifying || !pendingReplies.isEmpty();
}

void SendMailForm::cancelLookUp()
{
    ++lookUpRound;
    classifying = false;
    if (recipientLookUp) {
        recipientLookUp->cancel();
        recipientLookUp = nullptr;
    }
    abortPendingReplies();
    recipientKeys.clear();
    agreedWithoutKey.clear();
    keyRecipients.clear();
    serviceRecipients.clear();
    mobileRecipients.clear();
    classifiedService.clear();
    for (QProgressDialog *progress : findChildren<QProgressDialog *>(QStringLiteral("publicKeysProgress"))) {
        progress->disconnect();
        disconnect(this, nullptr, progress, nullptr);
        progress->close();
        progress->deleteLater();
    }
}

void SendMailForm::recipientsClassified(const QHash<QString, RecipientClass> &classes, bool sentrel)
{
    QStringList unanswered;
    for (auto it = classes.constBegin(); it != classes.constEnd(); ++it) {
        classifiedService.insert(it.key(), it.value().service);
        if (it.value().homeBridge)
            mobileRecipients.insert(it.key());
        if (it.value().unanswered)
            unanswered << it.key();
    }
    if (!unanswered.isEmpty()) {
        // As a failed key request: the user decides whether it goes unencrypted.
        logger.warn(this) << "the registry did not classify" << unanswered.size() << "recipient(s)";
        emit receivedKeysFinished();
        if (!UserPrompt::instance()->question(this, QCoreApplication::applicationName(),
                tr("Can't retrieve public keys! Do you want to send the email unencrypted?"))) {
            cancelLookUp();
            return;
        }
        // The answer covers these recipients: their keys are not asked for
        // (the registry failed them already), and no failure of this send
        // asks again. The others' keys are still looked up, behind the busy
        // dialog.
        unencryptedAgreed = true;
        agreedWithoutKey = QSet<QString>(unanswered.cbegin(), unanswered.cend());
        showLookUpDialog();
    }

    for (QLineEdit *field : { static_cast<QLineEdit *>(ui->lineEditTo), static_cast<QLineEdit *>(ui->lineEditCc),
             static_cast<QLineEdit *>(ui->lineEditBcc) }) {
        for (const QString &entry : splitRecipients(field->text())) {
            if (!containsAddress(entry))
                continue;
            const QString address = Utils::extractEmailAddress(entry);
            if (keyRecipients.contains(address))
                continue;
            const bool service = classifiedService.value(address);
            if (sentrel && !service)
                continue;
            keyRecipients << address;
            if (service)
                serviceRecipients.insert(address);
        }
    }
    requestPublicKeys();
}

void SendMailForm::requestPublicKeys()
{
    for (const QString &address : qAsConst(keyRecipients)) {
        // Outside addresses get no request; they end up without a key.
        if (!serviceRecipients.contains(address) || agreedWithoutKey.contains(address))
            continue;
        const RegistryRequest request = mobileRecipients.contains(address)
            ? RegistryRequest(RegistryRequest::HOMEBRIDGE_FIND, QVariantMap { { QStringLiteral("NAME"), address } })
            : RegistryRequest(
                RegistryRequest::GET_DOMAIN_USER_INFO, QVariantMap { { QStringLiteral("EMAIL"), address } });
        RegistryReply *reply = NorvaneMail::RegistryAccessManager::post(request, false);
        if (!reply)
            continue;
        pendingReplies << reply;
        connect(reply, &RegistryReply::finished, this, &SendMailForm::handleRegistryReply);
        connect(reply, &RegistryReply::error, this, &SendMailForm::handleRegistryReply);
    }
    if (pendingReplies.isEmpty()) {
        emit receivedKeysFinished();
        emit receiversPublicKeys();
    }
}

void SendMailForm::abortPendingReplies()
{
    const QList<RegistryReply *> replies = pendingReplies;
    pendingReplies.clear();
    for (RegistryReply *reply : replies) {
        disconnect(reply, nullptr, this, nullptr);
        reply->abort();
        reply->deleteLater();
    }
}

void SendMailForm::handleRegistryReply()
{
    auto *reply = qobject_cast<RegistryReply *>(sender());
    if (!reply)
        return;
    reply->deleteLater();
    if (!pendingReplies.removeOne(reply))
        return;

    const int status = reply->status();
    const QVariantMap fields = reply->request().data().toMap();
    if (status == RegistryReplyStatus::Ok && reply->requestType() == RegistryRequest::GET_DOMAIN_USER_INFO) {
        const QByteArray key = NorvaneMail::RegistryReplyParser::parseKey(reply->response());
        if (isRsaPublicKey(key))
            recipientKeys.insert(fields.value(QStringLiteral("EMAIL")).toString(), key);
    } else if (status == RegistryReplyStatus::Ok && reply->requestType() == RegistryRequest::HOMEBRIDGE_FIND) {
        const QVariantMap record
            = NorvaneMail::RegistryReplyParser::parse(RegistryRequest::HOMEBRIDGE_FIND, reply->response()).toMap();
        const HomeBridgeData data = HomeBridgeData::fromJson(record.value(QStringLiteral("DATA")).toString());
        const QByteArray key = data.certificate().publicKey().toPem();
        if (isRsaPublicKey(key))
            recipientKeys.insert(fields.value(QStringLiteral("NAME")).toString(), key);
    } else if (status != RegistryReplyStatus::FailedNotExists) {
        logger.warn(this) << "public key look-up failed:" << RegistryReply::statusText(status);
        // One answer per send: once the user agreed to send without keys,
        // this recipient simply has none.
        if (!unencryptedAgreed) {
            abortPendingReplies();
            recipientKeys.clear();
            emit receivedKeysFinished();
            if (!UserPrompt::instance()->question(this, QCoreApplication::applicationName(),
                    tr("Can't retrieve public keys! Do you want to send the email unencrypted?")))
                return;
            unencryptedAgreed = true;
        }
    }
    if (pendingReplies.isEmpty()) {
        emit receivedKeysFinished();
        emit receiversPublicKeys();
    }
}

QStringList SendMailForm::recipientsWithoutKey(bool serviceOnly) const
{
    QStringList missing;
    for (const QString &address : keyRecipients) {
        if (!recipientKeys.contains(address) && (!serviceOnly || serviceRecipients.contains(address)))
            missing << address;
    }
    return missing;
}

void SendMailForm::receivePublicKeyFinished()
{
    const int found = recipientKeys.size();
    bool ok = false;
    const Profile profile = Manager::instance()->profileByEmail(ui->comboBoxFrom->currentText(), &ok);
    if (ok && (profile.type() == 4 || profile.type() == 5)) {
        ui->comboBoxFrom->setItemData(ui->comboBoxFrom->currentIndex(), profile.type() == 5, ProfileSentrelRole);
        // Every service recipient without a key is asked about, also when
        // none has one; outside addresses never have keys.
        const QStringList missing = recipientsWithoutKey(true);
        if (missing.isEmpty() || unencryptedAgreed) {
            saveSentrelMail(missing);
            return;
        }
        keyRecipients.clear();
        emit failedSentrelReceivers(missing);
        return;
    }
    if (found != 0 && found != keyRecipients.size()) {
        const QStringList failed = recipientsWithoutKey(false);
        keyRecipients.clear();
        recipientKeys.clear();
        emit failedReceivers(failed);
        return;
    }
    saveMail(OutboxEmail);
}

void SendMailForm::processFailedReceivers(QStringList failed)
{
    const bool yes = askWithButtons(tr("Not all of these recipients can send encrypted email. Do you want to send the "
                                       "email unencrypted or edit the recipient list?"),
        tr("Send not encrypted email"), tr("Edit recipient list"));
    recipientKeys.clear();
    if (yes)
        saveMail(OutboxEmail);
    else
        markRecipientsWithoutKey(failed);
}

void SendMailForm::processFailedSentrelReceivers(QStringList failed)
{
    const bool yes = askWithButtons(tr("Some of the recipients don't have public key. Would you like to send them "
                                       "unencrypted email or edit list of the recipients? "),
        tr("Send them unencrypted email"), tr("Edit list of the recipients"));
    if (yes)
        saveSentrelMail(failed);
    else
        markRecipientsWithoutKey(failed);
    recipientKeys.clear();
}

void SendMailForm::markRecipientsWithoutKey(QStringList addresses)
{
    QTextCharFormat red;
    red.setForeground(QBrush(Qt::red, Qt::SolidPattern));
    const QList<QLineEdit *> fields = { ui->lineEditTo, ui->lineEditCc, ui->lineEditBcc };
    QHash<QLineEdit *, QList<FieldRange>> ranges;
    for (const QString &address : qAsConst(addresses)) {
        // The address is text, not a pattern ("a.b+c@x.org"), and it must be
        // a whole entry or the part in angle brackets, not the end of a longer one.
        const QString escaped = QRegularExpression::escape(address);
        const QRegularExpression bare(QStringLiteral("(?<![^\\s,])\\s*%1\\s*(,|$)").arg(escaped));
        const QRegularExpression named(QStringLiteral("\\s*[^,]*\\s<%1>\\s*(,|$)").arg(escaped));
        for (QLineEdit *field : fields) {
            const QString text = field->text();
            if (text.isEmpty())
                continue;
            QRegularExpressionMatch match = bare.match(text);
            if (!match.hasMatch())
                match = named.match(text);
            if (match.hasMatch())
                ranges[field] << FieldRange({ match.capturedStart(), match.capturedLength() }, red);
        }
    }
    for (QLineEdit *field : fields)
        applyFieldFormats(field, ranges.value(field));
}

bool SendMailForm::releaseGroupMail(int emailId, bool withKeys)
{
    Manager *manager = Manager::instance();
    if (withKeys) {
        for (auto it = recipientKeys.constBegin(); it != recipientKeys.constEnd(); ++it) {
            if (!manager->addPublicKey(it.value(), emailId)) {
                // Without all of its keys the message would go out in clear.
                logger.error(this) << "cannot store a recipient's key; the group message is dropped";
                manager->removeEmail(emailId);
                return false;
            }
        }
        recipientKeys.clear();
    }
    if (!releaseOutboxLock(emailId)) {
        logger.error(this) << "cannot release the group message for sending; it is dropped";
        manager->removeEmail(emailId);
        return false;
    }
    return true;
}

void SendMailForm::saveSentrelMail(QStringList failed)
{
    const int profileId = ui->comboBoxFrom->currentData(Qt::UserRole).toInt();
    const bool sentrel = ui->comboBoxFrom->currentData(ProfileSentrelRole).toBool();
    const RecipientGroups groups = groupRecipients(failed);

    struct Group
    {
        const char *line;
        QMultiHash<QString, int> entries;
        bool withKeys;
    };
    QList<Group> list;
    if (!groups.serviceUsers.isEmpty())
        list.append(Group { "create message for norvane users: ", groups.serviceUsers, true });
    if (sentrel) {
        if (!groups.outOfNetwork.isEmpty())
            list.append(Group { "create message for out of network: ", groups.outOfNetwork, false });
        if (!groups.wrong.isEmpty())
            list.append(Group { "create message for wrong: ", groups.wrong, false });
    } else {
        QMultiHash<QString, int> others = groups.outOfNetwork;
        others.unite(groups.wrong);
        if (!others.isEmpty())
            list.append(Group { "create message for out of network + wrong: ", others, false });
    }

    for (const Group &group : qAsConst(list)) {
        // A send that failed part-way is sent again: whoever got the
        // message from this window already does not get it twice.
        QMultiHash<QString, int> entries;
        for (auto it = group.entries.constBegin(); it != group.entries.constEnd(); ++it) {
            if (!handedOver.contains(Utils::extractEmailAddress(it.key()).toLower()))
                entries.insert(it.key(), it.value());
        }
        if (entries.isEmpty()) {
            logger.debug(this) << "a group handed over before is not stored again";
            continue;
        }
        logger.debug(this) << group.line << entries;
        // Each group message is stored whole or not at all (its rows, the
        // copies they name, its keys and its release), so that no later start
        // sends it half-stored; it is handed over once committed.
        const int id = saveGroupMail(entries, group.withKeys);
        if (id > 0) {
            for (auto it = entries.constBegin(); it != entries.constEnd(); ++it)
                handedOver.insert(Utils::extractEmailAddress(it.key()).toLower());
            Manager::instance()->sendMessage(profileId, id);
            continue;
        }
        // Nothing more is stored; the opened draft and its files stay, and so
        // does the window with everything the user wrote.
        logger.error(this) << "a group message could not be stored; the rest is not sent";
        setWindowModified(true);
        ui->saveToDraftButton->setEnabled(!busy);
        if (handedOver.isEmpty()) {
            // Nobody has it: as a message that could not be stored at all.
            tellNotStored(OutboxEmail);
            return;
        }
        tellStoreWriteFailed(this, StoreChange::KeptForRetry,
            tr("The message could not be stored for all of its recipients. The recipient groups stored before are "
               "being sent, and Send sends it to the others only; the message stays in this window."));
        return;
    }
    // Every group has its own copies now: the opened message (and with it its
    // files) may go. An opened outbox message left behind would be sent again.
    if (isDraftOrOutbox())
        Manager::instance()->removeEmail(email.id());
    emit messageSent();
    close();
}
