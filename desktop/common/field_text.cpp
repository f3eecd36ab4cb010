// A field's text and its reader's rules (see field_text.h).
#include "field_text.h"

#include <QListWidget>
#include <QWidget>
#include <algorithm>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/msgbox.h"

namespace {

// Where an entry keeps the bytes it stands for.
constexpr int kEntryBytesRole = Qt::UserRole + 0x6B;

// Decodes one UTF-8 character at `at`: its code point and length, or
// nothing when the bytes there are no well-formed character (a stray
// continuation byte, a cut or overlong sequence, a surrogate, beyond
// U+10FFFF).
std::optional<std::pair<char32_t, size_t>> utf8_at(std::string_view b, size_t at) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(b[k]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) return std::pair<char32_t, size_t>{lead, 1};
  size_t n;
  char32_t cp, least;
  if (lead >= 0xC2 && lead <= 0xDF) n = 2, cp = lead & 0x1F, least = 0x80;
  else if (lead >= 0xE0 && lead <= 0xEF) n = 3, cp = lead & 0x0F, least = 0x800;
  else if (lead >= 0xF0 && lead <= 0xF4) n = 4, cp = lead & 0x07, least = 0x10000;
  else return std::nullopt;
  if (at + n > b.size()) return std::nullopt;
  for (size_t k = 1; k < n; ++k) {
    if ((byte(at + k) & 0xC0) != 0x80) return std::nullopt;
    cp = (cp << 6) | (byte(at + k) & 0x3F);
  }
  if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
  return std::pair<char32_t, size_t>{cp, n};
}

// The text a control shows for a value, with the byte offset in the value
// at which each of its UTF-16 units begins (one more at the end: the
// value's length).
QString decode_value(std::string_view bytes, std::vector<size_t>* starts) {
  QString out;
  if (starts) starts->clear();
  for (size_t at = 0; at < bytes.size();) {
    char32_t cp;
    size_t n;
    if (auto c = utf8_at(bytes, at)) {
      std::tie(cp, n) = *c;
    } else {
      // A byte of another encoding shows as its Latin-1 character.
      cp = static_cast<unsigned char>(bytes[at]);
      n = 1;
    }
    const QString unit = cp > 0xFFFF ? QString::fromUcs4(&cp, 1) : QString(QChar(char16_t(cp)));
    for (qsizetype k = 0; k < unit.size(); ++k)
      if (starts) starts->push_back(at);
    out += unit;
    at += n;
  }
  if (starts) starts->push_back(bytes.size());
  return out;
}

// How much two texts share at their start and at their end (in UTF-16
// units, neither splitting a character of two units): what lies between
// in `now` is what the user typed in place of what lay between in `was`.
std::pair<qsizetype, qsizetype> shared_ends(const QString& was, const QString& now) {
  const qsizetype most = std::min(was.size(), now.size());
  qsizetype head = 0;
  while (head < most && was[head] == now[head]) ++head;
  if (head > 0 && was[head - 1].isHighSurrogate()) --head;
  qsizetype tail = 0;
  while (tail < most - head && was[was.size() - 1 - tail] == now[now.size() - 1 - tail]) ++tail;
  if (tail > 0 && was[was.size() - tail].isLowSurrogate()) --tail;
  return {head, tail};
}

// The characters of a text.
std::u32string code_points(const QString& text) {
  std::u32string out;
  for (char32_t c : text.toUcs4()) out += c;
  return out;
}

std::string utf8_of(char32_t c) { return QString::fromUcs4(&c, 1).toStdString(); }

// Typed text in the bytes of `encoding`; the first character Latin-1
// lacks (written as UTF-8) into `lacking`.
std::string encode_typed(const QString& typed, TextEncoding encoding, char32_t* lacking) {
  if (encoding != TextEncoding::latin1) return typed.toStdString();
  std::string out;
  for (char32_t c : code_points(typed)) {
    if (c <= 0xFF) {
      out += static_cast<char>(c);
      continue;
    }
    if (lacking && !*lacking) *lacking = c;
    out += utf8_of(c);
  }
  return out;
}

// A character as a box names it.
std::string describe(char32_t c) {
  switch (c) {
    case ';': return "a semicolon (;)";
    case ',': return "a comma (,)";
    case '=': return "an equals sign (=)";
    case '!': return "an exclamation mark (!)";
    case ':': return "a colon (:)";
    case '"': return "a double quote (\")";
    case '\\': return "a backslash (\\)";
    case '/': return "a slash (/)";
    case '#': return "a number sign (#)";
    case ' ': return "a blank";
    case '\t': return "a tab";
    case '\r':
    case '\n': return "a line break";
    case '\0': return "a NUL character";
  }
  if (c < 0x20 || c == 0x7F) return "a control character";
  return "\"" + utf8_of(c) + "\"";
}

std::optional<std::string> stop_refusal(const FieldRule& rule, std::string_view after) {
  const size_t at = after.find_first_of(rule.stops);
  if (at == std::string_view::npos) return std::nullopt;
  return rule.name + " cannot hold " + describe(static_cast<unsigned char>(after[at])) + ": " + rule.reader +
         " reads the value only up to the first one.";
}

