/*
 * Plays a looping picture from the program's resources beside a text that callers set and read
 * through the label itself.
 */
#include "ProgressBar.h"
#include "ui_ProgressBar.h"

#include <QMovie>

ProgressBar::ProgressBar(QWidget *parent)
    : QWidget(parent)
    , ui(new Ui::ProgressBar)
{
    // Registers the resource explicitly, as a static library needs; it must come before the
    // ":/movies" path is opened.
    Q_INIT_RESOURCE(movies);
    ui->setupUi(this);
    // The animation belongs to the image label.
    m_movie = new QMovie(QStringLiteral(":/movies/ajax-loader.gif"), QByteArray(), ui->imageLabel);
    m_movie->setScaledSize(QSize(40, 40));
    ui->imageLabel->setMovie(m_movie);
    m_movie->start();
}

ProgressBar::~ProgressBar() = default;

void ProgressBar::setText(const QString &text)
{
    ui->textLabel->setText(text);
}

QString ProgressBar::text() const
{
    return ui->textLabel->text();
}
