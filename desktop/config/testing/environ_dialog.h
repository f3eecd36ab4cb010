// The New-Environ Settings dialog as a test drives it in-process (on the
// GUI thread): its controls by name, the rows in view as text, and the steps
// a person takes (a scope, an address, a variable and a value, then Set; a
// row selected; the Delete key).
#pragma once
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>
#include <filesystem>
#include <optional>
#include <string>

#include "machine_fixture.h"
#include "new_environ_dlg.h"

namespace corvtest {

// An environment file as a table row gives it: its text, or no file.
inline void put_environ_file(const std::filesystem::path& file, const std::optional<std::string>& text) {
  std::filesystem::remove(file);
  if (text) zeltest::write_text(file, *text);
}
inline std::optional<std::string> environ_file(const std::filesystem::path& file) {
  if (!std::filesystem::exists(file)) return std::nullopt;
  return zeltest::read_text(file);
}

struct EnvironDlg : CNewEnvironDlg {
  using CNewEnvironDlg::OnInitDialog;
  using CNewEnvironDlg::OnOK;
  template <typename T = QWidget>
  T* c(const char* id) {
    return findChild<T*>(id);
  }
  // The rows in view, "key|variable|value" a row, as shown.
  std::string rows() {
    std::string out;
    auto* l = c<QTreeWidget>("m_list");
    for (int i = 0; i < l->topLevelItemCount(); ++i) {
      QTreeWidgetItem* it = l->topLevelItem(i);
      out += (it->text(0) + "|" + it->text(1) + "|" + it->text(2)).toStdString() + "\n";
    }
    return out;
  }
  void show_all() { c<QCheckBox>("m_showAll")->setChecked(true); }
  // Types a value (replacing the field's text; none: nothing typed) and
  // presses Set.
  void set_value(const char* value) {
    if (value) c<QLineEdit>("m_value")->setText(QString::fromUtf8(value));
    c<QPushButton>("m_set")->click();
  }
  void set(bool terminal, const char* address, const char* variable, const char* value) {
    c<QRadioButton>(terminal ? "m_terminal" : "m_common")->setChecked(true);
    if (terminal) c<QLineEdit>("m_address")->setText(address);
    c<QComboBox>("m_variable")->setEditText(QString::fromUtf8(variable));
    set_value(value);
  }
  void select(int row) {
    auto* l = c<QTreeWidget>("m_list");
    l->clearSelection();
    l->setCurrentItem(l->topLevelItem(row));
  }
  void press_delete() {
    QKeyEvent key(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
    QApplication::sendEvent(c<QTreeWidget>("m_list"), &key);
  }
};

}  // namespace corvtest
