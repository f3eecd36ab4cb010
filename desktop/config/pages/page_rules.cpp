// The settings page rules (see page_rules.h): the drop-down list, the
// host-key vocabularies, the editors' command texts and the table-driven
// page base.
#include "page_rules.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cstring>
#include <string_view>

#include "corvala_app.h"
#include "corvala_doc.h"
#include "platform/layout_check.h"
#include "platform/msgbox.h"

// ---- Drop-down list ------------------------------------------------------

CSettingsCombo::CSettingsCombo(bool sorted, bool editable, QWidget* parent) : QComboBox(parent), sorted_(sorted) {
  setEditable(editable);
  setInsertPolicy(QComboBox::NoInsert);
  setMaxVisibleItems(16);
}

int CSettingsCombo::AddEntry(const QString& text, const QVariant& data) {
  int at = count();
  if (sorted_) {
    at = 0;
    while (at < count() && QString::compare(itemText(at), text, Qt::CaseInsensitive) <= 0) ++at;
  }
  insertItem(at, text, data);
  return at;
}

void CSettingsCombo::SelectExact(const QString& value, Qt::CaseSensitivity cs) {
  setCurrentIndex(findText(value, cs == Qt::CaseSensitive ? Qt::MatchFixedString | Qt::MatchCaseSensitive
                                                          : Qt::MatchFixedString));
}

QString CSettingsCombo::Value() const {
  if (isEditable()) return currentText();
  return currentIndex() < 0 ? QString() : itemText(currentIndex());
}

void CSettingsCombo::SetValue(const QString& value, bool file_name, const std::function<bool(const QString&)>& same) {
  if (isEditable()) {
    int i = findText(value, Qt::MatchFixedString | Qt::MatchCaseSensitive);
    if (i >= 0) setCurrentIndex(i);
    setEditText(value);
    return;
  }
  SelectExact(value, file_name ? Qt::CaseInsensitive : Qt::CaseSensitive);
  // Another spelling of an entry's meaning ("\\011" for tab, a word the
  // hand-held reads as an entry's number) selects that entry.
  for (int i = 0; currentIndex() < 0 && same && i < count(); ++i)
    if (same(itemText(i))) setCurrentIndex(i);
  // A value that no entry holds (a language the home's message file does
  // not name, an object whose file is not in the home, a word written by
  // another tool or in capitals) is what the configuration says: it stays,
  // as an entry of its own, so that the list reads it back unchanged until
  // the user chooses another.
  if (currentIndex() < 0 && !value.isEmpty()) setCurrentIndex(AddEntry(value));
}

// ---- Vocabularies --------------------------------------------------------

