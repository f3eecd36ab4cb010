// One entry of a transfer list, and the list that the configuration manager
// hands to the Terminal Loader and the transfer kinds.
//
// An entry is a file (any kind but 2; the load procedures use 1): its path on
// the desktop, relative to the configuration home, and the name it gets on
// the terminal (possibly with a sub-folder in front, "\" separated); or a
// command (kind 2): the command line in the target. A list is built and
// owned by its caller; a transfer reads it and never changes it.
#pragma once
#include <string>
#include <vector>

// Entry kinds the lists use.
enum : int { TRANSFER_RECEIVE = 0, TRANSFER_FILE = 1, TRANSFER_COMMAND = 2 };

class CTransferFile {
 public:
  // The target is the source when none is given.
  CTransferFile(std::string source, std::string target, int kind)
      : m_kind(kind), m_target(target.empty() ? source : std::move(target)), m_source(std::move(source)) {}

  bool IsCommand() const { return m_kind == TRANSFER_COMMAND; }
  bool operator==(const CTransferFile&) const = default;

  int m_kind;
  std::string m_target;
  std::string m_source;
};

using CTransferList = std::vector<CTransferFile>;
