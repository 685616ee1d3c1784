/*
 * Exercises PythonRuntime against the development runtime named in the build settings. The cases
 * cover a missing library, failures arriving as ScriptError, exit requests arriving as
 * ExitRequest, file names under the C locale, and module-path insertion with calls. All cases
 * share one runtime from runtime(), so state such as search-path entries and imported modules
 * carries over from case to case.
 */
#include "launcher/runtime/python.h"

#include <gtest/gtest.h>

#include "common/testing/temp_tree.h"
#include "common/text/utf8.h"
#include "launcher/build_settings.h"

namespace launcher {
namespace {

// One runtime per process: started once, shared by every case.
PythonRuntime& runtime() {
  // A function-local static starts the runtime on the first call. If start throws, the static
  // stays uninitialized and the next call tries again.
  static std::unique_ptr<PythonRuntime> started =
      PythonRuntime::start(settings::DEV_RUNTIME_LIBRARY, settings::DEV_RUNTIME_HOME);
  return *started;
}

// A raise inside the code surfaces as the exception thrown by call.
void exec(const std::string& code) {
  PythonRuntime& rt = runtime();
  const PyRef builtins = rt.import("builtins");
  // Called from outside any frame, exec needs globals of its own.
  rt.call(rt.attr(builtins, "exec"), {rt.text(code), rt.call(rt.attr(builtins, "dict"), {})});
}

TEST(PythonRuntimeTest, MissingLibraryIsNamed) {
  try {
    // Loading fails before anything starts, so this case never holds a runtime and leaves the
    // shared one free to start.
    PythonRuntime::start("/nonexistent/libpython-nothing.so", "");
    FAIL();
  } catch (const damsul::GeneralError& e) {
    EXPECT_NE(e.message().find("/nonexistent/libpython-nothing.so"), std::string::npos);
  }
}

TEST(PythonRuntimeTest, FailuresComeBackWithTheirTypeAndText) {
  try {
    exec("raise ValueError('모델 파일이 없음')");
    FAIL();
  } catch (const ScriptError& e) {
    EXPECT_EQ(e.kind(), "ValueError");
    EXPECT_EQ(e.message(), "모델 파일이 없음");
  }
  // A failed import comes back as a ScriptError as well.
  EXPECT_THROW(runtime().import("no_such_module_here"), ScriptError);
  // The runtime is usable after a failure.
  EXPECT_EQ(runtime().to_text(runtime().integer(42)), "42");
}

TEST(PythonRuntimeTest, ExitRequestsCarryTheirStatus) {
  // By exit_status_of's rules, no argument or None gives 0, an integer gives itself, and the text
  // 'bye' is printed and gives 1.
  const struct {
    const char* code;
    int status;
  } cases[] = {
      {"raise SystemExit", 0},        {"raise SystemExit(None)", 0},  {"raise SystemExit(3)", 3},
      {"import sys; sys.exit(4)", 4}, {"raise SystemExit('bye')", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    try {
      exec(c.code);
      // ADD_FAILURE is used rather than FAIL, because FAIL would return from the test and skip the
      // remaining cases.
      ADD_FAILURE() << "no exit request";
    } catch (const ExitRequest& request) {
      EXPECT_EQ(request.status, c.status);
    }
  }
}

// The cases run under the C locale (CMakeLists.txt), whose character set is ASCII:
// file names still pass between the launcher and the runtime as their UTF-8 text.
TEST(PythonRuntimeTest, FileNamesAreTheirUtf8TextWhateverTheLocale) {
  damsul::testing::TempTree tree;
  const std::filesystem::path folder = tree.folder("Users/홍길동/AppData/Local/담슬 AI 스튜디오");
  const std::string folder_text = damsul::path_to_utf8(folder);
  PythonRuntime& rt = runtime();
  const PyRef builtins = rt.import("builtins");
  const PyRef made =
      rt.call(rt.attr(builtins, "open"), {rt.text(folder_text + "/main.py"), rt.text("w")});
  rt.call(rt.attr(made, "close"), {});
  EXPECT_TRUE(std::filesystem::exists(folder / "main.py"));
  tree.file("Users/홍길동/AppData/Local/담슬 AI 스튜디오/앱.py");
  const PyRef names = rt.call(rt.attr(rt.import("os"), "listdir"), {rt.text(folder_text)});
  // Sorting removes any dependence on listdir's order. The second name is created from the C++
  // side, so the listing checks the reverse direction.
  EXPECT_EQ(rt.to_text(rt.call(rt.attr(builtins, "sorted"), {names})), "['main.py', '앱.py']");
}

TEST(PythonRuntimeTest, ModulePathInsertAndCalls) {
  damsul::testing::TempTree tree;
  tree.file("payload_probe.py",
            "def greet(name, punctuation='.'):\n    return '안녕 ' + name + punctuation\n");
  PythonRuntime& rt = runtime();
  // Index 0 puts the tree's root ahead of every other search-path entry.
  rt.insert_module_path(0, tree.root());
  const PyRef module = rt.import("payload_probe");
  const PyRef greeting =
      rt.call(rt.attr(module, "greet"), {rt.text("담슬")}, {{"punctuation", rt.text("!")}});
  EXPECT_EQ(rt.to_text(greeting), "안녕 담슬!");
  EXPECT_EQ(rt.to_text(rt.list({"a", "b"})), "['a', 'b']");
  EXPECT_EQ(rt.to_text(rt.boolean(true)), "True");
  EXPECT_EQ(rt.to_text(rt.none()), "None");
}

}  // namespace
}  // namespace launcher