namespace {

std::vector<std::string> numbered(const char* prefix, int from, int to) {
  std::vector<std::string> out;
  for (int i = from; i <= to; ++i) out.push_back(prefix + std::to_string(i));
  return out;
}

std::vector<std::string> join(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

std::vector<std::string> split_entries(const char* entries) {
  std::vector<std::string> out;
  if (!entries) return out;
  std::string s(entries);
  size_t start = 0;
  for (size_t bar; (bar = s.find('|', start)) != std::string::npos; start = bar + 1) out.push_back(s.substr(start, bar - start));
  out.push_back(s.substr(start));
  return out;
}

}  // namespace

const std::vector<std::string>& HostKeys(int emulation) {
  static const std::vector<std::string> vt = [] {
    std::vector<std::string> ctl;
    for (char c = 'a'; c <= 'v'; ++c) ctl.push_back(std::string("ctl_") + c);
    return join({{"enter", "tab", "baktab", "escape", "up_a", "down_a", "left_a", "right_a"},
                 numbered("pf", 1, 24),
                 {"v_up", "v_down", "v_left", "v_right"},
                 ctl,
                 {"ctl_x", "ctl_y", "ctl_z", "ctl_[", "ctl_]", "return", "stat", "noop"}});
  }();
  static const std::vector<std::string> e3270 = join(
      {numbered("pf", 1, 24),
       {"pa1", "pa2", "pa3", "enter", "tab", "baktab", "clear", "sysreq", "e_eof", "reset", "attn", "noop", "stat"}});
  static const std::vector<std::string> e5250 =
      join({numbered("pf", 1, 24),
            {"enter", "fexit", "fminus", "fplus", "rollup", "rolldn", "dupl", "tab", "sysreq", "eof", "reset", "clear",
             "home", "noop", "stat"}});
  if (emulation == EMUL_3270) return e3270;
  if (emulation == EMUL_5250) return e5250;
  return vt;
}

// ---- Object editors ------------------------------------------------------

std::string EditorCommand(ObjectEditor editor, const std::string& name, const std::string& maker,
                          const std::string& model) {
  auto named = [&](const char* program, const char* ext) {
    return name.empty() ? std::string(program) : std::string(program) + " \"" + name + ext + "\"";
  };
  switch (editor) {
    case ObjectEditor::screen_format: return named("plomber.exe", ".sfm");
    case ObjectEditor::script: return named("quillet.exe", ".cmd");
    case ObjectEditor::key_map: return named("tamblin.exe", ".cfk");
    case ObjectEditor::scan_edit: return named("ravelin.exe", ".sce");
    case ObjectEditor::decode:
      if (name.empty()) return "lurvin.exe \"/m" + maker + "\" \"/t" + model + "\"";
      return "lurvin.exe \"" + name + ".sdc\" \"/m" + maker + "\" \"/t" + model + "\"";
    case ObjectEditor::text:
    case ObjectEditor::none: break;
  }
  return {};
}

// ---- Text values --------------------------------------------------------------

QString PageText(const std::string& bytes) { return FieldText(bytes); }

std::string PageBytes(const std::string& shown, const QString& now, bool typed, TextEncoding file) {
  return FieldBytes(shown, now, typed, file);
}

// ---- Helpers ---------------------------------------------------------------

bool EmulationIn(unsigned set, int code) {
  switch (code) {
    case EMUL_VT100: return set & EM_VT100;
    case EMUL_VT220: return set & EM_VT220;
    case EMUL_HP700: return set & EM_HP700;
    case EMUL_3270: return set & EM_3270;
    case EMUL_5250: return set & EM_5250;
  }
  return false;
}

void StoreKey(TermConfig* rec, const char* key, const std::string& text) {
  const ConfigKeyDef* d = FindConfigKey(key);
  if (!rec || !d) return;
  size_t n = std::min(text.size(), kConfigFieldHold);
  char* field = ConfigField(rec, *d);
  std::memcpy(field, text.data(), n);
  field[n] = '\0';
}

std::string RecordKey(const TermConfig* rec, const char* key) {
  const ConfigKeyDef* d = FindConfigKey(key);
  return rec && d ? std::string(ConfigField(rec, *d)) : std::string();
}

int TextNumber(const std::string& text) {
  // As the C library's atoi reads a number, which is how the hand-held
  // reads its numbers: leading white space, a sign, then digits; no digits
  // gives 0. Bounded so that no text overflows.
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool neg = i < text.size() && text[i] == '-';
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
  long long v = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) v = std::min(v * 10 + (text[i] - '0'), 2147483647LL);
  return int(neg ? -v : v);
}

bool ReadsAs(const char* key, const std::string& text, const char* word) {
  const int emul = CurrentEmulation();
  return ConfigSameMeaning(key, text, word, emul);
}

std::string BoxState(const PageRow& row, const std::string& text) {
  const char* on = row.ctl == Ctl::on_off ? "on" : row.ctl == Ctl::yes_no ? "yes" : "1";
  const char* off = row.ctl == Ctl::on_off ? "off" : row.ctl == Ctl::yes_no ? "no" : "0";
  if (ReadsAs(row.key, text, on)) return "1";
  if (ReadsAs(row.key, text, off)) return "0";
  return "2";
}

// ---- The page --------------------------------------------------------------

CRulePage::CRulePage(int dialog_id, const QString& caption, std::vector<PageRow> rows, std::vector<PageBox> layout)
    : CConfigPage(dialog_id, caption), rows_(std::move(rows)), layout_(std::move(layout)), values_(rows_.size()) {}

size_t CRulePage::RowIndex(const char* key) const {
  for (size_t i = 0; i < rows_.size(); ++i)
    if (std::strcmp(rows_[i].key, key) == 0) return i;
  return rows_.size();
}

QWidget* CRulePage::Control(const char* name) const {
  for (size_t i = 0; i < rows_.size(); ++i) {
    const char* c = rows_[i].control ? rows_[i].control : rows_[i].key;
    if (std::strcmp(c, name) == 0 && i < controls_.size() && controls_[i]) return controls_[i];
  }
  return findChild<QWidget*>(name);
}

CSettingsCombo* CRulePage::Combo(const char* name) const { return qobject_cast<CSettingsCombo*>(Control(name)); }

void CRulePage::OnCreatePage() { Build(); }

namespace {

// The label a control shows inside a box: without the box's title and ": ".
QString box_label(const char* label, const char* title) {
  QString l = QString::fromUtf8(label);
  if (title) {
    QString prefix = QString::fromUtf8(title) + ": ";
    if (l.startsWith(prefix)) l = l.mid(prefix.size());
  }
  return l;
}

// Makes a line edit at least as wide as the widest text it may hold.
void fit_field(QLineEdit* e) { plat::layout::fit_to_widest(e); }

// The characters a row's field takes as typed: what the desktop takes for
// its key and the hand-held keeps of it, or the row's own smaller limit.
int typing_limit(const PageRow& r) {
  const ConfigKeyDef* def = FindConfigKey(r.key);
  int capacity = def ? int(ConfigTypingLimit(*def)) : 32;
  if (r.max_len > 0) capacity = std::min(capacity, r.max_len);
  return capacity;
}

// Puts a value into a field that takes `limit` characters as typed: a
// longer value (the hand-held reads it so) is shown whole, and the field
// then takes no more than it holds.
void set_field_text(QLineEdit* e, int limit, const QString& text) {
  e->setMaxLength(std::max(limit, int(text.size())));
  e->setText(text);
}

}  // namespace

