// The page files linked into the program file: the page folder that
// scripts/page-files assembled at configure time (frontend/ with the Mitr
// typeface), carried by kivra_embed_folder.
#include "app/page_files.hpp"
#include "embedded/PageFiles.hpp"

namespace kivra::app {

Result<shell::PageFiles> FrontendFiles() {
  const shell::PageFiles& files = embedded::PageFiles();
  if (files.find("index.html") == files.end()) return fail("index.html is not part of the program");
  return files;
}

std::string PagePolicy() {
  const shell::PageFiles& files = embedded::PageFiles();
  auto it = files.find("csp.txt");
  if (it == files.end()) return {};
  std::string_view text = it->second;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.remove_suffix(1);
  return std::string(text);
}

}  // namespace kivra::app
