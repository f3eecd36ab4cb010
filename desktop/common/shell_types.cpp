// The file-type registration of a document template (see shell_types.h): one
// transaction in the machine's registry, so that another program never sees
// half a registration.
#include "shell_types.h"

#include <filesystem>

#include "platform/registry.h"

namespace reg = plat::reg;
using plat::HKEY_CLASSES_ROOT;

bool RegisterShellFileTypes(const CDocTemplate& tmpl, const std::string& program) {
  const std::string& type = tmpl.GetDocString(CDocTemplate::regFileTypeId);
  if (type.empty()) return false;
  std::string name = tmpl.GetDocString(CDocTemplate::regFileTypeName);
  // Without a readable name the type's identifier serves as one.
  if (name.empty()) name = type;
  reg::Batch batch;
  // The empty value name stands for a key's default value. The quotes in the open command keep a
  // program or document path with spaces in one piece.
  batch.set_string(HKEY_CLASSES_ROOT, type, "", name)
      .set_string(HKEY_CLASSES_ROOT, type + "\\DefaultIcon", "", program + ",1")
      .set_string(HKEY_CLASSES_ROOT, type + "\\shell\\open\\command", "", "\"" + program + "\" \"%1\"");
  const std::string& ext = tmpl.GetDocString(CDocTemplate::filterExt);
  if (!ext.empty()) {
    auto owner = reg::get_string(HKEY_CLASSES_ROOT, ext, "");
    // The extension is claimed only when it is free, blank or already ours. Otherwise the type's
    // own keys are still registered, and the result can still be true.
    if (!owner || owner->empty() || *owner == type) batch.set_string(HKEY_CLASSES_ROOT, ext, "", type);
  }
  return batch.commit() == plat::ERROR_SUCCESS;
}

std::string CurrentProgramPath() {
  std::error_code ec;
  // With the error code passed in, a failed read gives an empty string instead of an exception.
  std::filesystem::path p = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : p.string();
}
