// A field's text: how every dialog and page of the desktop programs shows
// the bytes of a value that a file gave, which bytes an edit of it gives
// back, and the rules of the reader that takes the value from the file
// (where it ends a value, how much of it it keeps, the encoding of its
// text), checked in one place with one box that names the field.
//
// A value's bytes are shown as UTF-8 where they are UTF-8 characters; a
// byte that is no part of a well-formed UTF-8 character (a file written in
// a Windows code page) shows as the Latin-1 character of that byte. An edit
// gives back every byte of what the user did not type: the start and the
// end that the shown text and the edited text share keep their bytes, and
// only what lies between (what was typed) is encoded anew.
//
// Typed text is written in the encoding of the value it goes into:
//   - a value with a byte that is not UTF-8 is Latin-1 text: typed
//     characters go in as Latin-1 bytes;
//   - a value with UTF-8 characters of several bytes (and no such byte) is
//     UTF-8 text;
//   - a value of plain ASCII says nothing: it takes the encoding of its
//     file's other text (a file that holds Latin-1 text anywhere is read on
//     the hand-held in its code page, so its values are Latin-1 too), and
//     in a file of plain ASCII the desktop's own UTF-8.
// A typed character that Latin-1 lacks cannot be written in a Latin-1
// value: the field check refuses it (the bytes keep it as UTF-8 meanwhile,
// so that nothing typed is lost while the box is up).
#pragma once
#include <QString>
#include <QVariant>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

class QListWidget;
class QListWidgetItem;
class QWidget;

enum class TextEncoding : uint8_t {
  unknown,  // plain ASCII (or nothing): the bytes do not tell
  utf8,
  latin1,
};

// The encoding a text's bytes are in (see above): latin1 when a byte is no
// part of a well-formed UTF-8 character, utf8 when the text holds a UTF-8
// character of several bytes and no such byte, unknown for plain ASCII.
TextEncoding EncodingOf(std::string_view bytes);
// The encoding typed text takes in `value`: the value's own, else its
// file's (`file`, the EncodingOf the file's bytes), else UTF-8.
TextEncoding TypingEncoding(std::string_view value, TextEncoding file);

// A value's bytes as a control shows them.
QString FieldText(std::string_view bytes);

// The bytes of what a control holds now, when it showed FieldText(shown):
// `shown` itself while the text is unchanged. For a field the user types in
// (`typed`), the start and the end the two texts share keep their bytes and
// what lies between is written in TypingEncoding(shown, file); a typed
// character that encoding lacks is written as UTF-8, and the first such
// character is given in `*lacking` (FieldRefusal refuses the value). A
// list's other entry (not `typed`) is its UTF-8 text: the list's own word or
// name, spelled as the list has it.
std::string FieldBytes(std::string_view shown, const QString& now, bool typed,
                       TextEncoding file = TextEncoding::unknown, char32_t* lacking = nullptr);

// What a field's reader takes: the rule of one field. `name` is the field
// as a box names it ("Server Name"); `stops` the characters at which its
// reader ends the value (a separator of the line, a line end); `capacity`
// the bytes of the value the reader keeps (0: all); `encoding` the
// encoding of its file's text (EncodingOf the file), for a value whose own
// bytes do not tell; `reader` who reads it, as the box says it.
struct FieldRule {
  std::string name;
  std::string_view stops;
  size_t capacity = 0;
  TextEncoding encoding = TextEncoding::unknown;
  std::string reader = "the terminal";
};

// Line ends, which end a value of every line format.
inline constexpr std::string_view kLineEnds = "\r\n";

// Why the field cannot take `after`, the value an edit made of `before`;
// nullopt when its reader takes it as it is. A value left as it was is
// taken whatever it holds (a file's own value stays); a changed one is
// refused for a character of `stops` in it, for more bytes than the reader
// keeps, and for a typed character that its encoding (TypingEncoding of
// `before` in `rule.encoding`) lacks.
std::optional<std::string> FieldRefusal(const FieldRule& rule, std::string_view before, std::string_view after);

// An edit of a field: the bytes its control gives for its value `shown`
// (FieldBytes in the rule's encoding), and why the field's reader cannot
// take them (nullopt: it can), for a dialog that checks several fields
// before it shows a box.
struct FieldEdit {
  std::string bytes;
  std::optional<std::string> refusal;
};
FieldEdit EditField(const FieldRule& rule, std::string_view shown, const QString& now, bool typed);

// Shows a refusal: the box (with `caption`, an exclamation mark and OK) and
// the focus back in `control`.
void RefuseField(const std::string& text, const std::string& caption, QWidget* control);

// The bytes a field's control gives for its value `shown` (FieldBytes in
// the rule's encoding), when the field's reader takes them
// (FieldRefusal); else the box that names the field (RefuseField) and
// nullopt.
std::optional<std::string> TakeField(const FieldRule& rule, std::string_view shown, const QString& now, bool typed,
                                     const std::string& caption, QWidget* control);

// An entry of a list that shows bytes a file gave (a name from a catalogue,
// a file name): shown as FieldText, standing for the bytes themselves.
QListWidgetItem* AddFieldEntry(QListWidget* list, std::string_view bytes);
// The bytes an entry stands for: those it was added with, else (an entry of
// the program's own) its text's UTF-8.
std::string FieldEntryBytes(const QListWidgetItem* item);
// The data a list's entry keeps for bytes (FieldEntryBytes reads it).
QVariant FieldEntryData(std::string_view bytes);
