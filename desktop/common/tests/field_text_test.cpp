// A field's text as every dialog shows and edits it: the bytes a file gave
// shown (Latin-1 for bytes that are not UTF-8), typed text written in the
// encoding the value has, every byte the user did not type kept, and the
// rule check that refuses what the field's reader would end, cut or could
// not read in its encoding.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "field_text.h"

namespace {

QString u(const char* utf8) { return QString::fromUtf8(utf8); }

TEST(FieldText, EncodingsAreTheValuesOwnElseTheFiles) {
  struct Case {
    std::string bytes;
    TextEncoding own;
    TextEncoding typing_in_ascii_file, typing_in_latin1_file;
  } cases[] = {
      {"", TextEncoding::unknown, TextEncoding::utf8, TextEncoding::latin1},
      {"Lager 4", TextEncoding::unknown, TextEncoding::utf8, TextEncoding::latin1},
      {"Gr\xFC\xDF", TextEncoding::latin1, TextEncoding::latin1, TextEncoding::latin1},
      {"Gr\xC3\xBC\xC3\x9F", TextEncoding::utf8, TextEncoding::utf8, TextEncoding::utf8},
      // A UTF-8 character beside a byte that is none: the text is Latin-1.
      {"\xC3\xA9\xFC", TextEncoding::latin1, TextEncoding::latin1, TextEncoding::latin1},
      {"\xC3", TextEncoding::latin1, TextEncoding::latin1, TextEncoding::latin1},          // cut
      {"\xC0\x80", TextEncoding::latin1, TextEncoding::latin1, TextEncoding::latin1},      // overlong
      {"\xED\xA0\x80", TextEncoding::latin1, TextEncoding::latin1, TextEncoding::latin1},  // surrogate
      {"\xF0\x9D\x84\x9E", TextEncoding::utf8, TextEncoding::utf8, TextEncoding::utf8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.bytes));
    EXPECT_EQ(EncodingOf(c.bytes), c.own);
    EXPECT_EQ(TypingEncoding(c.bytes, TextEncoding::unknown), c.typing_in_ascii_file);
    EXPECT_EQ(TypingEncoding(c.bytes, TextEncoding::utf8), c.typing_in_ascii_file);
    EXPECT_EQ(TypingEncoding(c.bytes, TextEncoding::latin1), c.typing_in_latin1_file);
  }
}

