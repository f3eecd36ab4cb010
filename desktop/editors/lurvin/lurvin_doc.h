// The decode-settings document: the option table with its added rows, and
// the file it was read from, kept as its own lines.
//
// Emptying the document (before New and Open) forgets the file, resets the
// table for the application's maker and model and empties the view; Open
// then reads the file: its lines are kept and the table takes the values
// the hand-held reads from them (a later change of terminal keeps the
// values). Before New, Open and closing, the view's values are taken over
// first, so that the question about saving sees every change; Save takes
// them over and writes the file: a document read from a file is written
// back as read with only the user's changes made (CDecodeTable::KeptText);
// a new one is written whole (CDecodeTable::SdcText). Once saved, the
// document is what it wrote, read again as an opened file.
#pragma once
#include <optional>

#include "decode_table.h"
#include "document.h"
#include "sdc_file.h"

class CLurvinView;

class CLurvinDoc : public CDocument {
 public:
  CDecodeTable m_table;
  // The file the document was read from (or last saved to); none for a
  // new document.
  std::optional<CSdcFile> m_file;
  CLurvinView* m_view = nullptr;

  // The document was read from a file: a reset of the table keeps values.
  bool FromFile() const { return m_file.has_value(); }
  // Resets the table for the application's terminal (CDecodeTable::Reset)
  // and gives it the file's values again.
  void ResetTable();
  // Sets back, with a box that names them, the changes that the hand-held
  // could not read as made from the document's file (its limit of 64
  // options would move over the file's own options); true when there were
  // any.
  bool SetBackUntakeable();

  void DeleteContents() override;
  bool OnNewDocument() override;
  bool OnOpenDocument(const std::string& path) override;
  bool OnSaveDocument(const std::string& path) override;
  bool SaveModified() override;
  bool Serialize(const std::string& path, bool storing) override;
};