void CRulePage::Build() {
  controls_.assign(rows_.size(), nullptr);
  std::vector<PageBox> boxes = layout_;
  // Every shown row stands somewhere: rows the layout does not name go to a
  // box of their own at the end of the first column.
  PageBox rest;
  for (const PageRow& r : rows_) {
    if (r.ctl == Ctl::held) continue;
    const char* name = r.control ? r.control : r.key;
    bool named = false;
    for (const PageBox& b : boxes)
      for (const char* n : b.names) named = named || std::strcmp(n, name) == 0;
    for (const char* n : rest.names) named = named || std::strcmp(n, name) == 0;
    if (!named) rest.names.push_back(name);
  }
  if (!rest.names.empty()) boxes.push_back(rest);

  auto* outer = new QHBoxLayout(this);
  QVBoxLayout* columns[2] = {new QVBoxLayout, new QVBoxLayout};
  for (QVBoxLayout* c : columns) outer->addLayout(c, 1);
  for (const PageBox& box : boxes) {
    QWidget* holder = this;
    auto* grid = new QGridLayout;
    grid->setColumnStretch(1, 1);
    grid->setVerticalSpacing(4);
    if (box.title) {
      auto* g = new QGroupBox(QString::fromUtf8(box.title), this);
      g->setObjectName(QString("box_%1").arg(box.names.empty() ? "" : box.names.front()));
      g->setLayout(grid);
      columns[box.column & 1]->addWidget(g);
      holder = g;
    } else {
      columns[box.column & 1]->addLayout(grid);
    }
    int at = 0;
    for (const char* name : box.names) {
      size_t i = 0;
      while (i < rows_.size() && std::strcmp(rows_[i].control ? rows_[i].control : rows_[i].key, name) != 0) ++i;
      if (i >= rows_.size()) continue;
      const PageRow& r = rows_[i];
      QWidget* w = nullptr;
      const int capacity = typing_limit(r);
      QString label = box_label(r.label, box.title);
      switch (r.ctl) {
        case Ctl::edit:
        case Ctl::digits:
        case Ctl::password: {
          auto* e = new QLineEdit(holder);
          e->setMaxLength(capacity);
          if (r.ctl == Ctl::digits) {
            e->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), e));
            // The widest value: the top of the range, else every digit the
            // key holds.
            QString widest = r.hi >= r.lo ? QString::number(std::max(r.hi, r.lo)) : QString(capacity, '9');
            e->setProperty(plat::layout::kWidestProperty, widest);
          }
          // The logon password is sent by the terminal and never shown here.
          if (r.ctl == Ctl::password) e->setEchoMode(QLineEdit::Password);
          if (r.hi >= r.lo) e->installEventFilter(this);
          fit_field(e);
          w = e;
          break;
        }
        case Ctl::list:
        case Ctl::printer: w = new CSettingsCombo(r.sorted, false, holder); break;
        case Ctl::editable: {
          auto* c = new CSettingsCombo(r.sorted, true, holder);
          c->lineEdit()->setMaxLength(capacity);
          w = c;
          break;
        }
        case Ctl::on_off:
        case Ctl::yes_no:
        case Ctl::one_zero:
        case Ctl::number_bit: {
          // A check box with its caption right beside it, across the row.
          auto* b = new QCheckBox(holder);
          b->setObjectName(name);
          connect(b, &QCheckBox::clicked, b, [b] { b->setTristate(false); });
          auto* l = new QLabel(label, holder);
          l->setObjectName(QString(name) + "_label");
          l->setBuddy(b);
          auto* h = new QHBoxLayout;
          h->setSpacing(4);
          h->addWidget(b);
          h->addWidget(l);
          h->addStretch(1);
          grid->addLayout(h, at++, 0, 1, 3);
          controls_[i] = b;
          continue;
        }
        case Ctl::radio: {
          w = new QWidget(holder);
          std::vector<std::string> captions = split_entries(r.entries);
          // Two short captions side by side, more one below the other.
          QBoxLayout* h = captions.size() > 2 ? static_cast<QBoxLayout*>(new QVBoxLayout(w))
                                              : static_cast<QBoxLayout*>(new QHBoxLayout(w));
          h->setContentsMargins(0, 0, 0, 0);
          auto* bg = new QButtonGroup(w);
          int n = 0;
          for (const std::string& caption : captions) {
            auto* b = new QRadioButton(QString::fromStdString(caption), w);
            b->setObjectName(QString("%1_%2").arg(name).arg(n));
            bg->addButton(b, n++);
            h->addWidget(b);
          }
          h->addStretch(1);
          break;
        }
        case Ctl::button: {
          auto* b = new QPushButton(label, holder);
          std::string key = r.key;
          connect(b, &QPushButton::clicked, this, [this, key] { OnButton(key.c_str()); });
          b->setObjectName(name);
          controls_[i] = b;
          grid->addWidget(b, at++, 0, 1, 3, Qt::AlignLeft);
          continue;
        }
        case Ctl::held: continue;
      }
      w->setObjectName(name);
      controls_[i] = w;
      auto* l = new QLabel(label, holder);
      l->setObjectName(QString(name) + "_label");
      l->setBuddy(w);
      int row = at++;
      grid->addWidget(l, row, 0, r.ctl == Ctl::radio ? Qt::AlignTop : Qt::Alignment());
      grid->addWidget(w, row, 1);
      if (r.editor != ObjectEditor::none) {
        auto* b = new QPushButton("Edit...", holder);
        b->setObjectName(QString(name) + "_edit");
        std::string key = r.key;
        connect(b, &QPushButton::clicked, this, [this, key] { EditObject(key.c_str()); });
        grid->addWidget(b, row, 2);
      }
    }
  }
  // Rows that share a control (by the terminal's sizes) point at it too.
  for (size_t i = 0; i < rows_.size(); ++i)
    if (!controls_[i] && rows_[i].ctl != Ctl::held)
      for (size_t k = 0; k < rows_.size(); ++k)
        if (controls_[k] && controls_[k]->objectName() == (rows_[i].control ? rows_[i].control : rows_[i].key))
          controls_[i] = controls_[k];
  for (QVBoxLayout* c : columns) c->addStretch(1);
}

