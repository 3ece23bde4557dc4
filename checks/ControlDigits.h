#pragma once

#include <QString>
#include <QStringView>

// The control digits that the institution's registration codes carry. A mistyped digit
// is the commonest error in these numbers, and most single mistypes change the control
// digit; a mismatch is a warning only, never a mark: the operator may know better, and
// the number's format is judged by the field's own check.
//
// Each rule judges only a text of exactly its number of ASCII digits; any other text
// (empty, too short, with a letter or a sign) has no control digit to compare and is
// left to the format check.
namespace ControlDigits {

enum class Kind {
    None,
    Inn,  // INN of an organisation, 10 digits: weights 2,4,10,3,5,9,4,6,8, mod 11, mod 10
    Ogrn, // OGRN, 13 digits: the first 12 as a number mod 11, mod 10
    Okpo, // OKPO of an organisation, 8 digits: weights 1..7 mod 11; at 10 weights 3..9; at 10 again 0
};

// What a warning says about the field, after its caption.
inline const QString MismatchReason = QStringLiteral("контрольная цифра не совпадает (вероятно, опечатка)");

// The number of digits a text of this kind has, 0 for None.
int length(Kind kind);

// The control digit the first length(kind) - 1 digits call for; -1 when `digits` is not
// exactly that many ASCII digits.
int controlDigit(Kind kind, QStringView digits);

// True when `text` is length(kind) ASCII digits whose last digit is not the one the
// others call for. Every other text, the empty one included, gives false.
bool mismatch(Kind kind, QStringView text);

} // namespace ControlDigits
