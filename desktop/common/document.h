// The single-document pieces of a desktop program (MFC's CDocTemplate and
// CDocument): a document with a path, a title and a modified flag, read and
// written by path, and the template string that names its files.
//
// The template string holds seven fields separated by "\n": the window title,
// the document name, the file-new name, the filter's description, the
// file extension (".cf"), the registry file type and its name. The filter of
// the file dialogs is "<description>|*<extension>||".
//
// The frame (frame.h) drives the document: New calls OnNewDocument, Open
// OnOpenDocument (which reads through Serialize), Save and Save As
// OnSaveDocument (which writes through Serialize); before a New, an Open or
// closing, SaveModified asks whether to save changes.
#pragma once
#include <array>
#include <string>

class CFrameWnd;

class CDocTemplate {
 public:
  enum DocStringIndex { windowTitle, docName, fileNewName, filterName, filterExt, regFileTypeId, regFileTypeName };
  explicit CDocTemplate(const std::string& strings);
  const std::string& GetDocString(DocStringIndex index) const { return fields_[index]; }
  // "<description>|*<extension>||", empty without a description.
  std::string Filter() const;
  // The extension without its dot ("cf").
  std::string DefaultExtension() const;

 private:
  std::array<std::string, 7> fields_;
};

class CDocument {
 public:
  virtual ~CDocument() = default;

  const std::string& GetPathName() const { return path_; }
  // Sets the path and the title (the file's name); the frame shows it.
  void SetPathName(const std::string& path);
  const std::string& GetTitle() const { return title_; }
  void SetTitle(const std::string& title);
  bool IsModified() const { return modified_; }
  void SetModifiedFlag(bool modified = true) { modified_ = modified; }
  CFrameWnd* GetFrame() const { return frame_; }

  // New: empties the document (DeleteContents), forgets the path, clears the
  // modified flag. False stops the New.
  virtual bool OnNewDocument();
  // Open: DeleteContents, then Serialize(path, false); on success the
  // document takes the path. False keeps the document empty. The folder of
  // a file opened, or saved, is swept of what killed saves left there
  // (plat::remove_leftover_new_files), whichever program's they were.
  virtual bool OnOpenDocument(const std::string& path);
  // Save: Serialize(path, true); the modified flag is cleared on success
  // only.
  virtual bool OnSaveDocument(const std::string& path);
  // Asks "Save changes to <name>?" (Yes, No, Cancel) when the document is
  // modified; Yes saves. False when the caller must not go on (Cancel, or a
  // save that failed).
  virtual bool SaveModified();
  virtual void DeleteContents() {}
  // Reads (storing false) or writes (storing true) the document's file by
  // its path. False when that failed.
  virtual bool Serialize(const std::string& path, bool storing);

  // Save to the document's path, or as a new file when it has none.
  bool DoFileSave();
  // Save As: `path` empty asks for a name with the save dialog.
  bool DoSave(const std::string& path, bool replace = true);

 private:
  friend class CFrameWnd;
  CFrameWnd* frame_ = nullptr;
  std::string path_;
  std::string title_;
  bool modified_ = false;
};
