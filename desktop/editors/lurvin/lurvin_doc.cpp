// The decode-settings document (see lurvin_doc.h).
#include "lurvin_doc.h"

#include "frame.h"
#include "lurvin_app.h"
#include "lurvin_view.h"
#include "platform/msgbox.h"

namespace {

void Box(const std::string& text) {
  plat::message_box(text, "DovaClient Decoder Control", plat::MB_OK | plat::MB_ICONEXCLAMATION);
}

}  // namespace

void CLurvinDoc::DeleteContents() {
  m_fromFile = false;
  CLurvinApp* app = TheLurvinApp();
  m_table.Reset(app ? app->m_maker : std::string(), app ? app->m_model : std::string(), false);
  if (m_view) m_view->Clear();
  m_table.ClearExtras();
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
    std::error_code why;
    if (m_table.WriteSdc(path, why)) return true;
    Box("Error writing file." + plat::cause_line(why));
    return false;
  }
  if (!m_table.ReadSdc(path)) {
    Box("Error loading file.");
    return false;
  }
  m_fromFile = true;
  return true;
}
