#include "links/open_file.h"

namespace qv::links {

os::Status open_file(const std::filesystem::path&) {
  return os::Error{"opening files is not available in this build"};
}

}  // namespace qv::links
