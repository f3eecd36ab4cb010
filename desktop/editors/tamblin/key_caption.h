// The captions on the keys of the key-map editor's keyboard picture.
//
// A key's button has the keyboard's own size (12 x 14 pixels a grid unit),
// mostly two units across, while its caption runs to seven letters
// ("KPEnter", "DevCncl"). Each caption is therefore drawn in the largest
// font, up to the picture's own small font, at which it fits the button
// whole: in the font's own width first and then narrower ones, on one line
// if it can, else on two, broken where a new word of the caption begins
// ("KP" over "Enter", "Num" over "Lk", "Field" over "+"). A caption is
// never cut; below the picture's font it only gets smaller.
//
// Every key is drawn with a thin border and no padding (the selected one in
// colours of its own, with the same border), so that the text has all the
// button but its border, and selecting a key never cuts its caption.
#pragma once
#include <QFont>
#include <QSize>
#include <QString>

class QPushButton;

namespace tamblin {

// The looks of a key and of the selected key (style sheets of the button).
extern const char* const kKeyStyle;
extern const char* const kSelectedKeyStyle;

struct FittedCaption {
  QString text;  // the caption's lines, joined by a line end
  QFont font;
};

// The caption laid out to fit `room` (the pixels its text may take): the
// largest pixel size up to `largest`'s; at one size the font's own width
// before narrower ones, and in one width one line before two.
FittedCaption FitKeyCaption(const QString& caption, const QFont& largest, QSize room);

// Gives a key's button (placed and sized already) its caption, fitted.
void ShowKeyCaption(QPushButton* key, const QString& caption);

}  // namespace tamblin
