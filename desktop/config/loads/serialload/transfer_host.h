// What the File Transfer dialog gives the worker of a serial transfer kind:
// its status line, its file line, its progress bar and its cancel flag, all safe to use from
// the worker thread (the dialog forwards them to the window thread).
#pragma once
#include <string>

class TransferHost {
 public:
  virtual ~TransferHost() = default;
  virtual void SetStatus(const std::string& text) = 0;
  // The file being moved (the dialog's file line); hosts without one ignore it.
  virtual void SetFileText(const std::string& /*text*/) {}
  virtual void SetProgress(int percent) = 0;
  // Why the transfer failed (the step and what names the cause), for the
  // failure message; hosts without one ignore it.
  virtual void SetCause(const std::string& /*text*/) {}
  virtual bool CancelRequested() = 0;
};
