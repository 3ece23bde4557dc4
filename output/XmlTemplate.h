#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringList>

// The template filling of the XML export.
//
// A template is filled in one pass over its own text: at each position the placeholder
// that starts there (if any) is replaced by its value, and the scan goes on after it. A
// value is never scanned again, so a value that happens to contain "$inn$" or "$items$"
// is written as typed. Placeholders are compared exactly, letter case included.
class XmlTemplate
{
public:
    // `text` with the placeholders named in `placeholders` ("$inn$", …) split out once.
    XmlTemplate(const QString& text, const QStringList& placeholders);

    // The template with placeholder i replaced by values[i]; the values are inserted as
    // given (escape them first).
    QString fill(const QList<QString>& values) const;
    // The same, appended to `out`.
    void appendTo(QString& out, const QList<QString>& values) const;

    // As walk(), with each piece of text already in windows-1251 (encoded once, when the
    // template was split): literal(QByteArrayView) for each piece, placeholder(int) between.
    template <typename Literal, typename Placeholder>
    void walkEncoded(Literal&& literal, Placeholder&& placeholder) const
    {
        for (const Piece& piece : m_pieces) {
            if (!piece.encoded.isEmpty())
                literal(QByteArrayView(piece.encoded));
            if (piece.placeholder >= 0)
                placeholder(piece.placeholder);
        }
    }

    // How many times placeholder `index` stands in the template.
    int occurrences(int index) const
    {
        int n = 0;
        for (const Piece& piece : m_pieces)
            n += piece.placeholder == index;
        return n;
    }

    // Goes through the template in order: literal(QStringView) for each piece of text,
    // placeholder(int) for each placeholder found.
    template <typename Literal, typename Placeholder> void walk(Literal&& literal, Placeholder&& placeholder) const
    {
        for (const Piece& piece : m_pieces) {
            if (!piece.literal.isEmpty())
                literal(QStringView(piece.literal));
            if (piece.placeholder >= 0)
                placeholder(piece.placeholder);
        }
    }

    // A value as XML character data: & < > " ' as entities, the characters XML 1.0 does
    // not allow (most C0 controls, lone surrogates, U+FFFE, U+FFFF) dropped. Line breaks
    // and tabs stay as they are.
    static QString escape(const QString& value);

    // The text in the windows-1251 code page; a character the code page cannot hold is
    // written as an XML numeric character reference, so nothing is lost.
    static QByteArray toWindows1251(const QString& text);
    static void appendWindows1251(QByteArray& out, QStringView text);
    // escape() and then appendWindows1251() of a UTF-8 text in one pass, for values read
    // straight from the database. An invalid UTF-8 sequence stands for U+FFFD.
    static void appendEscapedWindows1251(QByteArray& out, QByteArrayView utf8);

private:
    struct Piece
    {
        QString literal;    // text before the placeholder
        QByteArray encoded; // the same in windows-1251
        int placeholder;    // -1 for the final literal
    };
    QList<Piece> m_pieces;
    qsizetype m_literalSize = 0;
};
