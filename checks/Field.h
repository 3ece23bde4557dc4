#pragma once

#include <QString>
#include <QtGlobal>

// Whether a field holds a value: a plot with an empty field that needs one is stored as
// incomplete.
enum class Presence {
    Empty,
    Filled,
};

// What a check decided about a field's text: valid, invalid (the editor refuses to save
// the plot), or valid with a warning (a control digit does not match; saving stays
// allowed).
enum class Validity {
    Valid,
    Invalid,
    Warning,
};

// What the rules need of an entry field or a drop-down list: its text, read and written,
// and the two states the checks decided, read back exactly as written. How a state shows
// is the window's business, not the rules'.
//
// Writing a different text runs the field's change handler before setText returns, as
// typing does; writing the same text runs nothing. A list's text is its chosen entry's
// text (the empty text while none is chosen); writing it is not a thing lists do.
class Field
{
public:
    virtual ~Field() = default;

    virtual QString text() const = 0;
    virtual void setText(const QString& text) = 0;
    virtual Presence presence() const = 0;
    virtual void setPresence(Presence presence) = 0;
    virtual Validity validity() const = 0;
    virtual void setValidity(Validity validity) = 0;

protected:
    Field() = default;
    Q_DISABLE_COPY_MOVE(Field)
};
