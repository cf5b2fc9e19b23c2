// Signatures and their images.

#include "DbManager.h"

#include "Signature.h"
#include "SignatureImage.h"
#include "Utils.h"

#include <QMutexLocker>
#include <QRecursiveMutex>
#include <QSqlQuery>
#include <QSqlRecord>

namespace {

// The values in these statements are named placeholders, so names, HTML and paths are bound and
// never become part of the SQL text.
const QString kInsertSignature = QStringLiteral("INSERT INTO signatures(name, html)VALUES (:name, :html)");
const QString kUpdateSignature = QStringLiteral("UPDATE signatures SET name = :name, html = :html WHERE id = :id");
const QString kDeleteSignature = QStringLiteral("DELETE FROM signatures WHERE id = :id");
const QString kSelectSignature = QStringLiteral("SELECT id, name, html FROM signatures WHERE id = :id");
const QString kSelectSignatures = QStringLiteral("SELECT id, name, html FROM signatures");
const QString kInsertSignatureImage
    = QStringLiteral("INSERT INTO signature_images(signature_id, relative_file_path, name) "
                     "VALUES (:signature_id, :relative_file_path, :name)");
const QString kDeleteSignatureImage = QStringLiteral("DELETE FROM signature_images WHERE id = :id");
const QString kSelectSignatureImages
    = QStringLiteral("SELECT id, relative_file_path, name FROM signature_images WHERE signature_id = :signature_id");
// Both resets touch only the profiles that point at the given signature, and write 0 in place of
// its id.
const QString kResetNewMessagesSignature = QStringLiteral(
    "UPDATE profile SET signature_id_new_messages = 0 WHERE signature_id_new_messages = :signature_id");
const QString kResetRepliesSignature = QStringLiteral(
    "UPDATE profile SET signature_id_replies_forwards = 0 WHERE signature_id_replies_forwards = :signature_id");

// Rows whose id cannot be read are skipped.
QList<Signature> readSignatures(QSqlQuery &query)
{
    QList<Signature> signatures;
    // Column positions are looked up once by name, before the loop, so the order of the columns in
    // the SELECT does not matter but their names do.
    const QSqlRecord record = query.record();
    const int id = record.indexOf(QStringLiteral("id"));
    const int name = record.indexOf(QStringLiteral("name"));
    const int html = record.indexOf(QStringLiteral("html"));
    while (query.next()) {
        bool ok = false;
        const int value = query.value(id).toInt(&ok);
        if (ok)
            signatures.append(Signature(value, query.value(name).toString(), query.value(html).toString()));
    }
    return signatures;
}

} // namespace

// If the statement cannot be prepared, the object ends with id 0, whatever id it came with.
// Otherwise execInsert gets both the query and the object, and its result is the answer.
bool DbManager::addSignature(Signature *signature)
{
    // Built before the query, the turn outlives it: locals are destroyed in reverse order.
    WriteTurn turn(m_db);
    QSqlQuery query(m_db);
    if (!prepareQuery(query, kInsertSignature, Q_FUNC_INFO)) {
        signature->setId(0);
        return false;
    }
    query.bindValue(QStringLiteral(":name"), signature->name());
    query.bindValue(QStringLiteral(":html"), signature->html());
    return execInsert(query, signature, Q_FUNC_INFO);
}

// Failure shows only in the return value. An id that matches no row still gives true, because an
// UPDATE that changes nothing succeeds.
bool DbManager::editSignature(const Signature &signature)
{
    WriteTurn turn(m_db);
    QSqlQuery query(m_db);
    if (!query.prepare(kUpdateSignature))
        return false;
    query.bindValue(QStringLiteral(":name"), signature.name());
    query.bindValue(QStringLiteral(":html"), signature.html());
    query.bindValue(QStringLiteral(":id"), signature.id());
    return query.exec();
}

