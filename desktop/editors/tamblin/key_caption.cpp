// Key captions fitted to their keys (see key_caption.h).
#include "key_caption.h"

#include <QFontInfo>
#include <QFontMetrics>
#include <QPushButton>
#include <QRect>
#include <vector>

#include "platform/layout_check.h"

namespace tamblin {

// Both looks have the same border, so a caption fitted to one fits the
// other.
const char* const kKeyStyle = "QPushButton { border: 1px solid #8c8c8c; border-radius: 2px; padding: 0px; }";
const char* const kSelectedKeyStyle =
    "QPushButton { border: 1px solid #c06000; border-radius: 2px; padding: 0px; background: #ffd75e; }";

namespace {

// The picture's own font size, the largest a caption takes.
constexpr int kKeyPointSize = 6;

bool Upper(QChar c) { return c.isUpper(); }
bool Lower(QChar c) { return c.isLower(); }

// Where a caption may break: where a new word of it begins ("Num|Lk",
// "KP|Enter", "Er|EOF"), between letters and digits or signs ("Field|+",
// "Ctl-|C"), and at a blank (which is dropped).
std::vector<std::pair<QString, QString>> Breaks(const QString& c) {
  std::vector<std::pair<QString, QString>> out;
  for (int i = 1; i < c.size(); ++i) {
    const QChar a = c[i - 1], b = c[i];
    const bool word = (Lower(a) && Upper(b)) || (Upper(a) && Upper(b) && i + 1 < c.size() && Lower(c[i + 1]));
    const bool kind = a.isLetter() != b.isLetter() && a != ' ' && b != ' ' && !(a.isLetter() && b == '-');
    if (b == ' ') out.emplace_back(c.left(i), c.mid(i + 1).trimmed());
    else if (word || kind) out.emplace_back(c.left(i), c.mid(i));
  }
  return out;
}

}  // namespace

FittedCaption FitKeyCaption(const QString& caption, const QFont& largest, QSize room) {
  const QString shown = QString(caption).replace('&', "&&");
  const int top = std::max(QFontInfo(largest).pixelSize(), 1);
  const auto breaks = Breaks(caption);
  const int stretches[] = {QFont::Unstretched, QFont::SemiCondensed, QFont::Condensed};
  for (int px = top; px >= 1; --px) {
    for (int stretch : stretches) {
      for (bool two_lines : {false, true}) {
        QFont f = largest;
        f.setPixelSize(px);
        f.setStretch(stretch);
        const QFontMetrics fm(f);
        if (!two_lines) {
          const QSize need = fm.size(Qt::TextShowMnemonic, shown);
          if (need.width() <= room.width() && need.height() <= room.height()) return {shown, f};
          continue;
        }
        // Of the breaks that fit, the one whose longer line is the shortest.
        QString best;
        int best_width = room.width() + 1;
        for (const auto& [first, second] : breaks) {
          const QString text = QString(first).replace('&', "&&") + "\n" + QString(second).replace('&', "&&");
          const QSize need = fm.size(Qt::TextShowMnemonic, text);
          if (need.width() <= room.width() && need.height() <= room.height() && need.width() < best_width) {
            best = text;
            best_width = need.width();
          }
        }
        if (!best.isEmpty()) return {best, f};
      }
    }
  }
  // Nothing fits even at one pixel (a key without room): the smallest font.
  QFont f = largest;
  f.setPixelSize(1);
  return {shown, f};
}

void ShowKeyCaption(QPushButton* key, const QString& caption) {
  QFont largest = key->parentWidget() ? key->parentWidget()->font() : key->font();
  largest.setPointSize(kKeyPointSize);
  const QRect room = plat::layout::push_button_text_room(key);
  const FittedCaption fitted = FitKeyCaption(caption, largest, room.size());
  key->setFont(fitted.font);
  key->setText(fitted.text);
}

}  // namespace tamblin