QSize CRulePage::FormSizeHint() const {
  CRulePage probe(DialogId(), Caption(), rows_, layout_);
  probe.Build();
  // Every label as its longest text: the font rules rename two of them.
  return probe.sizeHint().expandedTo(probe.minimumSizeHint());
}

void CRulePage::FollowBoxes() {
  // A box counts its own controls (fields, lists, boxes, buttons; not the
  // labels, which follow their controls).
  for (QGroupBox* g : findChildren<QGroupBox*>()) {
    bool any_shown = false, any_enabled = false;
    for (QWidget* c : g->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
      if (qobject_cast<QLabel*>(c) || c->isHidden()) continue;
      any_shown = true;
      any_enabled = any_enabled || !c->testAttribute(Qt::WA_ForceDisabled);
    }
    g->setVisible(any_shown);
    g->setEnabled(any_enabled);
  }
}

bool CRulePage::Active(const PageRow& r) const {
  if (r.when == When::always) return true;
  bool variable = m_pDoc && m_pDoc->m_bVariableTermSizes;
  return (r.when == When::variable) == variable;
}

TerminalKind CRulePage::Terminal() const {
  TerminalKind k;
  k.maker = ProfileString("Manufacturer");
  k.model = ProfileString("Terminal");
  k.emulation = ProfileInt("Emulation", EMUL_VT100);
  if (m_pDoc) {
    k.has_doc = true;
    k.dos = m_pDoc->m_bDosTerminal;
    k.ce = m_pDoc->m_bCeTerminal;
    k.windows = m_pDoc->m_bWindowsTerminal;
    k.variable = m_pDoc->m_bVariableTermSizes;
  }
  return k;
}

void CRulePage::LoadRow(size_t i) {
  const PageRow& r = rows_[i];
  if (!Active(r) || r.ctl == Ctl::button) return;
  std::string v = RecordKey(m_pConfig, r.key);
  switch (r.ctl) {
    case Ctl::on_off:
    case Ctl::yes_no:
    case Ctl::one_zero: v = BoxState(r, v); break;
    case Ctl::number_bit: v = TextNumber(v) & 4 ? "1" : "0"; break;
    case Ctl::radio: v = std::to_string(TextNumber(v)); break;
    default: break;
  }
  values_[i] = v;
}

void CRulePage::Load() {
  for (size_t i = 0; i < rows_.size(); ++i) LoadRow(i);
}

