// The lists that choose a terminal (see terminal_choice.h).
#include "terminal_choice.h"

#include <QComboBox>
#include <QListWidget>
#include <algorithm>
#include <cstdlib>

#include "field_text.h"
#include "platform/registry.h"
#include "platform/serial.h"
#include "platform/machine.h"

// Rebuilds the choice lists and the port box from scratch, then settles what is selected.
// FillChoiceList reports its pick back through `current`, so a caller can go on to fill a list
// that depends on it. SelectSerialPort searches the entries FillSerialPorts added, so it has to
// run after it.
void FillChoiceList(QListWidget* list, const std::vector<std::string>& items, std::string& current, bool ignore_case) {
  // Clearing and reselecting run no handlers of the list's signals; the caller refreshes whatever
  // depends on the choice.
  QSignalBlocker block(list);
  list->clear();
  int pick = -1;
  for (size_t i = 0; i < items.size(); ++i) {
    AddFieldEntry(list, items[i]);  // the catalogue's bytes, whatever their encoding
    bool same = ignore_case ? plat::name_equal(items[i], current) : items[i] == current;
    if (same && pick < 0) pick = static_cast<int>(i);
  }
  if (pick < 0 && !items.empty()) pick = 0;
  // Even a match is written back: with `ignore_case`, "symbol" becomes the catalogue's "Symbol".
  // Empty `items` leave `current` untouched.
  if (pick >= 0) current = items[size_t(pick)];
  list->setCurrentRow(pick);
}

void FillSerialPorts(QComboBox* combo) {
  combo->clear();
  std::vector<std::pair<std::string, int>> ports;
  auto values = plat::reg::values(plat::HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM");
  if (values.status() == plat::ERROR_SUCCESS) {
    for (const plat::reg::Value& v : values) {
      std::optional<std::string> data = v.as_string();
      // The original read names and data of up to 100 bytes.
      if (!data || v.name.size() >= 100 || data->size() >= 100 || data->compare(0, 3, "COM") != 0) continue;
      ports.emplace_back(*data, std::atoi(data->c_str() + 3) - 1);
    }
  } else if (auto map = plat::serial_map()) {
    // No device map in the registry: the ports this machine maps to ttys.
    for (const plat::SerialMapping& m : *map)
      if (m.name.size() > 3 && plat::name_equal(std::string_view(m.name).substr(0, 3), "COM"))
        ports.emplace_back("COM" + m.name.substr(3), std::atoi(m.name.c_str() + 3) - 1);
  }
  if (ports.empty())
    for (int i = 0; i < 4; ++i) ports.emplace_back("COM" + std::to_string(i + 1), i);
  // Names sort as text, so COM10 comes before COM2.
  std::sort(ports.begin(), ports.end());
  for (const auto& [name, number] : ports) combo->addItem(QString::fromStdString(name), number);
}

int SelectSerialPort(QComboBox* combo, int port) {
  // The whole text must match: port 1 finds "COM2", never "COM20".
  int index = combo->findText(QString("COM%1").arg(port + 1));
  combo->setCurrentIndex(index);
  return index;
}
