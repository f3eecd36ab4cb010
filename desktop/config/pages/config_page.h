// The base of every settings page of the configuration manager, and the
// program's current emulation code.
//
// A page edits a group of keys of the document's record in place: when its
// controls are made (OnInitDialog) it finds the document of the main frame
// (never one of the splash window, which may stand first among the windows
// while the frame is made) and keeps pointers to it and to its record, loads
// its controls from the record, and stores them back when it is left
// (OnKillActive), marking the document modified at the first difference.
// Every time the page is shown it applies its enabling rules
// (UpdateControls); the view calls Reload when the record changed under the
// page and RefreshLists when the object files or the terminal changed.
#pragma once
#include <QString>
#include <initializer_list>

#include "propsheet.h"
#include "termconfig.h"

class CCorvalaDoc;

// The current emulation code of the application (100 vt100, 220 vt220, 700
// hp700, 3270, 5250); the view keeps it equal to its own and to the profile.
int CurrentEmulation();
void SetCurrentEmulation(int code);

class CConfigPage : public CPropertyPage {
  Q_OBJECT

 public:
  // A page on the form of dialog `dialog_id`, with the tab title `caption`.
  CConfigPage(int dialog_id, const QString& caption);

  int DialogId() const { return dialog_id_; }

  CCorvalaDoc* m_pDoc = nullptr;
  TermConfig* m_pConfig = nullptr;

  // The base finds the document; pages load their controls after it.
  void OnInitDialog() override;
  // The page becomes the current one: its rules apply (pages that override
  // this call the base).
  bool OnSetActive() override;
  // Enables, disables or hides controls by the terminal and emulation;
  // nothing in the base.
  virtual void UpdateControls() {}
  // Loads the controls from the record again.
  virtual void Reload() { OnInitDialog(); }
  // Refills the page's lists.
  virtual void RefreshLists() = 0;

  // Enables `control` (and the label whose buddy it is) when the current
  // emulation is one of `codes`, else disables it.
  static void EnableForEmulations(QWidget* control, std::initializer_list<int> codes);
  // The same for a control of this page named by its object name.
  void EnableForEmulations(const char* control, std::initializer_list<int> codes);
  // Enables or disables a control and the label whose buddy it is.
  static void EnableControl(QWidget* control, bool enable);

 protected:
  void showEvent(QShowEvent* e) override;

 private:
  int dialog_id_;
};
