// libFuzzer target for the ZIP reader: whatever the bytes, reading them ends in a
// result or in one of the reader's errors, never in a crash, a hang or a read out
// of bounds (the address sanitizer watches), and no member name yields a path
// component that could leave the extraction folder. Built and run by
// scripts/fuzz_zip.sh.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/zip/zip_names.h"
#include "common/zip/zip_reader.h"

namespace {

bool is_safe_component(std::string_view component) {
  if (component.empty() || component == "." || component == "..") return false;
  if (component.back() == '.' || component.back() == ' ') return false;
  for (const char c : component) {
    if (static_cast<unsigned char>(c) < 0x20 ||
        std::string_view("/\\:<>\"|?*").find(c) != std::string_view::npos) {
      return false;
    }
  }
  return true;
}

void check_extraction_path(const std::string& name) {
  for (const std::string& component : damsul::extraction_components(name)) {
    if (!is_safe_component(component)) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    const damsul::ZipArchive archive(
        damsul::memory_file(std::string(reinterpret_cast<const char*>(data), size)));
    archive.total_uncompressed_size();
    archive.has_top_level_file("main.py");
    for (const damsul::ZipMember& member : archive.members()) check_extraction_path(member.name);
    archive.first_bad_member();
  } catch (const damsul::DamagedArchiveError&) {
  } catch (const damsul::UnsupportedArchiveError&) {
  }
  return 0;
}
