#include "WholeText.h"

#include "FieldAdapters.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QKeyEvent>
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
    // The least width the window gave the list stays.
    int width = std::max({widest + extra, combo->width(), view->minimumWidth()});
    const QScreen* screen = combo->screen() ? combo->screen() : QGuiApplication::primaryScreen();
    if (screen)
        width = std::min(width, screen->availableGeometry().width());
    view->setMinimumWidth(width);
}

namespace {

// The lists are refilled with their signals blocked (a refill is not the operator's
// choice), so a change of text is not always announced: the tooltip is read afresh
// whenever it is about to be shown.
class ChosenTip : public QObject
{
public:
    explicit ChosenTip(QComboBox* combo) : QObject(combo), m_combo(combo) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == m_combo && event->type() == QEvent::ToolTip)
            m_combo->setToolTip(m_combo->currentText());
        return false;
    }

private:
    QComboBox* m_combo;
};

} // namespace

void showWholeValue(QComboBox* combo)
{
    const auto follow = [combo](const QString& text) { combo->setToolTip(text); };
    QObject::connect(combo, &QComboBox::currentTextChanged, combo, follow);
    combo->installEventFilter(new ChosenTip(combo));
    follow(combo->currentText());
}

void showWholeValue(QLineEdit* edit)
{
    // The field's own tooltip, the format it wants, stays under the value.
    const auto follow = [edit, format = edit->toolTip()](const QString& text) {
        edit->setToolTip(text.isEmpty() ? format : format.isEmpty() ? text : text + QStringLiteral("\n\n") + format);
    };
    QObject::connect(edit, &QLineEdit::textChanged, edit, follow);
    follow(edit->text());
}

namespace {

QString folded(const QString& text)
{
    QString result = text.toLower();
    result.replace(QChar(0x0451), QChar(0x0435)); // ё → е
    return result;
}

class TypeToFind : public QObject
{
public:
    explicit TypeToFind(QComboBox* combo) : QObject(combo), m_combo(combo) { m_last.start(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched != m_combo || event->type() != QEvent::KeyPress)
            return false;
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->modifiers() & ~(Qt::ShiftModifier | Qt::KeypadModifier))
            return false;
        // A pause longer than the desktop's typing interval starts a new search.
        if (m_last.restart() > QApplication::keyboardInputInterval())
            m_typed.clear();
        if (key->key() == Qt::Key_Backspace && !m_typed.isEmpty()) {
            m_typed.chop(1);
            return true;
        }
        const QString text = key->text();
        if (text.isEmpty() || !text.at(0).isPrint() || (text == u" " && m_typed.isEmpty()))
            return false;
        m_typed += text;
        const QString wanted = folded(m_typed);
        for (int i = 0; i < m_combo->count(); ++i) {
            if (folded(m_combo->itemText(i)).contains(wanted)) {
                if (i != m_combo->currentIndex())
                    List::choose(m_combo, i);
                break;
            }
        }
        return true;
    }

private:
    QComboBox* const m_combo;
    QString m_typed;
    QElapsedTimer m_last;
};

} // namespace

void typeToFind(QComboBox* combo)
{
    combo->installEventFilter(new TypeToFind(combo));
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
