// The lists that choose a terminal, shared by the Terminal Loader and the
// configuration wizard: makers, models and radios of the catalogue's
// offered sections (OfferedSections), and the serial ports of the machine.
//
// Makers: each maker once, in catalogue order, except those beginning with
// "*". Models of a maker (compared exactly): each once, except those
// beginning with "*" or "~". Radios of a maker and model (or model "*"):
// each once, except those beginning with "*".
//
// Serial ports: each value of the registry key HARDWARE\DEVICEMAP\SERIALCOMM
// whose data begins with "COM", else the ports the machine's serial map
// names, else COM1 to COM4; shown by name, sorted, with the port number
// (the number after "COM" minus 1) as item data.
#pragma once
#include <string>
#include <vector>

#include "catalogue.h"

class QComboBox;
class QListWidget;

std::vector<std::string> ChoiceMakers(const std::vector<CatalogueHeader>& headers);
std::vector<std::string> ChoiceModels(const std::vector<CatalogueHeader>& headers, const std::string& maker);
std::vector<std::string> ChoiceRadios(const std::vector<CatalogueHeader>& headers, const std::string& maker,
                                      const std::string& model);

// Fills a list with `items` and selects `current` (without regard to case
// when `ignore_case`); when it is not there the first item is selected and
// becomes the choice. Each entry shows its catalogue text as the field text
// does and stands for its bytes (FieldEntryBytes).
void FillChoiceList(QListWidget* list, const std::vector<std::string>& items, std::string& current,
                    bool ignore_case = false);

void FillSerialPorts(QComboBox* combo);
// Selects the entry "COM<port + 1>"; returns its index, -1 when there is none.
int SelectSerialPort(QComboBox* combo, int port);
