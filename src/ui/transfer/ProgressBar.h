#pragma once

#include <QWidget>

#include <memory>

class QMovie;

namespace Ui {
class ProgressBar;
}

// A small busy indicator: an animated picture beside a text.
class ProgressBar : public QWidget
{
    Q_OBJECT

public:
    explicit ProgressBar(QWidget *parent = nullptr);
    ~ProgressBar() override;

    void setText(const QString &text);
    QString text() const;
    QMovie *movie() const { return m_movie; }

private:
    std::unique_ptr<Ui::ProgressBar> ui;
    QMovie *m_movie = nullptr;
};