namespace {

// What a printer entry stores: "none" or nothing as it reads, else the
// entry's code (a number in decimal, a text unchanged, the file's own bytes
// for an entry of the value's own), else its text.
std::string printer_entry_text(const CSettingsCombo* c, int index) {
  if (index < 0) return {};
  const QString text = c->itemText(index);
  if (text.isEmpty() || text == "none") return text.toStdString();
  const QVariant code = c->itemData(index);
  if (code.typeId() == QMetaType::QByteArray) return code.toByteArray().toStdString();
  if (code.typeId() == QMetaType::Int && code.toInt() >= 0) return std::to_string(code.toInt());
  if (code.typeId() == QMetaType::QString && !code.toString().isEmpty()) return code.toString().toStdString();
  return text.toStdString();
}

// The encoding of the document's file, for values whose bytes do not tell.
TextEncoding file_encoding(const CCorvalaDoc* doc) {
  return doc ? EncodingOf(doc->m_file.lines.bytes()) : TextEncoding::unknown;
}

// How a person tells a printer entry from another of its name: the code
// the hand-held takes it for ("code 2"), else what it stores.
QString printer_code_label(const CSettingsCombo* c, int index, int emul) {
  const std::string stored = printer_entry_text(c, index);
  const std::optional<std::string> code = ConfigMeaning("ptype", stored, emul);
  const bool number = code && !code->empty() &&
                      std::all_of(code->begin(), code->end(), [](char ch) { return ch == '-' || (ch >= '0' && ch <= '9'); });
  return number ? "code " + QString::fromStdString(*code) : PageText(stored);
}

// Entries of one name (the file's own "ps1004", the hand-held's printer 2,
// and a catalogue's "ps1004" of code 3) show each with its code; each then
// stores what it stored under its name alone.
void tell_printers_apart(CSettingsCombo* c, int emul) {
  std::vector<bool> shared(size_t(c->count()), false);
  for (int i = 0; i < c->count(); ++i)
    for (int k = i + 1; k < c->count(); ++k)
      if (c->itemText(i) == c->itemText(k)) shared[size_t(i)] = shared[size_t(k)] = true;
  for (int i = 0; i < c->count(); ++i) {
    if (!shared[size_t(i)]) continue;
    const QString label = printer_code_label(c, i, emul);
    c->setItemData(i, QByteArray::fromStdString(printer_entry_text(c, i)));
    c->setItemText(i, c->itemText(i) + " (" + label + ")");
  }
}

}  // namespace

void CRulePage::ShowPrinter(CSettingsCombo* c, const std::string& value) {
  // The application's list selects the stored type by name or code. What
  // is selected must store a value the hand-held reads as this one (a list
  // of another terminal may give the same name another code): else the
  // entry that does, else the value as an entry of its own (also when the
  // catalogue cannot be read), which stores it as it is. Entries of one
  // name then show their codes.
  c->clear();
  if (TheApp()) TheApp()->FillPrinterList(c, value);
  const int emul = CurrentEmulation();
  if (!value.empty()) SelectPrinter(c, value, emul);
  tell_printers_apart(c, emul);
}

void CRulePage::SelectPrinter(CSettingsCombo* c, const std::string& value, int emul) {
  auto same = [&](int index) { return ConfigSameMeaning("ptype", printer_entry_text(c, index), value, emul); };
  if (c->currentIndex() >= 0 && same(c->currentIndex())) return;
  for (int k = 0; k < c->count(); ++k)
    if (same(k)) {
      c->setCurrentIndex(k);
      return;
    }
  c->addItem(PageText(value), QByteArray::fromStdString(value));
  c->setCurrentIndex(c->count() - 1);
}

void CRulePage::Show() {
  if (!IsCreated()) return;
  shown_bytes_.resize(rows_.size());
  for (size_t i = 0; i < rows_.size(); ++i) {
    const PageRow& r = rows_[i];
    QWidget* w = controls_[i];
    if (!w || !Active(r)) continue;
    shown_bytes_[i] = values_[i];
    const QString v = PageText(values_[i]);
    if (auto* e = qobject_cast<QLineEdit*>(w)) {
      set_field_text(e, typing_limit(r), v);
    } else if (auto* c = qobject_cast<CSettingsCombo*>(w)) {
      if (r.ctl == Ctl::printer) {
        ShowPrinter(c, values_[i]);
      } else {
        if (c->isEditable()) c->lineEdit()->setMaxLength(std::max(typing_limit(r), int(v.size())));
        const int emul = CurrentEmulation();
        c->SetValue(v, r.object >= 0, [&](const QString& entry) {
          return ConfigSameMeaning(r.key, entry.toStdString(), values_[i], emul);
        });
      }
    } else if (auto* b = qobject_cast<QCheckBox*>(w)) {
      // A reading that is neither of the box's words shows partly checked
      // until the user clicks the box, which then sets or clears it.
      const bool own = values_[i] == "2";
      b->setTristate(own);
      b->setCheckState(own ? Qt::PartiallyChecked : values_[i] == "1" ? Qt::Checked : Qt::Unchecked);
    } else if (r.ctl == Ctl::radio) {
      int index = TextNumber(values_[i]);
      auto buttons = w->findChildren<QRadioButton*>();
      for (QRadioButton* rb : buttons) rb->setAutoExclusive(false);
      for (QRadioButton* rb : buttons) rb->setChecked(rb->objectName() == QString("%1_%2").arg(w->objectName()).arg(index));
      for (QRadioButton* rb : buttons) rb->setAutoExclusive(true);
    }
  }
}

