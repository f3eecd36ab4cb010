// The script editor's document: the script model, read and written by path.
//
// The document does not stream: Serialize takes the file's path and reads
// it into the emptied model (ReadText: any text is a script, as the
// hand-held's interpreter reads it) or writes the model to it (WriteFile).
// A file that cannot be read shows "Can not open script object file %s"
// with the cause below it and the open fails (the editor then holds a new,
// empty script); a name that does not exist yet opens as an empty script of
// that name, which the first Save creates. A file that cannot be written
// shows "Can not create script object file %s" with the cause.
//
// Before a save the view commits the command being edited, with its check
// (the `commit` hook); a failing check stops the save. After a New or an
// Open the view shows the script again (the `reload` hook); before the model
// is emptied the view lets go of its command (the `release` hook).
#pragma once
#include <functional>
#include <string>

#include "document.h"
#include "script_model.h"

class CQuilletDoc : public CDocument {
 public:
  CScriptModel m_script;

  std::function<bool()> commit;
  std::function<void()> reload;
  std::function<void()> release;

  bool OnNewDocument() override;
  bool OnOpenDocument(const std::string& path) override;
  bool OnSaveDocument(const std::string& path) override;
  void DeleteContents() override;
  bool Serialize(const std::string& path, bool storing) override;
};
