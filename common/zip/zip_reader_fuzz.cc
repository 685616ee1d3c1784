// libFuzzer target for the ZIP reader: whatever the bytes, reading and extracting
// them ends in a result or in one of the reader's errors, never in a crash, a hang
// or a read out of bounds (the address sanitizer watches), and no member name
// yields a path component that could leave the extraction folder. Each input is
// extracted into a scratch folder that is emptied before the next. Built and run
// by scripts/fuzz_zip.sh.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "common/files/file_system.h"
#include "common/files/tree_removal.h"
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

// Extraction writes what the archive declares; more than this is not worth the
// fuzzer's time.
constexpr std::uint64_t kMostExtracted = 16u << 20;

void empty_scratch_folder();

// A private folder for this process's extractions, gone when the process exits.
// Never destroyed: the exit handler still needs it.
const std::filesystem::path& scratch_folder() {
  static const std::filesystem::path* const folder = [] {
    damsul::FileSystem& fs = damsul::real_file_system();
    const auto* made =
        new std::filesystem::path(fs.create_unique_folder(fs.temp_folder(), "damsul_fuzz_"));
    std::atexit([] {
      empty_scratch_folder();
      damsul::real_file_system().remove_empty_folder(scratch_folder());
    });
    return made;
  }();
  return *folder;
}

void empty_scratch_folder() {
  damsul::FileSystem& fs = damsul::real_file_system();
  for (const auto& name : fs.list_folder(scratch_folder())) {
    const std::filesystem::path entry = scratch_folder() / name;
    if (fs.entry_kind(entry) == damsul::EntryKind::kFolder) {
      damsul::remove_tree_once(fs, entry,
                               [](const std::function<void()>& step, const auto&) { step(); });
    } else {
      fs.remove_file(entry);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    const damsul::ZipArchive archive(
        damsul::memory_file(std::string(reinterpret_cast<const char*>(data), size)));
    archive.total_uncompressed_size();
    archive.has_top_level_file("main.py");
    archive.for_each_member(
        [](const damsul::ZipMember& member) { check_extraction_path(member.name); });
    archive.first_bad_member();
    if (archive.total_uncompressed_size() <= kMostExtracted) {
      empty_scratch_folder();
      archive.extract_all(scratch_folder());
    }
  } catch (const damsul::DamagedArchiveError&) {
  } catch (const damsul::UnsupportedArchiveError&) {
  } catch (const damsul::OsError&) {
    // A member where a folder of an earlier one stands, and the like.
  }
  return 0;
}
