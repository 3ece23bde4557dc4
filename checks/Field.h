#pragma once

#include <QString>
#include <QtGlobal>

// What a check needs of an entry field or a drop-down list: its text, read and written,
// and its background and text colours as 32-bit colour references (0x00BBGGRR, or a
// system colour of FieldColors), read back exactly as written.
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
    virtual quint32 backColor() const = 0;
    virtual void setBackColor(quint32 color) = 0;
    virtual quint32 foreColor() const = 0;
    virtual void setForeColor(quint32 color) = 0;

protected:
    Field() = default;
    Q_DISABLE_COPY_MOVE(Field)
};

// The colours of the field-marking protocol.
namespace FieldColors {
// The empty mark (background): light orange, red 255, green 224, blue 192.
inline constexpr quint32 EmptyMarkColor = 12640511; // 0x00C0E0FF
// The error mark (text colour): dark red, red 192. Also the colour of incomplete plots.
inline constexpr quint32 ErrorMarkColor = 192; // 0x000000C0
// System colours, as colour references with the high bit set (they never equal an RGB value).
inline constexpr quint32 WindowBackground = 0x80000005; // COLOR_WINDOW
inline constexpr quint32 WindowText = 0x80000008;       // COLOR_WINDOWTEXT
inline constexpr quint32 GrayText = 0x80000011;         // COLOR_GRAYTEXT
// The background of the read-only derived fields: light grey.
inline constexpr quint32 DerivedBackground = 0x00E0E0E0;
} // namespace FieldColors