std::optional<std::string> capacity_refusal(const FieldRule& rule, std::string_view after) {
  if (rule.capacity == 0 || after.size() <= rule.capacity) return std::nullopt;
  const bool ascii = std::all_of(after.begin(), after.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  const bool one_byte_each = ascii || EncodingOf(after) == TextEncoding::latin1;
  return rule.name + " cannot hold more than " + std::to_string(rule.capacity) +
         (one_byte_each ? " characters" : " bytes (a character outside ASCII takes two or more)") + ": " +
         rule.reader + " keeps no more of it.";
}

// The first typed character that the encoding of `before` lacks, found
// from the texts: what `after` shows between the start and the end it
// shares with `before`.
char32_t lacking_character(const FieldRule& rule, std::string_view before, std::string_view after) {
  if (TypingEncoding(before, rule.encoding) != TextEncoding::latin1) return 0;
  const QString was = FieldText(before), now = FieldText(after);
  const auto [head, tail] = shared_ends(was, now);
  for (char32_t c : code_points(now.mid(head, now.size() - head - tail)))
    if (c > 0xFF) return c;
  return 0;
}

// The refusal of a changed value `after`, with the first typed character
// its encoding lacks (0: none).
std::optional<std::string> refusal_of(const FieldRule& rule, std::string_view after, char32_t lacking) {
  if (lacking)
    return rule.name + " cannot hold " + describe(lacking) + ": " + rule.reader +
           " reads its text as Latin-1 (the code page of the file's text), which has no such character.";
  if (auto r = stop_refusal(rule, after)) return r;
  return capacity_refusal(rule, after);
}

}  // namespace

TextEncoding EncodingOf(std::string_view bytes) {
  TextEncoding found = TextEncoding::unknown;
  for (size_t at = 0; at < bytes.size();) {
    auto c = utf8_at(bytes, at);
    if (!c) return TextEncoding::latin1;
    if (c->second > 1) found = TextEncoding::utf8;
    at += c->second;
  }
  return found;
}

TextEncoding TypingEncoding(std::string_view value, TextEncoding file) {
  const TextEncoding own = EncodingOf(value);
  if (own != TextEncoding::unknown) return own;
  return file == TextEncoding::latin1 ? TextEncoding::latin1 : TextEncoding::utf8;
}

QString FieldText(std::string_view bytes) { return decode_value(bytes, nullptr); }

std::string FieldBytes(std::string_view shown, const QString& now, bool typed, TextEncoding file, char32_t* lacking) {
  if (lacking) *lacking = 0;
  std::vector<size_t> starts;
  const QString was = decode_value(shown, &starts);
  if (now == was) return std::string(shown);
  if (!typed) return now.toStdString();
  const auto [head, tail] = shared_ends(was, now);
  const QString middle = now.mid(head, now.size() - head - tail);
  return std::string(shown.substr(0, starts[size_t(head)])) +
         encode_typed(middle, TypingEncoding(shown, file), lacking) +
         std::string(shown.substr(starts[size_t(was.size() - tail)]));
}

std::optional<std::string> FieldRefusal(const FieldRule& rule, std::string_view before, std::string_view after) {
  if (after == before) return std::nullopt;
  return refusal_of(rule, after, lacking_character(rule, before, after));
}

void RefuseField(const std::string& text, const std::string& caption, QWidget* control) {
  plat::message_box(text, caption, plat::MB_OK | plat::MB_ICONEXCLAMATION);
  if (control) control->setFocus();
}

FieldEdit EditField(const FieldRule& rule, std::string_view shown, const QString& now, bool typed) {
  char32_t lacking = 0;
  FieldEdit edit{FieldBytes(shown, now, typed, rule.encoding, &lacking), std::nullopt};
  if (edit.bytes != shown) edit.refusal = refusal_of(rule, edit.bytes, lacking);
  return edit;
}

std::optional<std::string> TakeField(const FieldRule& rule, std::string_view shown, const QString& now, bool typed,
                                     const std::string& caption, QWidget* control) {
  FieldEdit edit = EditField(rule, shown, now, typed);
  if (!edit.refusal) return std::move(edit.bytes);
  RefuseField(*edit.refusal, caption, control);
  return std::nullopt;
}

QVariant FieldEntryData(std::string_view bytes) { return QByteArray(bytes.data(), qsizetype(bytes.size())); }

QListWidgetItem* AddFieldEntry(QListWidget* list, std::string_view bytes) {
  auto* item = new QListWidgetItem(FieldText(bytes), list);
  item->setData(kEntryBytesRole, FieldEntryData(bytes));
  return item;
}

std::string FieldEntryBytes(const QListWidgetItem* item) {
  if (!item) return {};
  const QVariant data = item->data(kEntryBytesRole);
  if (data.typeId() == QMetaType::QByteArray) return data.toByteArray().toStdString();
  return item->text().toStdString();
}
