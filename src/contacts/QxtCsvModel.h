#pragma once

#include <QAbstractTableModel>
#include <QStringList>

class QIODevice;
class QTextCodec;
class QxtCsvModelPrivate;

// A table model over comma-separated text whose column 0 is a check box.
// Reading puts an empty text into column 0 of every line that has a
// separator, so the data columns are 1 and up; writing leaves column 0 out and
// writes only the checked rows. The text is read and written by CsvText's
// rules and within its bounds (the text mark included); the text written is
// the text of the account archive's contacts file.
//
// No lock: the workers read a model (checkedCount, toCSV, isChecked, data)
// while its owner leaves it unchanged.
class QxtCsvModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    enum QuoteOption {
        NoQuotes = 0,
        SingleQuote = 1,
        DoubleQuote = 2,
        BothQuotes = SingleQuote | DoubleQuote,
        BackslashEscape = 8,
        AlwaysQuoteOutput = 16,
        DefaultQuoteMode = BothQuotes | BackslashEscape | AlwaysQuoteOutput
    };
    Q_DECLARE_FLAGS(QuoteMode, QuoteOption)

    explicit QxtCsvModel(QObject *parent = nullptr);
    ~QxtCsvModel() override;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant data(int row, int column, int role = Qt::DisplayRole) const;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    using QAbstractTableModel::setHeaderData;
    void setHeaderData(const QStringList &names);
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    bool insertRows(int row, int count, const QModelIndex &parent = QModelIndex()) override;
    bool insertColumns(int column, int count, const QModelIndex &parent = QModelIndex()) override;

    bool setChecked(int row, int state);
    bool isChecked(int row) const;
    int checkedCount() const;
    QuoteMode quoteMode() const;

    // False, with no rows and the header as it was, when the text cannot be
    // opened or does not read whole (CsvText's failures); errorString() then
    // says why. The codec is not used: CsvText decodes the text.
    bool setSource(
        QIODevice *device, bool withHeader = false, QChar separator = QLatin1Char(','), QTextCodec *codec = nullptr);
    bool setSource(const QString &fileName, bool withHeader = false, QChar separator = QLatin1Char(','),
        QTextCodec *codec = nullptr);
    QString errorString() const;
    void toCSV(QIODevice *device, bool withHeader = false, QChar separator = QLatin1Char(','),
        QTextCodec *codec = nullptr) const;
    void toCSV(const QString &fileName, bool withHeader = false, QChar separator = QLatin1Char(','),
        QTextCodec *codec = nullptr) const;

public slots:
    void onClicked(const QModelIndex &index);

private:
    bool isTextRole(int role) const;

    QxtCsvModelPrivate *m_d;
};

Q_DECLARE_OPERATORS_FOR_FLAGS(QxtCsvModel::QuoteMode)
