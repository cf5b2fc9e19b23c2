#pragma once

#include <QString>
#include <QWidget>

#include <memory>

namespace Ui {
class EntropyDisplayWidget;
}

// The one line of instructions of the key-generation dialog, drawn centred.
class EntropyDisplayWidget : public QWidget
{
    Q_OBJECT

public:
    explicit EntropyDisplayWidget(QWidget *parent = nullptr);
    ~EntropyDisplayWidget() override;

    QString text() const { return m_text; }
    // Stores the text and repaints at once.
    void setText(const QString &text);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    std::unique_ptr<Ui::EntropyDisplayWidget> m_ui;
    QString m_text;
};
