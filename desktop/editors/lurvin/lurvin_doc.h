// The decode-settings document: the option table with its added rows and
// extra settings, read from and written to one ".sdc" file by path.
//
// Emptying the document (before New and Open) forgets that it was read from
// a file, resets the table for the application's maker and model, empties
// the view and drops the extra settings; Open then reads the file and notes
// that the document came from one (a later change of terminal keeps the
// values). Before New, Open and closing, the view's values are taken over
// first, so that the question about saving sees every change; Save takes
// them over and writes the file.
#pragma once
#include "decode_table.h"
#include "document.h"

class CLurvinView;

class CLurvinDoc : public CDocument {
 public:
  CDecodeTable m_table;
  // The document was read from a file: a reset of the table keeps values.
  bool m_fromFile = false;
  CLurvinView* m_view = nullptr;

  void DeleteContents() override;
  bool OnNewDocument() override;
  bool OnOpenDocument(const std::string& path) override;
  bool OnSaveDocument(const std::string& path) override;
  bool SaveModified() override;
  bool Serialize(const std::string& path, bool storing) override;
};
