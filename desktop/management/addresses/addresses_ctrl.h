// The address-pool control: a hidden widget with the seven methods through
// which the management server takes and frees pool addresses and the
// management control edits a pool (address_pool.h holds the store).
//
// Addresses are network-order uint32_t; lists are pairs of texts. Method
// failures that the original raised as automation errors throw
// addresses::AutomationError (2112) to the caller; so does a pool that the
// store does not take (SaveAddressesToRegistry, FreeAddress): "Unexpected
// Failure while saving address entries" with the cause below it.
//
// CAddressDlg is dialog 139 "Segment Address Assignments": the pool as a
// list of checkable addresses (checked = assigned), a range to add, and the
// remove and select buttons. Opened by AddressDialog, its OK stores the
// pool, and when the store does not take it, says so with the cause and
// stays open.
#pragma once
#include <QWidget>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "address_pool.h"
#include "dialog.h"

namespace Ui {
class AddressDlg;
}

class CAddressDlg : public CDialog {
  Q_OBJECT

 public:
  // `store`: OK stores the result as the agent's pool (`entries` being the
  // pool as read); else it only keeps it (Result()).
  CAddressDlg(uint32_t agent, uint32_t mask, std::vector<addresses::Entry> entries, bool store,
              QWidget* parent = nullptr);
  ~CAddressDlg() override;
  // The entries as OK left them (checked ones bound, the rest free).
  const std::vector<addresses::Entry>& Result() const { return result_; }

 protected:
  void OnInitDialog() override;
  void OnOK() override;

 private:
  void OnAdd();
  void Fill();
  // The list's rows (address, MAC text) and their check marks as they stand.
  void ReadRows(std::vector<addresses::Entry>& rows, std::vector<bool>& checked) const;
  void AddRow(const addresses::Entry& e, bool checked);
  Ui::AddressDlg* ui_;
  uint32_t agent_, mask_;
  bool store_;
  std::vector<addresses::Entry> entries_, result_;
};

class CAddressesCtrl : public QWidget {
  Q_OBJECT

 public:
  explicit CAddressesCtrl(QWidget* parent = nullptr);

  void AddressDialog(uint32_t agent, uint32_t mask);
  void FreeAddress(uint32_t agent, uint32_t address);
  int32_t GetNextAddress(uint32_t agent, std::span<const uint8_t> mac);
  void SaveAddressesToRegistry(uint32_t agent, const std::vector<std::string>& list);
  void LoadAddressesFromRegistry(uint32_t agent, std::vector<std::string>& list);
  void GetAddressesFromDialog(uint32_t agent, std::vector<std::string>& list);
  int AddressDialogNoInit(uint32_t agent, uint32_t mask, const std::vector<std::string>& list);

 private:
  std::vector<addresses::Entry> kept_;  // of the last AddressDialogNoInit
};
