/*
 * Holds the FileSystem defaults for unique folder creation and for opening a file at its end. It
 * also holds the part of ForwardingFileSystem that routes each tree-removal step back through its
 * own path-based calls. While a step runs, step_ and fixing_ record it. A call that passes through
 * an override to the base class then matches the step's entry and runs the step by handle instead
 * of by path. A fault a test injects by path therefore hits removals done through remove_tree as
 * well.
 */
#include "common/files/file_system.h"

#include <cerrno>
#include <random>
#include <string>

#include "common/base/error.h"
#include "common/text/utf8.h"

namespace damsul {
namespace {

constexpr int kNameTries = 100;
constexpr int kRandomLength = 12;

// The generator is seeded once from random_device and shared by every call. Each of the twelve
// picks is uniform over the 36 characters.
std::string random_letters() {
  static constexpr std::string_view kAlphabet = "abcdefghijklmnopqrstuvwxyz0123456789";
  static std::mt19937_64 generator{std::random_device{}()};
  std::uniform_int_distribution<std::size_t> pick(0, kAlphabet.size() - 1);
  std::string letters;
  for (int i = 0; i < kRandomLength; ++i) letters += kAlphabet[pick(generator)];
  return letters;
}

// Marks a tree step as under way in a ForwardingFileSystem for one call, and
// clears the mark however the call ends.
class StepUnderWay {
 public:
  // The constructor saves the previous values and the destructor puts them back. A step that
  // starts inside another therefore restores the outer one, even when the call throws.
  StepUnderWay(const TreeRemovalStep*& slot, bool& fixing_slot, const TreeRemovalStep& step,
               bool fixing)
      : slot_(slot), fixing_slot_(fixing_slot), saved_(slot), saved_fixing_(fixing_slot) {
    slot_ = &step;
    fixing_slot_ = fixing;
  }
  ~StepUnderWay() {
    slot_ = saved_;
    fixing_slot_ = saved_fixing_;
  }
  StepUnderWay(const StepUnderWay&) = delete;
  StepUnderWay& operator=(const StepUnderWay&) = delete;

 private:
  const TreeRemovalStep*& slot_;
  bool& fixing_slot_;
  const TreeRemovalStep* saved_;
  bool saved_fixing_;
};

}  // namespace

FileSystem::path FileSystem::create_unique_folder(const path& parent, std::string_view prefix) {
  for (int attempt = 1;; ++attempt) {
    const path folder = parent / utf8_to_path(std::string(prefix) + random_letters());
    try {
      create_new_folder(folder);
      return folder;
    } catch (const OsError& e) {
      if (e.posix_errno() != EEXIST || attempt == kNameTries) throw;
    }
  }
}

// The qualified name reaches the free function from output_files.h. Unqualified, it would find
// this member instead.
std::unique_ptr<OutputFile> FileSystem::open_output_file_at_end(const path& p,
                                                                std::uint64_t* size) {
  return damsul::open_output_file_at_end(p, size);
}

void ForwardingFileSystem::remove_tree(const path& top, const TreeStepRunner& run_step) {
  using Kind = TreeRemovalStep::Kind;
  inner_.remove_tree(top, [&](const TreeRemovalStep& step) {
    // Kind and entry are copied, and both actions are replaced so that they detour through this
    // object's overridable calls.
    TreeRemovalStep passed{step.kind, step.entry, nullptr, nullptr};
    passed.run = [this, &step] {
      const StepUnderWay under_way(step_, fixing_, step, false);
      switch (step.kind) {
        case Kind::kList:
          list_folder(step.entry);
          break;
        case Kind::kRemoveFile:
          remove_file(step.entry);
          break;
        case Kind::kRemoveFolder:
          remove_empty_folder(step.entry);
          break;
      }
    };
    passed.make_owner_writable = [this, &step] {
      const StepUnderWay under_way(step_, fixing_, step, true);
      make_owner_writable(step.entry);
    };
    run_step(passed);
  });
}

bool ForwardingFileSystem::runs_step(const path& p, TreeRemovalStep::Kind kind) const {
  return step_ != nullptr && !fixing_ && step_->kind == kind && p == step_->entry;
}

bool ForwardingFileSystem::fixes_step(const path& p) const {
  return step_ != nullptr && fixing_ && p == step_->entry;
}

std::vector<FileSystem::path> ForwardingFileSystem::list_folder(const path& p) {
  if (!runs_step(p, TreeRemovalStep::Kind::kList)) return inner_.list_folder(p);
  step_->run();
  // The step lists through the folder it holds open and keeps the names itself, so no names are
  // returned here.
  return {};
}

void ForwardingFileSystem::remove_file(const path& p) {
  if (runs_step(p, TreeRemovalStep::Kind::kRemoveFile)) {
    step_->run();
  } else {
    inner_.remove_file(p);
  }
}

void ForwardingFileSystem::remove_empty_folder(const path& p) {
  if (runs_step(p, TreeRemovalStep::Kind::kRemoveFolder)) {
    step_->run();
  } else {
    inner_.remove_empty_folder(p);
  }
}

void ForwardingFileSystem::make_owner_writable(const path& p) {
  if (fixes_step(p)) {
    step_->make_owner_writable();
  } else {
    inner_.make_owner_writable(p);
  }
}

}  // namespace damsul
