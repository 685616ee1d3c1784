#include "common/files/tree_copy.h"

#include <gtest/gtest.h>

#include "common/testing/cutting_file_system.h"
#include "common/testing/temp_tree.h"

namespace damsul {
namespace {

// A tree to copy from `from`, and an empty folder `to`.
void lay_out(const testing::TempTree& tree) {
  tree.file("from/main.py", "print()");
  tree.file("from/pkg/a.py", "a");
  tree.file("from/z.py", "z");
  tree.folder("to");
}

// A copy cut off at any call never shows the entry script: it comes last, whole.
TEST(TreeCopyTest, TheFileWrittenLastAppearsOnlyWhenTheCopyIsWhole) {
  testing::TempTree tree;
  lay_out(tree);
  testing::CuttingFileSystem counting(real_file_system());
  copy_tree_contents(counting, tree / "from", tree / "to", "main.py");
  EXPECT_EQ(testing::read_file(tree / "to/main.py"), "print()");
  EXPECT_EQ(testing::read_file(tree / "to/pkg/a.py"), "a");
  const std::size_t calls = counting.calls().size();
  for (std::size_t n = 1; n <= calls; ++n) {
    testing::TempTree cut_tree;
    lay_out(cut_tree);
    testing::CuttingFileSystem cutting(real_file_system());
    cutting.cut_at(n);
    EXPECT_THROW(copy_tree_contents(cutting, cut_tree / "from", cut_tree / "to", "main.py"),
                 testing::Cut);
    SCOPED_TRACE(cutting.calls()[n - 1]);
    EXPECT_FALSE(std::filesystem::exists(cut_tree / "to/main.py"));
  }
}

}  // namespace
}  // namespace damsul
