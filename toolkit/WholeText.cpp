#include "WholeText.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QGuiApplication>
#include <QLineEdit>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>

#include <algorithm>

namespace Toolkit {

void fitPopup(QComboBox* combo)
{
    QAbstractItemView* view = combo->view();
    const QFontMetrics metrics = view->fontMetrics();
    int widest = 0;
    for (int i = 0; i < combo->count(); ++i)
        widest = std::max(widest, metrics.horizontalAdvance(combo->itemText(i)));
    // The entry's own margins, the frame and a scroll bar that a long list shows.
    const int extra = 2 * view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) +
                      2 * view->frameWidth() + view->verticalScrollBar()->sizeHint().width() +
                      metrics.averageCharWidth() * 2;
    int width = std::max(widest + extra, combo->width());
    const QScreen* screen = combo->screen() ? combo->screen() : QGuiApplication::primaryScreen();
    if (screen)
        width = std::min(width, screen->availableGeometry().width());
    view->setMinimumWidth(width);
}

void showWholeValue(QComboBox* combo)
{
    const auto follow = [combo](const QString& text) { combo->setToolTip(text); };
    QObject::connect(combo, &QComboBox::currentTextChanged, combo, follow);
    follow(combo->currentText());
}

void showWholeValue(QLineEdit* edit)
{
    const auto follow = [edit](const QString& text) { edit->setToolTip(text); };
    QObject::connect(edit, &QLineEdit::textChanged, edit, follow);
    follow(edit->text());
}

ElidedLabel::ElidedLabel(QWidget* parent) : QLabel(parent)
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    setTextFormat(Qt::PlainText);
}

void ElidedLabel::setFullText(const QString& text)
{
    m_full = text;
    setToolTip(text);
    elide();
}

QSize ElidedLabel::minimumSizeHint() const
{
    return {0, QLabel::minimumSizeHint().height()};
}

QSize ElidedLabel::sizeHint() const
{
    return {fontMetrics().horizontalAdvance(m_full), QLabel::sizeHint().height()};
}

void ElidedLabel::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    elide();
}

void ElidedLabel::elide()
{
    const QString shown = fontMetrics().elidedText(m_full, Qt::ElideMiddle, std::max(0, contentsRect().width()));
    if (shown != text())
        QLabel::setText(shown);
}

} // namespace Toolkit
