// The decode-settings document (see lurvin_doc.h).
#include "lurvin_doc.h"

#include "field_text.h"
#include "frame.h"
#include "lurvin_app.h"
#include "lurvin_view.h"
#include "platform/files.h"
#include "platform/msgbox.h"

namespace {

void Box(const std::string& text) {
  plat::message_box(text, "DovaClient Decoder Control", plat::MB_OK | plat::MB_ICONEXCLAMATION);
}

}  // namespace

void CLurvinDoc::ResetTable() {
  CLurvinApp* app = TheLurvinApp();
  m_table.Reset(app ? app->m_maker : std::string(), app ? app->m_model : std::string(), FromFile());
  if (m_file) m_table.ApplyReading(*m_file);
}

bool CLurvinDoc::SetBackUntakeable() {
  if (!m_file) return false;
  const std::vector<size_t> rows = m_table.SetBackUntakeable(*m_file);
  if (rows.empty()) return false;
  std::string text =
      "The hand-held takes at most 64 options from a decode settings file and leaves out every option after "
      "them. This file reaches that limit: with these changes the hand-held would read its other options "
      "otherwise, so they are set back:";
  for (size_t i : rows) {
    const DecodeRow& r = m_table.Rows()[i];
    text += "\n" + FieldText(r.kind == kSwitch ? r.label_in_use : r.symbology + ": " + r.label_in_use).toStdString();
  }
  Box(text);
  return true;
}

void CLurvinDoc::DeleteContents() {
  m_file.reset();
  ResetTable();
  if (m_view) m_view->Clear();
}

bool CLurvinDoc::OnNewDocument() {
  if (!CDocument::OnNewDocument()) return false;
  if (m_view) m_view->OnInitialUpdate();
  return true;
}

bool CLurvinDoc::OnOpenDocument(const std::string& path) {
  if (CDocument::OnOpenDocument(path)) {
    if (m_view) m_view->OnInitialUpdate();
    return true;
  }
  // Nothing of the file was kept: a new document takes the old one's place,
  // so that no save can write the empty table over the old document's file.
  OnNewDocument();
  SetPathName({});
  SetTitle(GetFrame() ? GetFrame()->GetDocTemplate().GetDocString(CDocTemplate::docName) : "lurvin");
  return false;
}

bool CLurvinDoc::OnSaveDocument(const std::string& path) {
  if (m_view) {
    m_view->TakeOverOptions();
    m_view->TakeOverChecks();
  }
  SetBackUntakeable();
  return CDocument::OnSaveDocument(path);
}

bool CLurvinDoc::SaveModified() {
  if (m_view) {
    m_view->TakeOverOptions();
    m_view->CompareChecks();
  }
  return CDocument::SaveModified();
}

bool CLurvinDoc::Serialize(const std::string& path, bool storing) {
  if (storing) {
    // A file that was read keeps its lines; a new document is written in
    // full, with the desktop's line ends.
    const std::string bytes = m_file ? m_table.KeptText(*m_file) : plat::to_crlf(m_table.SdcText());
    // A change the hand-held would not read as made is set back before a
    // save (SetBackUntakeable); none may reach the file.
    if (m_file && !m_table.ReadsAsMeant(*m_file, bytes)) {
      Box("Error writing file.\nThe hand-held would not read the changes as made.");
      return false;
    }
    std::error_code why;
    if (!plat::replace_file(path, bytes, why)) {
      Box("Error writing file." + plat::cause_line(why));
      return false;
    }
    // The document is now the file it wrote, read as the hand-held reads it.
    m_file.emplace(bytes);
    m_table.ClearChanges();
    m_table.ApplyReading(*m_file);
    if (m_view) m_view->Refresh();
    return true;
  }
  std::string bytes;
  if (!plat::read_file(path, bytes)) {
    Box("Error loading file.");
    return false;
  }
  m_file.emplace(bytes);
  m_table.ApplyReading(*m_file);
  return true;
}
