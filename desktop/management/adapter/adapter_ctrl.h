// The adapter control: a hidden widget through which the management server
// and the management control choose the desktop's network adapter and read
// its IP settings and MAC address (adapter_list.h has the system side).
//
//   AdapterDialog   dialog 202 "Select Adapter" (CSelectAdapterDlg); OK saves
//                   the choice when its IP settings can be read, and stays
//                   open with a box naming the cause when the store does
//                   not take it; true once a choice is saved
//   GetAdapter      the saved choice; on a first start the first adapter with
//                   an address a UDP socket binds to, saved: false when the
//                   store does not take it (the adapter is given all the
//                   same, and Failure() says why it was not saved)
//   GetIPConfig     address, mask and gateway of the saved adapter as dotted texts
//   GetMACAddr      its six MAC bytes (empty when none is saved)
//
// Callers hold the named mutex "AdapterMutex" (10 s) around reads of the
// settings, as the server and the management control do.
#pragma once
#include <QDialog>
#include <QWidget>
#include <cstdint>
#include <string>
#include <vector>

#include "adapter_list.h"
#include "dialog.h"

inline constexpr const char* kAdapterMutex = "AdapterMutex";

namespace Ui {
class SelectAdapterDlg;
}

class CSelectAdapterDlg : public CDialog {
  Q_OBJECT

 public:
  CSelectAdapterDlg(std::vector<adapter::AdapterInfo> adapters, std::string selected, QWidget* parent = nullptr);
  ~CSelectAdapterDlg() override;
  // The chosen adapter after OK.
  const adapter::AdapterInfo& Chosen() const { return chosen_; }

 protected:
  void OnInitDialog() override;
  void OnOK() override;

 private:
  Ui::SelectAdapterDlg* ui_;
  std::vector<adapter::AdapterInfo> adapters_;
  std::string selected_;
  adapter::AdapterInfo chosen_;
};

class CAdapterCtrl : public QWidget {
  Q_OBJECT

 public:
  explicit CAdapterCtrl(QWidget* parent = nullptr);

  bool AdapterDialog(std::string& name, std::string& link);
  bool GetAdapter(std::string& name, std::string& link);
  bool GetIPConfig(std::string& address, std::string& mask, std::string& gateway);
  std::vector<uint8_t> GetMACAddr();
  // Why the last GetAdapter did not save its choice ("Error saving adapter
  // settings [1013]\n(File too large)"); empty when it did.
  const std::string& Failure() const { return failure_; }

 private:
  std::string failure_;
};
