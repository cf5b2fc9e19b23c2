#pragma once

#include "Profile.h"
#include "Signature.h"
#include "SignatureImage.h"

#include <QDialog>
#include <QHash>
#include <QList>
#include <QModelIndex>

class QStandardItemModel;
class WysiwygEditor;

namespace Ui {
class ManageSignaturesDialog;
}

// The signature manager: named HTML signatures with their pictures, and each
// account's default signature for new messages and for replies/forwards.
// Pictures are copied into the file store and named by their relative path.
class ManageSignaturesDialog : public QDialog
{
    Q_OBJECT

public:
    explicit ManageSignaturesDialog(QWidget *parent = nullptr);
    ~ManageSignaturesDialog() override;

    // Shows the account and its two default choices.
    void selectProfile(int profileId);

    // The item data role of a signature's id in the list.
    static constexpr int SignatureIdRole = Qt::UserRole + 2;

public slots:
    void showNewSignatureDialog();
    void showDeleteSignatureDialog();
    void showRenameSignatureDialog();
    void setUiElementsStateBySelectedSignature(const QModelIndex &current);
    void onSignatureChanged();
    void onCurrentSignatureChanged(const QModelIndex &current, const QModelIndex &previous);
    void onSaveSignatureButtonClicked();
    void onCurrentProfileChanged(int index);
    void onNewMessagesSignatureChanged();
    void onRepliesForwardsSignatureChanged();
    void onFormAccepted();

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    void fillSignaturesList();
    void addSignatureItem(const Signature &signature);
    void selectItemInSignaturesListView(int row);
    void fillComboBoxes();
    void showProfileSignatures(int comboIndex);
    Profile *profileById(int id, bool *ok);
    int currentSignatureId() const;
    void loadSignature(int id);
    bool saveSignature(int id);
    QHash<QString, QString> collectSignatureImages(int signatureId);
    QString relativeSignatureImagePath(const QString &path) const;
    QString processSignatureImages(int signatureId);
    QString fullPathToRelativePath(QString html) const;
    void saveSignatureImages(int signatureId);
    void deleteSignature();
    void resetSignatureReferences(int id);
    void saveProfiles();

    Ui::ManageSignaturesDialog *ui;
    WysiwygEditor *editor = nullptr;
    QStandardItemModel *model = nullptr;
    bool signatureEdited = false;
    QList<Profile> profiles;
    QList<SignatureImage> pendingImages;
    // Per signature id: a picture's source as found in the editor -> its
    // relative path. Kept per signature so that two signatures never share
    // one stored copy (removing it from one would delete the other's file).
    QHash<int, QHash<QString, QString>> imagePaths;
};