void CRulePage::Read() {
  if (!IsCreated()) return;
  shown_bytes_.resize(rows_.size());
  const TextEncoding file = file_encoding(m_pDoc);
  for (size_t i = 0; i < rows_.size(); ++i) {
    const PageRow& r = rows_[i];
    QWidget* w = controls_[i];
    if (!w || !Active(r)) continue;
    if (auto* e = qobject_cast<QLineEdit*>(w)) {
      values_[i] = PageBytes(shown_bytes_[i], e->text(), true, file);
    } else if (auto* c = qobject_cast<CSettingsCombo*>(w)) {
      if (r.ctl == Ctl::printer)
        values_[i] = printer_entry_text(c, c->currentIndex());
      else
        values_[i] = PageBytes(shown_bytes_[i], c->Value(), c->isEditable(), file);
    } else if (auto* b = qobject_cast<QCheckBox*>(w)) {
      values_[i] = b->checkState() == Qt::PartiallyChecked ? "2" : b->isChecked() ? "1" : "0";
    } else if (r.ctl == Ctl::radio) {
      for (QRadioButton* rb : w->findChildren<QRadioButton*>())
        if (rb->isChecked()) values_[i] = rb->objectName().mid(w->objectName().size() + 1).toStdString();
    }
  }
}

std::string CRulePage::StoredDefault(size_t i) {
  const PageRow& r = rows_[i];
  // A box still showing a reading of its own keeps the key's text.
  if (values_[i] == "2" && (r.ctl == Ctl::on_off || r.ctl == Ctl::yes_no || r.ctl == Ctl::one_zero))
    return RecordKey(m_pConfig, r.key);
  bool on = values_[i] == "1";
  switch (r.ctl) {
    case Ctl::on_off: return on ? "on" : "off";
    case Ctl::yes_no: return on ? "yes" : "no";
    case Ctl::one_zero: return on ? "1" : "0";
    case Ctl::number_bit: {
      int n = TextNumber(RecordKey(m_pConfig, r.key));
      return std::to_string(on ? (n | 4) : (n & ~4));
    }
    default: return values_[i];
  }
}

std::string CRulePage::Stored(size_t row) { return StoredDefault(row); }

std::string CRulePage::StoredText(size_t row) {
  std::string text = Stored(row);
  if (text.size() > kConfigFieldHold) text.resize(kConfigFieldHold);
  return text;
}

void CRulePage::NoteShown() {
  Read();
  shown_.assign(rows_.size(), std::nullopt);
  for (size_t i = 0; i < rows_.size(); ++i)
    if (Active(rows_[i]) && rows_[i].ctl != Ctl::button) shown_[i] = StoredText(i);
}

bool CRulePage::UserChanged(size_t i, const std::string& text) const {
  if (shown_.size() != rows_.size()) return text != RecordKey(m_pConfig, rows_[i].key);
  return shown_[i] && text != *shown_[i];
}

std::string CRulePage::Value(const char* key) const {
  size_t i = RowIndex(key);
  if (i >= rows_.size()) return {};
  const_cast<CRulePage*>(this)->Read();
  return values_[i];
}

void CRulePage::SetValue(const char* key, const std::string& v) {
  size_t i = RowIndex(key);
  if (i >= rows_.size()) return;
  Read();
  values_[i] = v;
  Show();
}

void CRulePage::OnInitDialog() {
  CConfigPage::OnInitDialog();
  if (!m_pConfig) return;
  Load();
  // Object lists start without a selection: the values select after the
  // refill.
  for (size_t i = 0; i < rows_.size(); ++i)
    if (rows_[i].object >= 0)
      if (auto* c = qobject_cast<CSettingsCombo*>(controls_[i])) c->setCurrentIndex(-1);
  refreshing_ = true;
  RefreshLists();
  refreshing_ = false;
  NoteShown();
}

