// Recording stand-ins for the HotSync conduit manager (condmgr.dll) and the
// HotSync application interface (hsapi.dll), built as two shared libraries
// from this file. The conduit manager keeps its notifier table as lines of
// the file CONDMGR_TABLE; the application interface appends each status
// call to the file HSAPI_LOG.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#ifdef STANDIN_CONDMGR
namespace {

std::vector<std::string> table() {
  std::vector<std::string> lines;
  const char* path = std::getenv("CONDMGR_TABLE");
  if (!path) return lines;
  std::ifstream in(path);
  for (std::string l; std::getline(in, l);)
    if (!l.empty()) lines.push_back(l);
  return lines;
}

}  // namespace
#endif

extern "C" {

#ifdef STANDIN_CONDMGR
__attribute__((visibility("default"))) int CmGetNotifierDll(int index, char* buffer, int* size) {
  std::vector<std::string> lines = table();
  if (index < 0 || size_t(index) >= lines.size()) return -1011;
  if (!buffer || !size || *size <= 0 || lines[index].size() + 1 > size_t(*size)) return -1;
  std::memcpy(buffer, lines[index].c_str(), lines[index].size() + 1);
  *size = int(lines[index].size() + 1);
  return 0;
}

__attribute__((visibility("default"))) int CmSetNotifierDll(int index, const char* path) {
  std::vector<std::string> lines = table();
  const char* file = std::getenv("CONDMGR_TABLE");
  if (!file || !path || index != int(lines.size())) return -1;
  std::ofstream(file, std::ios::app) << path << "\n";
  return 0;
}
#endif

#ifdef STANDIN_HSAPI
__attribute__((visibility("default"))) int HsSetAppStatus(int status, int flags) {
  if (const char* file = std::getenv("HSAPI_LOG")) std::ofstream(file, std::ios::app) << status << " " << flags << "\n";
  return 0;
}
#endif
}
