// The Servers dialog (Settings > Servers...) and the Server Properties
// dialog that edits one entry of the server list (server_list.h).
//
// Servers shows the list of `velmar.srv` of the configuration home as rows of
// a list (Server Name, IP Address, IP Port, Terminal Type); the rows are the
// only copy of the list while it is open. Add, Edit, Delete, Up and Down
// change the rows, Load... replaces them from a `.svr` file, Save As...
// writes them to one, OK writes them to `velmar.srv` (an empty list deletes
// it) and closes, Cancel drops them. A file that cannot be written (or
// deleted) is named in a box with the cause; after OK the dialog then stays
// open with its rows, for OK to be tried again. Button rules (UpdateServerButtons): Up off on the
// first row or without a selection; Down off on the last row, without a
// selection or with no rows; Add off at 12 rows; Edit and Delete off
// without rows.
//
// Server Properties checks on OK, in this order: a name, an address that
// the terminal takes (serverlist::read_address: "10.0.0.1 " is taken, as
// the terminal connects to 10.0.0.1; not 255.255.255.255), a port; then
// each field by its reader's rule (ServerFieldRule: no separator that would
// end it, no more than the terminal's record keeps, typed text in the
// encoding of the list's text), and the entry's line as the terminal would
// read it (CServerList::LineRefusal), each refusal a box naming the field.
// Fields show the file's bytes as the field text does (field_text.h), and
// what the user did not type keeps its bytes. Lookup resolves the name to
// its first IPv4 address.
#pragma once
#include <QAbstractTableModel>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dialog.h"
#include "server_list.h"

namespace Ui {
class ServersDlg;
class ServerPropDlg;
}  // namespace Ui

// The rows of the Servers dialog: the entries of the list file being
// edited, which keeps the file's own lines (server_list.h).
class CServerListModel : public QAbstractTableModel {
 public:
  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

  const std::vector<ServerEntry>& Rows() const { return list_.Entries(); }
  const CServerList& List() const { return list_; }
  void SetList(CServerList list);
  void SetRow(int row, const ServerEntry& e);
  void Append(const ServerEntry& e);
  void Remove(int row);
  void Swap(int a, int b);

 private:
  CServerList list_;
};

class QAbstractButton;
class QTreeView;

// A server list view with its Add, Edit (also a double click), Delete, Up and
// Down buttons and their rules (see above): the Servers dialog and the
// configuration wizard's Host Network Settings page each hold one.
class CServerListEditor : public QObject {
 public:
  struct Buttons {
    QAbstractButton *add, *edit, *remove, *up, *down;
  };
  CServerListEditor(QTreeView* list, Buttons buttons, QWidget* parent);

  const std::vector<ServerEntry>& Rows() const { return model_.Rows(); }
  // The list file being edited, with its lines.
  const CServerList& List() const { return model_.List(); }
  // Whether the rows differ from the file read at Open (an edit, or a list
  // file loaded in their place).
  bool Modified() const { return loaded_ || model_.List().Changed(); }
  // The four columns' widths, the rows of `velmar.srv` (none when it cannot
  // be read), the first row selected, the buttons' rules.
  void Open();
  // Replaces the rows with a list file's entries and lines (none when it
  // cannot be read).
  void ReadServerList(const std::string& host_path);
  void UpdateServerButtons();
  int Selected() const;
  void Select(int row);

 private:
  void OnAdd();
  void OnEdit();
  void OnDelete();
  void OnMove(int by);

  QTreeView* list_;
  Buttons buttons_;
  QWidget* parent_;
  CServerListModel model_;
  bool loaded_ = false;
};

class CServerPropDlg : public CDialog {
  Q_OBJECT

 public:
  explicit CServerPropDlg(QWidget* parent = nullptr);
  ~CServerPropDlg() override;

  std::string m_name, m_address, m_port, m_type;
  // The encoding of the list's text, and the check of the entry's line
  // (none: every entry is taken).
  TextEncoding m_encoding = TextEncoding::unknown;
  std::function<std::optional<ServerRefusal>(const ServerEntry&)> m_lineCheck;

  // The address check of OK: what the terminal's reader takes.
  static bool ValidAddress(const std::string& address);

 protected:
  void OnInitDialog() override;
  void OnOK() override;

 private:
  void OnLookup();
  QWidget* FieldControl(ServerField field) const;
  std::unique_ptr<Ui::ServerPropDlg> ui_;
};

class CServersDlg : public CDialog {
  Q_OBJECT

 public:
  explicit CServersDlg(QWidget* parent = nullptr);
  ~CServersDlg() override;

  // Replaces the rows with a list file's entries (none when it cannot be read).
  void ReadServerList(const std::string& host_path);
  // Writes the list to a file (the lines it was read with, those of changed
  // rows rewritten); shows "Unable to create file: ", `shown` and the cause
  // when that fails.
  bool WriteServerList(const std::string& host_path, const std::string& shown);
  void UpdateServerButtons() { editor_->UpdateServerButtons(); }
  const std::vector<ServerEntry>& Rows() const { return editor_->Rows(); }

 protected:
  void OnInitDialog() override;
  void OnOK() override;

 private:
  void OnLoad();
  void OnSaveAs();

  std::unique_ptr<Ui::ServersDlg> ui_;
  std::unique_ptr<CServerListEditor> editor_;
};