void CRulePage::RefreshLists() {
  if (!IsCreated()) return;
  // Called on its own (after an editor ran, or for another terminal) the
  // page keeps what its controls hold. A row the user has not changed
  // stays unchanged whatever its new list makes of it: the page notes it
  // afresh once it shows the new lists (a printer name of another
  // terminal's list that stands for another code, a row the new terminal
  // uses that the old one did not), so that leaving the page stores only
  // what the user changed.
  const bool noted = !refreshing_ && shown_.size() == rows_.size();
  std::vector<bool> renote(rows_.size(), false);
  if (!refreshing_) Read();
  for (size_t i = 0; noted && i < rows_.size(); ++i) {
    if (!Active(rows_[i]) || rows_[i].ctl == Ctl::button) continue;
    if (!shown_[i]) LoadRow(i);  // a row the terminal did not use until now: the record's value
    renote[i] = !shown_[i] || !UserChanged(i, StoredText(i));
  }
  int emul = CurrentEmulation();
  for (size_t i = 0; i < rows_.size(); ++i) {
    const PageRow& r = rows_[i];
    auto* c = qobject_cast<CSettingsCombo*>(controls_[i]);
    if (!c || r.ctl == Ctl::printer) continue;
    if (!Active(r)) {
      c->clear();  // a row this terminal does not use offers nothing
      continue;
    }
    if (r.object >= 0) {
      FillObjectCombo(c, ObjectList(ObjectKind(r.object)));
      if (c->Sorted()) {
        // Re-added in order.
        std::vector<QString> names;
        for (int k = 0; k < c->count(); ++k) names.push_back(c->itemText(k));
        c->clear();
        for (const QString& n : names) c->AddEntry(n);
      }
      continue;
    }
    c->clear();
    if (r.host_keys)
      for (const std::string& k : HostKeys(emul)) c->AddEntry(QString::fromStdString(k));
    for (const std::string& e : split_entries(r.entries)) c->AddEntry(QString::fromStdString(e));
    FillList(r, c);
  }
  // An empty value shows the row's default; the record keeps what it has
  // until the user chooses (a value the list lacks is an entry of its
  // own, CSettingsCombo::SetValue).
  for (size_t i = 0; i < rows_.size(); ++i) {
    const PageRow& r = rows_[i];
    if (!r.reset || !controls_[i] || !Active(r) || !values_[i].empty()) continue;
    values_[i] = r.reset;
  }
  AfterRefresh();
  Show();
  if (!noted) return;
  Read();
  for (size_t i = 0; i < rows_.size(); ++i)
    if (renote[i] || !Active(rows_[i]))
      shown_[i] = Active(rows_[i]) && rows_[i].ctl != Ctl::button ? std::optional(StoredText(i)) : std::nullopt;
}

void CRulePage::UpdateControls() {
  if (!IsCreated()) return;
  for (size_t i = 0; i < rows_.size(); ++i)
    if (rows_[i].emul != EM_ALL && controls_[i])
      EnableControl(controls_[i], EmulationIn(rows_[i].emul, CurrentEmulation()));
  ApplyRules();
  FollowBoxes();
}

bool CRulePage::OnKillActive() {
  if (!m_pConfig || !IsCreated()) return true;
  Read();
  std::vector<std::pair<size_t, std::string>> out;
  for (size_t i = 0; i < rows_.size(); ++i)
    if (Active(rows_[i]) && rows_[i].ctl != Ctl::button) out.emplace_back(i, StoredText(i));
  // A typed value the hand-held cannot read whole refuses the page: its
  // loader ends a value at the first ";", and takes what follows for
  // nothing or for another key; and typed text goes in the encoding of the
  // value's (or the file's) text.
  for (auto& [i, text] : out) {
    const Ctl c = rows_[i].ctl;
    if ((c != Ctl::edit && c != Ctl::password && c != Ctl::editable) || !UserChanged(i, text)) continue;
    const bool noted = shown_.size() == rows_.size() && shown_[i];
    const std::string before = noted ? *shown_[i] : RecordKey(m_pConfig, rows_[i].key);
    const auto refusal = FieldRefusal({FieldName(rows_[i]), ";", 0, file_encoding(m_pDoc)}, before, text);
    if (!refusal) continue;
    // The user's change stands, unstored: the document is modified.
    if (m_pDoc) m_pDoc->SetModifiedFlag();
    RefuseField(*refusal, kCorvalaTitle, controls_[i]);
    return false;
  }
  // Values as they would be stored, compared in the page's order with what
  // the page showed: the first one the user changed marks the document, and
  // only the rows the user changed go into the record.
  const TermConfig before = *m_pConfig;
  std::vector<size_t> stored;
  for (auto& [i, text] : out) {
    if (!UserChanged(i, text)) continue;
    if (stored.empty() && m_pDoc) m_pDoc->SetModifiedFlag();
    StoreKey(m_pConfig, rows_[i].key, text);
    stored.push_back(i);
  }
  AfterStore(stored);
  // What the hand-held would not take as the page shows it refuses the
  // page, the record as it was; the user's change stands, unstored.
  if (!stored.empty() && RefuseMisread(before)) {
    *m_pConfig = before;
    return false;
  }
  shown_.assign(rows_.size(), std::nullopt);
  for (auto& [i, text] : out) shown_[i] = text;
  return true;
}

