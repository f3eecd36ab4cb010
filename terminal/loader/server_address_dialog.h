// The dialog "Enter Server IP Address" that asks the user for the load
// server when none is stored and discovery found none: four boxes of at
// most three characters (id103, id106, id105, id107, the first to the
// fourth number), OK and Cancel.
//
// AskServerAddress shows it unless the Velmar key's ShowDialog is 0. On OK
// each box is read as an unsigned number and the four are joined with ".":
// an address that converts and is not 0 is stored as the load server's;
// 0.0.0.0 stores ShowDialog "0", so that later loads do not ask; one that
// does not convert (a number above 255, or 255.255.255.255) counts as no
// answer and changes nothing. What OK stores is stored before the dialog
// closes: one the store does not take is said with its cause, and the
// dialog stays open with the address.
#pragma once
#include <QDialog>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace Ui {
class ServerAddress;
}

namespace loader {

class KavadropClient;

class ServerAddressDialog : public QDialog {
 public:
  // Keeps what OK gives (the boxes as a dotted text): empty when it did,
  // else the text of the box that says why not (the dialog stays open).
  using Keep = std::function<std::string(const std::string& text)>;
  explicit ServerAddressDialog(Keep keep = {}, QWidget* parent = nullptr);
  ~ServerAddressDialog() override;
  // The boxes as a dotted address text ("0.0.0.0" when they are empty).
  std::string address_text() const;
  void accept() override;

 private:
  std::unique_ptr<Ui::ServerAddress> ui_;
  Keep keep_;
};

// 1 with *address set (network order) when the user gave an address.
int AskServerAddress(KavadropClient& client, uint32_t* address);

}  // namespace loader