// The statement names the signatures table alone. Profile columns holding the id are set to 0 by
// resetSignatureIdReference, which is a separate call. Removing an id that does not exist gives
// true.
bool DbManager::removeSignatureById(int id)
{
    WriteTurn turn(m_db);
    QSqlQuery query(m_db);
    if (!query.prepare(kDeleteSignature))
        return false;
    query.bindValue(QStringLiteral(":id"), id);
    return query.exec();
}

// The flag tells whether the statement ran, not whether a row was found: an unknown id gives a
// default Signature with ok set to true.
const Signature DbManager::signature(int id, bool *ok)
{
    QSqlQuery query(m_db);
    const bool result = runStatement(query, kSelectSignature, { { QStringLiteral(":id"), id } }, Q_FUNC_INFO);
    Utils::setOk(ok, result);
    if (!result)
        return Signature();
    const QList<Signature> rows = readSignatures(query);
    return rows.isEmpty() ? Signature() : rows.first();
}

// An empty list with ok true means there are no signatures; with ok false it means the reading
// failed. The statement sets no order for the rows.
QList<Signature> DbManager::signaturesList(bool *ok)
{
    QSqlQuery query(m_db);
    const bool result = prepareQuery(query, kSelectSignatures, Q_FUNC_INFO) && execQuery(query, Q_FUNC_INFO);
    Utils::setOk(ok, result);
    return result ? readSignatures(query) : QList<Signature>();
}

bool DbManager::addSignatureImage(SignatureImage *image)
{
    WriteTurn turn(m_db);
    QSqlQuery query(m_db);
    if (!prepareQuery(query, kInsertSignatureImage, Q_FUNC_INFO)) {
        image->setId(0);
        return false;
    }
    query.bindValue(QStringLiteral(":signature_id"), image->signatureId());
    // The path is reduced by storedFileName here and expanded by fullFilePath in
    // signatureImagesList. The two calls are a pair: changing one alone would break the paths of
    // stored rows.
    query.bindValue(QStringLiteral(":relative_file_path"), storedFileName(image->relativeFilePath()));
    query.bindValue(QStringLiteral(":name"), image->name());
    return execInsert(query, image, Q_FUNC_INFO);
}

bool DbManager::removeSignatureImageById(int id)
{
    WriteTurn turn(m_db);
    QSqlQuery query(m_db);
    return runStatement(query, kDeleteSignatureImage, { { QStringLiteral(":id"), id } }, Q_FUNC_INFO);
}

// The signature id is not selected but taken from the argument, as the WHERE clause makes it the
// same for every row.
QList<SignatureImage> DbManager::signatureImagesList(int signatureId, bool *ok)
{
    QSqlQuery query(m_db);
    QList<SignatureImage> images;
    const bool result = runStatement(
        query, kSelectSignatureImages, { { QStringLiteral(":signature_id"), signatureId } }, Q_FUNC_INFO);
    Utils::setOk(ok, result);
    if (!result)
        return images;
    const QSqlRecord record = query.record();
    const int id = record.indexOf(QStringLiteral("id"));
    const int path = record.indexOf(QStringLiteral("relative_file_path"));
    const int name = record.indexOf(QStringLiteral("name"));
    while (query.next()) {
        bool idOk = false;
        const int value = query.value(id).toInt(&idOk);
        // An image without a readable id is left out, since removeSignatureImageById could not
        // address it.
        if (!idOk)
            continue;
        images.append(SignatureImage(
            value, signatureId, fullFilePath(query.value(path).toString()), query.value(name).toString()));
    }
    return images;
}

// Both columns are tried even if the first statement fails, and true needs both. If the first
// fails and the second succeeds, the result is false although replies and forwards were reset.
bool DbManager::resetSignatureIdReference(int signatureId)
{
    WriteTurn turn(m_db);
    bool result = true;
    for (const QString &statement : { kResetNewMessagesSignature, kResetRepliesSignature }) {
        QSqlQuery query(m_db);
        bool done = prepareQuery(query, statement, Q_FUNC_INFO);
        if (done) {
            query.bindValue(QStringLiteral(":signature_id"), signatureId);
            done = execQuery(query, Q_FUNC_INFO);
        }
        result = result && done;
    }
    return result;
}
