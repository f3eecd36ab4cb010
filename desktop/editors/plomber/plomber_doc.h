// The screen-format editor's document: the single-document frame's
// CDocument over the window-free model. Its host size and emulation come
// from the profile when it is created; opening X.scn directly makes the
// project X.sfm. Files that cannot be opened as what they are named for
// (OpenableSet) are refused before anything of the open project goes: a
// box names the file and the cause, and the project stays as it was.
#pragma once
#include <string>

#include "document.h"
#include "plomber_model.h"

class CPlomberDoc : public CDocument, public plomber::PlomberModel {
 public:
  CPlomberDoc();
  bool OnOpenDocument(const std::string& path) override;
  void DeleteContents() override;
  bool Serialize(const std::string& path, bool storing) override;
};
