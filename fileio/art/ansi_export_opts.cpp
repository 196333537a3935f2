/*
 * Derives export defaults from two paths: the output path gives the title, and a disk check of the
 * source path decides the copy option.
 */
#include "fileio/art/ansi_export_opts.h"

#include <sys/stat.h>

namespace pixmill {

std::string FileNameOnly(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string AnsiTitleFromFileName(const std::string& path) {
  // The folder goes first, so a dot in it is not taken for an extension: "v1.2/cat" gives "cat".
  std::string name = FileNameOnly(path);
  const size_t dot = name.rfind('.');
  if (dot != std::string::npos) name.resize(dot);
  return name.empty() ? std::string("ANSI") : name;
}

bool SourceImageExists(const std::string& path) {
  if (path.empty()) return false;
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

TAnsiExportOptions DefaultAnsiExportOptions(const std::string& outputFileName, const std::string& sourceImagePath) {
  TAnsiExportOptions o;
  o.Title = AnsiTitleFromFileName(outputFileName);
  o.CopySourceImage = SourceImageExists(sourceImagePath);
  return o;
}

}  // namespace pixmill