// Each row: a value's bytes in a file of an encoding, what the field shows,
// the text the user leaves in it, and the bytes that gives (and the
// character the value's encoding lacks, if any).
TEST(FieldText, TypedTextTakesTheEncodingOfItsValue) {
  struct Case {
    const char* what;
    std::string bytes;
    TextEncoding file;
    QString shown, now;
    std::string after;
    char32_t lacking = 0;
  } cases[] = {
      {"a Latin-1 value, ü typed in the middle", "Gr\xFC\xDF", TextEncoding::unknown, u("Grüß"), u("Grüüß"),
       "Gr\xFC\xFC\xDF"},
      {"a Latin-1 value, € typed (Latin-1 has none)", "Gr\xFC\xDF", TextEncoding::unknown, u("Grüß"), u("Grü€ß"),
       "Gr\xFC\xE2\x82\xAC\xDF", U'€'},
      {"a Latin-1 name, \" 2\" typed after it", "K\xFChlhaus", TextEncoding::unknown, u("Kühlhaus"), u("Kühlhaus 2"),
       "K\xFChlhaus 2"},
      {"a Latin-1 value, its ü replaced by ä", "S\xFC" "d", TextEncoding::unknown, u("Süd"), u("Säd"), "S\xE4" "d"},
      {"a UTF-8 value, ü typed", "Gr\xC3\xBC\xC3\x9F", TextEncoding::latin1, u("Grüß"), u("Grüüß"),
       "Gr\xC3\xBC\xC3\xBC\xC3\x9F"},
      {"ASCII in a Latin-1 file", "Lager", TextEncoding::latin1, u("Lager"), u("Läger"), "L\xE4ger"},
      {"ASCII in a Latin-1 file, ж typed", "Lager", TextEncoding::latin1, u("Lager"), u("Lagerж"), "Lager\xD0\xB6",
       U'ж'},
      {"ASCII in an ASCII file", "Lager", TextEncoding::unknown, u("Lager"), u("Läger"), "L\xC3\xA4ger"},
      {"ASCII in a UTF-8 file", "Lager", TextEncoding::utf8, u("Lager"), u("Läger"), "L\xC3\xA4ger"},
      {"nothing typed keeps any bytes", "\x01\xFF\xC3", TextEncoding::unknown, u("\x01ÿÃ"), u("\x01ÿÃ"),
       "\x01\xFF\xC3"},
      {"everything replaced", "S\xFC" "d", TextEncoding::unknown, u("Süd"), u("Nord"), "Nord"},
      {"emptied", "S\xFC" "d", TextEncoding::unknown, u("Süd"), u(""), ""},
      {"a character beyond the BMP kept beside the typing", "\xF0\x9D\x84\x9E\xFC", TextEncoding::unknown,
       u("𝄞ü"), u("𝄞xü"), "\xF0\x9D\x84\x9Ex\xFC"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(FieldText(c.bytes), c.shown);
    char32_t lacking = 1;
    EXPECT_EQ(FieldBytes(c.bytes, c.now, true, c.file, &lacking), c.after);
    EXPECT_EQ(lacking, c.lacking);
    // The rule check refuses exactly a character the encoding lacks.
    const auto refusal = FieldRefusal({"Value", "", 0, c.file}, c.bytes, c.after);
    EXPECT_EQ(refusal.has_value(), c.lacking != 0) << refusal.value_or("");
    if (refusal) {
      EXPECT_EQ(refusal->rfind("Value cannot hold \"", 0), 0u) << *refusal;
      EXPECT_NE(refusal->find("Latin-1"), std::string::npos) << *refusal;
    }
  }
  // A list's other entry is its own text.
  EXPECT_EQ(FieldBytes("Gr\xFC\xDF", u("none"), false), "none");
  EXPECT_EQ(FieldBytes("Gr\xFC\xDF", u("Grüß"), false), "Gr\xFC\xDF");
}

TEST(FieldText, TheRuleRefusesWhatItsReaderWouldEndOrCut) {
  const FieldRule name{"Server Name", ",;", 63};
  const FieldRule type{"Terminal Type", ";", 31};
  struct Case {
    const FieldRule& rule;
    std::string before, after;
    std::optional<std::string> refusal;
  } cases[] = {
      {name, "Dock", "Dock, East",
       "Server Name cannot hold a comma (,): the terminal reads the value only up to the first one."},
      {name, "", "Dock;East",
       "Server Name cannot hold a semicolon (;): the terminal reads the value only up to the first one."},
      {type, "VT220", "VT;100",
       "Terminal Type cannot hold a semicolon (;): the terminal reads the value only up to the first one."},
      {type, "VT220", "VT,100", std::nullopt},  // the type runs to the ";"
      {name, "", std::string(63, 'n'), std::nullopt},
      {name, "", std::string(64, 'n'), "Server Name cannot hold more than 63 characters: the terminal keeps no more of it."},
      {name, "", std::string(31, 'n') + "\xC3\xBC\xC3\xBC" + std::string(30, 'n'),
       "Server Name cannot hold more than 63 bytes (a character outside ASCII takes two or more): the terminal keeps "
       "no more of it."},
      {name, "", "a\r\nb",
       std::nullopt},  // line ends are no stop of this rule
      {FieldRule{"Value", kLineEnds}, "", "a\nb",
       "Value cannot hold a line break: the terminal reads the value only up to the first one."},
      // A value left as it was is the file's own: taken whatever it holds.
      {name, std::string(70, 'n') + ";x", std::string(70, 'n') + ";x", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(FieldRefusal(c.rule, c.before, c.after), c.refusal) << c.after;
}

// Arbitrary bytes, arbitrary edits: the bytes the user did not type come
// back unchanged, typed text is in the value's encoding (Latin-1 bytes for
// a Latin-1 value, UTF-8 otherwise), and the check refuses exactly the
// typed characters a Latin-1 value cannot hold. (The typed characters are
// none of the pieces', so that where the typing lies is plain; and their
// Latin-1 bytes are none that a UTF-8 character could begin or go on
// with, so that the value shows afterwards as it was typed.)
TEST(FieldText, ArbitraryBytesKeepWhatWasNotTyped) {
  struct Piece {
    std::string bytes;
    QString shown;
  };
  std::vector<Piece> pieces = {{"a", u("a")},
                               {";", u(";")},
                               {"\xC3\xA9", u("é")},
                               {"\xE2\x82\xAC", u("€")},
                               {"\xF0\x9D\x84\x9E", u("𝄞")}};
  for (int b : {0x80, 0x9F, 0xA7, 0xBF, 0xC0, 0xC1, 0xF5, 0xFC, 0xFE, 0xFF})
    pieces.push_back({std::string(1, char(b)), QString(QChar(char16_t(b)))});
  const QString typed_words[] = {u(""), u("x"), u("7 "), u("ö"), u("øý"), u("ж"), u("☃𝄠"), u("xö")};
  const TextEncoding files[] = {TextEncoding::unknown, TextEncoding::utf8, TextEncoding::latin1};
  std::mt19937 rng(20250412);
  for (int round = 0; round < 5000; ++round) {
    std::string bytes;
    QString shown;
    std::vector<size_t> byte_at = {0};
    std::vector<qsizetype> unit_at = {0};
    for (size_t n = rng() % 10; n > 0; --n) {
      const Piece& p = pieces[rng() % pieces.size()];
      bytes += p.bytes;
      shown += p.shown;
      byte_at.push_back(bytes.size());
      unit_at.push_back(shown.size());
    }
    SCOPED_TRACE(::testing::Message() << "round " << round << " " << ::testing::PrintToString(bytes));
    ASSERT_EQ(FieldText(bytes), shown);
    const TextEncoding file = files[rng() % std::size(files)];
    ASSERT_EQ(FieldBytes(bytes, shown, true, file), bytes);
    // Pieces from..to replaced by what the user typed.
    const size_t from = rng() % byte_at.size(), to = from + rng() % (byte_at.size() - from);
    const QString typed = typed_words[rng() % std::size(typed_words)];
    const QString now = shown.left(unit_at[from]) + typed + shown.mid(unit_at[to]);
    const bool latin1 = TypingEncoding(bytes, file) == TextEncoding::latin1;
    std::string typed_bytes;
    char32_t first_lacking = 0;
    for (char32_t c : typed.toUcs4()) {
      if (latin1 && c <= 0xFF) {
        typed_bytes += char(c);
        continue;
      }
      typed_bytes += QString::fromUcs4(&c, 1).toStdString();
      if (latin1 && !first_lacking) first_lacking = c;
    }
    char32_t lacking = 0;
    const std::string after = FieldBytes(bytes, now, true, file, &lacking);
    EXPECT_EQ(after, bytes.substr(0, byte_at[from]) + typed_bytes + bytes.substr(byte_at[to]));
    EXPECT_EQ(lacking, now == shown ? 0 : first_lacking);
    EXPECT_EQ(FieldText(after), now);
    const auto refusal = FieldRefusal({"Value", "", 0, file}, bytes, after);
    EXPECT_EQ(refusal.has_value(), after != bytes && first_lacking) << refusal.value_or("");
  }
}

}  // namespace