std::string CRulePage::FieldName(const PageRow& r) const {
  if (r.name) return r.name;
  std::string label = r.label;
  while (!label.empty() && (label.back() == ':' || label.back() == ' ')) label.pop_back();
  return label.empty() ? std::string(r.key) : label;
}

void CRulePage::Refuse(const std::string& text, size_t row) {
  plat::message_box(text, kCorvalaTitle, plat::MB_OK | plat::MB_ICONEXCLAMATION);
  if (row < controls_.size() && controls_[row]) controls_[row]->setFocus();
}

bool CRulePage::RefuseMisread(const TermConfig& before) {
  if (!m_pDoc) return false;
  const std::vector<ConfigMisread> misreads =
      ConfigMisreads(m_pDoc->m_file, before, *m_pConfig, m_pDoc->ViewEmulation());
  if (misreads.empty()) return false;
  const ConfigMisread& m = misreads.front();
  size_t row = RowIndex(m.key.c_str());
  if (row >= rows_.size() || !Active(rows_[row])) row = RowIndex(m.rule_key.c_str());
  Refuse(MisreadText(m), row);
  return true;
}

std::string CRulePage::MisreadText(const ConfigMisread& m) const {
  const size_t row = RowIndex(m.key.c_str());
  const std::string field = row < rows_.size() ? FieldName(rows_[row]) : m.key;
  const auto text = [](const std::string& bytes) { return PageText(bytes).toStdString(); };
  const std::string value = text(m.value), reads = text(m.reads);
  std::string rule;
  if (!m.rule_key.empty()) {
    const size_t r = RowIndex(m.rule_key.c_str());
    rule = r < rows_.size() && Active(rows_[r]) ? " while " + FieldName(rows_[r]) + " is " + text(m.rule_value)
                                                 : " while the file sets " + m.rule_key + "=" + text(m.rule_value);
  }
  switch (m.why) {
    case ConfigMisread::Why::refused:
      return field + ": the terminal does not take \"" + value + "\"; it would keep \"" + reads + "\".";
    case ConfigMisread::Why::cut:
      return field + ": the terminal keeps only the first " + std::to_string(m.kept) + " characters of \"" + value +
             "\".";
    case ConfigMisread::Why::not_number:
      return field + ": \"" + value + "\" is no number; the terminal would read " + reads + ".";
    case ConfigMisread::Why::ruled:
      return field + ": the terminal would read " + reads + ", not " + value + (rule.empty() ? "" : "," + rule) + ".";
    case ConfigMisread::Why::unused:
      return field + ": the terminal does not use it" + rule + ".";
  }
  return field;
}

void CRulePage::ShowControl(const char* name, bool show) {
  for (QString n : {QString(name), QString(name) + "_label", QString(name) + "_edit"})
    if (QWidget* w = findChild<QWidget*>(n)) w->setVisible(show);
}

void CRulePage::EnableNamed(const char* name, bool enable) { EnableControl(Control(name), enable); }

bool CRulePage::CheckField(const char* key) {
  size_t i = RowIndex(key);
  if (i >= rows_.size()) return true;
  const PageRow& r = rows_[i];
  auto* e = qobject_cast<QLineEdit*>(controls_[i]);
  if (!e || r.hi < r.lo) return true;
  int n = TextNumber(e->text().toStdString());
  if (n >= r.lo && n <= r.hi) return true;
  ReportRange(i);
  return false;
}

void CRulePage::ReportRange(size_t i) {
  plat::message_box(rows_[i].message ? rows_[i].message : "", kCorvalaTitle, plat::MB_OK | plat::MB_ICONEXCLAMATION);
  if (controls_[i]) controls_[i]->setFocus();
}

bool CRulePage::eventFilter(QObject* watched, QEvent* e) {
  if (e->type() == QEvent::FocusOut) {
    for (size_t i = 0; i < rows_.size(); ++i)
      if (controls_[i] == watched) {
        // After the focus has moved: the message then takes it back.
        std::string key = rows_[i].key;
        QTimer::singleShot(0, this, [this, key] { CheckField(key.c_str()); });
      }
  }
  return CConfigPage::eventFilter(watched, e);
}

void CRulePage::EditObject(const char* key) {
  size_t i = RowIndex(key);
  if (i >= rows_.size() || !TheApp()) return;
  const PageRow& r = rows_[i];
  auto* c = qobject_cast<CSettingsCombo*>(controls_[i]);
  std::string name = c ? c->Value().toStdString() : values_[i];
  if (r.editor == ObjectEditor::text) {
    TheApp()->EditObjectFile(name, ObjectExtension(ObjectKind(r.object)));
    return;
  }
  TheApp()->RunAndWait(
      EditorCommand(r.editor, name, ProfileString("Manufacturer", "*"), ProfileString("Terminal", "*")));
}
