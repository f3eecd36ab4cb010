// The lists that choose a terminal, shared by the Terminal Loader and the
// configuration wizard: makers, models and radios of the catalogue's
// offered sections (ChoiceMakers, ChoiceModels and ChoiceRadios of
// catalogue.h), and the serial ports of the machine.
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

// Fills a list with `items` and selects `current` (without regard to case
// when `ignore_case`); when it is not there the first item is selected and
// becomes the choice. Each entry shows its catalogue text as the field text
// does and stands for its bytes (FieldEntryBytes).
void FillChoiceList(QListWidget* list, const std::vector<std::string>& items, std::string& current,
                    bool ignore_case = false);

void FillSerialPorts(QComboBox* combo);
// Selects the entry "COM<port + 1>"; returns its index, -1 when there is none.
int SelectSerialPort(QComboBox* combo, int port);
